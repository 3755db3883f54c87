/*
 * Checks the decoding of the 44-byte big-endian system-information record the loader sends, and
 * the decisions built on it. These cover the invoker and BIOS texts, the list of hardware not
 * accepted, the cable each BIOS type needs, and calculator-ID matching with 0xFF wildcards read
 * from offset 0xFFD0 of an image file. They also cover refusing an image whose OS version does not
 * suit the processor, and parsing the OS version from the info text. Records are built by hand
 * with filler bytes between the fields, so that a decoder reading the wrong offsets fails.
 */
#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "link/packet.h"
#include "maintenance/system_info.h"

namespace qm::maintenance {
namespace {

using Record = std::array<std::uint8_t, SystemInfoSize>;

// The record as the loader builds it, big-endian.
Record record(std::uint16_t invokedBy, std::uint16_t biosType, std::array<std::uint8_t, 8> calcId,
              std::uint32_t device, std::uint32_t maker, std::uint32_t pvr, std::uint32_t prr)
{
    Record r{};
    // Writes most significant byte first, so 0x10300B00 at 36 becomes 10 30 0B 00.
    const auto put32 = [&r](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    r[0] = static_cast<std::uint8_t>(invokedBy >> 8);
    r[1] = static_cast<std::uint8_t>(invokedBy);
    r[2] = static_cast<std::uint8_t>(biosType >> 8);
    r[3] = static_cast<std::uint8_t>(biosType);
    for (std::size_t i = 4; i < 16; ++i) r[i] = 0xEE;  // unused, must not leak into fields
    std::copy(calcId.begin(), calcId.end(), r.begin() + 16);
    // Bytes 24 to 27 are filler too, lying between the ID and the flash device field.
    put32(24, 0xDDDDDDDD);
    put32(28, device);
    put32(32, maker);
    put32(36, pvr);
    put32(40, prr);
    return r;
}

// Only the four hardware registers are set; the other fields keep their defaults.
SystemInfo hardware(std::uint32_t device, std::uint32_t maker, std::uint32_t pvr, std::uint32_t prr)
{
    SystemInfo info;
    info.FlashDevice = device;
    info.FlashManufacturer = maker;
    info.ProcessorVersion = pvr;
    info.ProductRegister = prr;
    return info;
}

TEST(SystemInfoDecoding, EscapedRecordGivesEveryFieldBigEndian)
{
    // Control bytes and backslashes in the record, so that the escaping matters.
    const Record plain = record(0x0102, 0x0005, {0x5C, 0x00, 0x12, 0x1F, 0x5C, 0x20, 0xFF, 0x0A}, 0x007E0A00, 1,
                                0x10300B00, 0x00002C00);
    // The ID holds 0x5C and control bytes, so escaping makes the wire longer than the record,
    // which the ASSERT_GT confirms. decodedSize then counts record bytes, not wire bytes.
    const link::Bytes wire = link::escapeData(plain.data(), plain.size());
    ASSERT_GT(wire.size(), SystemInfoSize);
    const DecodedSystemInfo d = decodeSystemInfo(wire.data(), wire.size());
    EXPECT_EQ(d.decodedSize, SystemInfoSize);
    EXPECT_TRUE(d.complete());
    EXPECT_EQ(d.info.InvokedBy, 0x0102);
    EXPECT_EQ(d.info.BiosType, 5);
    EXPECT_EQ(d.info.CalcId, (std::array<std::uint8_t, 8>{0x5C, 0x00, 0x12, 0x1F, 0x5C, 0x20, 0xFF, 0x0A}));
    EXPECT_EQ(d.info.FlashDevice, 0x007E0A00u);
    EXPECT_EQ(d.info.FlashManufacturer, 1u);
    EXPECT_EQ(d.info.ProcessorVersion, 0x10300B00u);
    EXPECT_EQ(d.info.ProductRegister, 0x00002C00u);
}

TEST(SystemInfoDecoding, ShortAndOverlongAnswers)
{
    const Record plain = record(1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0xA8, 0xC2, 0, 0);

    // Cut inside the product register: the rest stays zero, and it says so.
    const DecodedSystemInfo shortOne = decodeSystemInfo(plain.data(), 42);
    // decodedSize equals the bytes given, and anything under the record size makes complete()
    // false.
    EXPECT_EQ(shortOne.decodedSize, 42u);
    EXPECT_FALSE(shortOne.complete());
    EXPECT_EQ(shortOne.info.InvokedBy, 1);
    EXPECT_EQ(shortOne.info.ProductRegister, 0u);

    // Twice the record: only the first 44 bytes count, the tail is dropped.
    link::Bytes longer(plain.begin(), plain.end());
    longer.insert(longer.end(), 44, 0x77);
    const DecodedSystemInfo longOne = decodeSystemInfo(longer.data(), longer.size());
    // decodedSize counts all 88 decoded bytes, but the fields come from the first 44, so the 0x77
    // tail never reaches ProductRegister.
    EXPECT_EQ(longOne.decodedSize, 88u);
    EXPECT_TRUE(longOne.complete());
    EXPECT_EQ(longOne.info.FlashDevice, 0xA8u);
    EXPECT_EQ(longOne.info.ProductRegister, 0u);

    // A lone escape byte at the very end is kept as it is.
    link::Bytes trailing(plain.begin(), plain.begin() + 43);
    trailing.push_back(0x5C);
    // 43 bytes plus the lone 0x5C make 44. With no byte after it to unescape, 0x5C becomes the
    // last byte of ProductRegister.
    EXPECT_EQ(decodeSystemInfo(trailing.data(), trailing.size()).info.ProductRegister & 0xFF, 0x5Cu);

    EXPECT_EQ(decodeSystemInfo(nullptr, 0).decodedSize, 0u);
}

TEST(SystemInfoTexts, InvokerAndBiosLines)
{
    // Values 0 to 4 have their own text; anything else, up to 0xFFFF, falls back to the unknown
    // text.
    const std::pair<std::uint16_t, std::string_view> invokers[] = {
        {0, "invoked by BIOS"},
        {1, "invoked by fx-9860 OS"},
        {2, "invoked by fx-9750GII OS"},
        {3, "invoked by fx-7400GII OS"},
        {4, "invoked by fx-9750GII OS (FRANCE)"},
        {5, "invoked by unknown system"},
        {0xFFFF, "invoked by unknown system"},
    };
    for (const auto& [value, text] : invokers) EXPECT_EQ(invokerText(value), text) << value;
    // BIOS types 0 to 7 have names; 8 and above read as unknown.
    const std::pair<std::uint16_t, std::string_view> bioses[] = {
        {0, "BIOS: G"},       {1, "BIOS: slim"},    {2, "BIOS: 9860GII/9750GII"}, {3, "BIOS: AU"},
        {4, "BIOS: G (old)"}, {5, "BIOS: 7400GII"}, {6, "BIOS: CG20"},            {7, "BIOS: GII-2"},
        {8, "BIOS: unknown"}, {0xFFFF, "BIOS: unknown"},
    };
    for (const auto& [value, text] : bioses) EXPECT_EQ(biosLineText(value), text) << value;
    SystemInfo info;
    info.InvokedBy = 2;
    info.BiosType = 7;
    // Invoker line first, then the BIOS line, each ending in CRLF.
    EXPECT_EQ(invokerAndBiosLines(info), "invoked by fx-9750GII OS\r\nBIOS: GII-2\r\n");
}

TEST(SystemInfoChecks, UnknownHardwareListsEveryFieldNotAccepted)
{
    const struct {
        SystemInfo info;
        std::string list;
    } cases[] = {
        {hardware(0x49, 0x01, 0, 0), ""},
        {hardware(0x007E0A00, 0x01, 0x10300B00, 0x2C00), ""},
        {hardware(0xA8, 0xC2, 0, 0x2C00), ""},
        {hardware(0xA8, 0x01, 0, 0), "Flash manufacturer: 00000001\r\n"},
        {hardware(0x49, 0xC2, 0, 0), "Flash manufacturer: 000000C2\r\n"},
        {hardware(0x1234abcd, 0x01, 0, 0), "Flash device: 1234ABCD\r\n"},
        {hardware(0, 0, 0x10300B01, 0x2C01),
         "Flash device: 00000000\r\nProcessor version: 10300B01\r\nProduct: 00002C01\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(unknownHardware(c.info), c.list) << c.list;
}

TEST(SystemInfoChecks, CableRequiredByBootCode)
{
    // The casts let the loops use plain int lists that include 0xFFFF.
    const auto cableFits = [](int bios, int kind) { return maintenance::cableFits(static_cast<std::uint16_t>(bios), kind); };
    const auto requiredChannel = [](int bios) { return maintenance::requiredChannel(static_cast<std::uint16_t>(bios)); };
    // BIOS types 0 to 4 and 7 need USB. Types 5 and 6 fit only serial, and types 8 and 0xFFFF have
    // no channel and fit no cable.
    for (const int bios : {0, 1, 2, 3, 4, 7}) {
        EXPECT_EQ(requiredChannel(bios), support::ckUsb) << bios;
        EXPECT_TRUE(cableFits(bios, support::ckUsb)) << bios;
        EXPECT_FALSE(cableFits(bios, support::ckSerial)) << bios;
    }
    for (const int bios : {5, 6}) {
        EXPECT_TRUE(cableFits(bios, support::ckSerial)) << bios;
        EXPECT_FALSE(cableFits(bios, support::ckUsb)) << bios;
    }
    for (const int bios : {8, 0xFFFF}) {
        EXPECT_EQ(requiredChannel(bios), std::nullopt) << bios;
        EXPECT_FALSE(cableFits(bios, support::ckSerial)) << bios;
        EXPECT_FALSE(cableFits(bios, support::ckUsb)) << bios;
    }
}

TEST(SystemInfoChecks, CalcIdWithWildcards)
{
    using Id = std::array<std::uint8_t, 8>;
    const Id calc{0x01, 0x02, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08};
    const struct {
        Id image;
        bool fits;
    } cases[] = {
        {calc, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {{0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {{0xFF, 0xFF, 0x12, 0x35, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0x01, 0x02, 0x12, 0x34, 0x05, 0x06, 0x07, 0x09}, false},  // the last byte counts too
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(calcIdMatches(c.image, calc), c.fits);
    // The calculator's 0xFF is no wildcard.
    EXPECT_FALSE(calcIdMatches(calc, Id{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SystemInfoChecks, CalcIdIsReadFromTheImageFile)
{
    testkit::TempDir dir;
    std::string image(0x10000, '\0');
    const std::string id = "\xFF\xFF\x12\x34\xFF\xFF\xFF\xFF";
    image.replace(0xFFD0, 8, id);
    const std::string path = dir.write("image.bin", image);
    SystemInfo info;
    info.CalcId = {9, 9, 0x12, 0x34, 9, 9, 9, 9};
    EXPECT_EQ(readImageCalcId(path), (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}));
    // calcIdFits reads the ID from the image and matches it against info.CalcId, so changing byte
    // 3 to 0x35 makes the match fail.
    EXPECT_TRUE(calcIdFits(path, 0, info));
    info.CalcId[3] = 0x35;
    EXPECT_FALSE(calcIdFits(path, 0, info));
    EXPECT_TRUE(calcIdFits(path, FlagIgnoreID, info));
    EXPECT_TRUE(calcIdFits(dir.file("missing.bin"), FlagIgnoreID, info)) << "the file is not read at all";

    // A file that cannot be read, or ends before the ID, raises.
    EXPECT_THROW(calcIdFits(dir.file("missing.bin"), 0, info), ImageFileError);
    // The file ends at 0xFFD4, four bytes into the 8-byte ID, which counts as too short.
    EXPECT_THROW(calcIdFits(dir.write("short.bin", image.substr(0, 0xFFD4)), 0, info), ImageFileError);
}

TEST(SystemInfoChecks, ImageAgainstProcessor)
{
    // A calculator counts as 7305 only when both the processor version and the product register
    // match. A match on the version alone does not count, as the halfOnly case shows.
    const SystemInfo mpu7305 = hardware(0x49, 1, 0x10300B00, 0x2C00);
    const SystemInfo other = hardware(0x49, 1, 0, 0);
    const SystemInfo halfOnly = hardware(0x49, 1, 0x10300B00, 0);
    const std::string non7305 = "trying to write a non-7305-image to a 7305-MPU!";
    const std::string is7305 = "trying to write a 7305-image to a non-7305-MPU!";
    const auto info = [](std::string_view version) {
        return "FILESIZE=00270000\r\nOSVERSION=" + std::string(version) + "\r\nSYSCALLADR=80010070\r\n";
    };
    const struct {
        SystemInfo calc;
        std::string imageInfo;
        std::optional<std::string> refusal;
    } cases[] = {
        {mpu7305, info("02.02.0000"), std::nullopt},
        {mpu7305, info("02.09.2200"), std::nullopt},
        {mpu7305, info("02.01.0000"), non7305},
        {mpu7305, info("03.00.0000"), non7305},
        {mpu7305, "", non7305},  // the image check was skipped
        {mpu7305, info("xx.02.0000"), non7305},
        {other, info("02.01.0000"), std::nullopt},
        {other, info("01.05.0000"), std::nullopt},
        {other, "", std::nullopt},
        {other, info("02.02.0000"), is7305},
        {halfOnly, info("02.02.0000"), is7305},  // both registers make a 7305
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageProcessorMismatch(c.calc, c.imageInfo), c.refusal) << c.imageInfo;
}

TEST(SystemInfoChecks, OsVersionNumbersFromTheInfoText)
{
    const struct {
        std::string_view info;
        int major, minor;
    } cases[] = {
        {"OSVERSION=02.02.0000\r\n", 2, 2},
        {"Error\r\nBIOSDATE=x\r\nOSVERSION=01.04.0200", 1, 4},
        {"OSVERSION=02", 2, -1},
        {"OSVERSION=2a.1b.0000\r\n", -1, -1},
        {"OSVERSION=-2.02.0000\r\n", -1, 2},
        {"XOSVERSION=02.02.0000\r\n", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        const OsVersionNumbers v = osVersionNumbers(c.info);
        EXPECT_EQ(v.major, c.major) << c.info;
        EXPECT_EQ(v.minor, c.minor) << c.info;
    }
}

}  // namespace
}  // namespace qm::maintenance
