/*
 * Pins the link protocol's packet layer down byte for byte. It covers packet building and its
 * checksum, the command table's answered and NUL rules, escaping, and the block and command-field
 * layouts. It also covers hex parsing, NAK texts, the device-information record and the streaming
 * reader. Most tests compare buildPacket's text with a literal, so the layout can be read off the
 * expected strings: a type byte, two subtype characters, a '0' or '1' data flag, and with data a
 * four-digit hex size and the data, then always a two-digit checksum. The reader test feeds built
 * packets back one byte at a time, so building and parsing are checked against each other.
 */
#include "link/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace qm::link {
namespace {

// Bytes as a std::string, so EXPECT_EQ can compare them with literals that hold control bytes.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Packet, FixedPacketsByteForByte)
{
    struct Case {
        std::uint8_t type;
        std::string_view subtype;
        const char* expected;
    } cases[] = {
        {ptCheck, sub::CheckStart, "\x05" "00070"},
        {ptCheck, sub::CheckInSession, "\x05" "0106F"},
        {ptAck, sub::Ack, "\x06" "00070"},
        {ptAck, sub::AckOverwrite, "\x06" "0106F"},
        {ptRoleswap, sub::Roleswap, "\x03" "00070"},
        {ptTerminate, sub::Terminate, "\x18" "00070"},
        {ptCommand, sub::DeviceInfo, "\x01" "0106F"},
        {ptNak, sub::NakResend, "\x15" "0106F"},
        {ptCommand, sub::FlashRequest, "\x01" "4F056"},
        {ptCommand, sub::Upload, "\x01" "56065"},
    };
    // The checksum covers the characters after the type byte: for "00" without data, '0'+'0'+'0'
    // is 0x90 and 0x100 − 0x90 gives "70"; for "01" the sum 0x91 gives "6F".
    for (const auto& c : cases) EXPECT_EQ(text(buildPacket(c.type, c.subtype)), c.expected) << c.subtype;
}

// A command is a row of the table; its framing is the same as every other's.
TEST(Packet, CommandsComeFromTheTable)
{
    // The pointer returned must be the row itself, so two rows with the same subtype fail here.
    for (const auto& command : Commands) {
        EXPECT_EQ(commandKind(command.subtype), &command) << command.subtype << ": one row per subtype";
        std::uint32_t value = 0;
        EXPECT_TRUE(command.subtype.size() == 2 && tryReadHex(command.subtype, value)) << command.subtype;
    }
    const CommandKind* unanswered = commandKind("77");
    ASSERT_NE(unanswered, nullptr);
    // An unanswered command is framed like any other: type 0x01, subtype, data flag '0', checksum.
    EXPECT_EQ(text(buildPacket(ptCommand, unanswered->subtype)), "\x01" "77062");
    EXPECT_FALSE(isAnswered("77"));
    EXPECT_TRUE(isAnswered(sub::Upload));
    EXPECT_TRUE(isAnswered("6E")) << "a subtype no row names is answered";
    // The trailing NUL depends on both the packet type and the subtype, as these three checks
    // show.
    EXPECT_TRUE(followedByNul(ptCommand, sub::Upload));
    EXPECT_FALSE(followedByNul(ptData, sub::Upload)) << "only the command is followed by a NUL";
    EXPECT_FALSE(followedByNul(ptCommand, sub::DeviceInfo));
}

// The recovery loader restarts the calculator on "77" and "79" without a word;
// every other command of its set is answered.
TEST(Packet, LoaderCommandsAreAnsweredButTheTwoRestarts)
{
    const struct {
        std::string_view subtype;
        bool answered;
    } cases[] = {{"70", true}, {"71", true}, {"72", true}, {"76", true},
                 {"77", false}, {"78", true}, {"79", false}, {"7A", true}};
    for (const auto& c : cases) {
        ASSERT_NE(commandKind(c.subtype), nullptr) << c.subtype;
        EXPECT_EQ(isAnswered(c.subtype), c.answered) << c.subtype;
        EXPECT_FALSE(followedByNul(ptCommand, c.subtype)) << c.subtype;
    }
    const std::uint8_t sector[] = {0xA0, 0x01, 0x00, 0x00};
    const Bytes erase = buildPacket(ptCommand, sub::ExEraseSector, escapeData(sector, sizeof sector));
    // The first four characters show type 0x01, subtype "72" and data flag '1'; the size, data and
    // checksum after them are not checked here.
    EXPECT_EQ(text(Bytes(erase.begin(), erase.begin() + 4)), "\x01" "721") << "a command with data";
}

TEST(Packet, ChecksumAddedUpInPiecesIsTheChecksumOfTheWhole)
{
    // The bytes of an upload request after its type byte. Cuts at 0, 1, 3 and the full length
    // split the work between the bulk add and the single-byte add, and each split must equal the
    // one-shot checksumOf.
    const std::string bytes = "561" "0018" "00000101" "88030000" "88030000";
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{3}, bytes.size()}) {
        ChecksumSum sum;
        sum.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), cut);
        for (std::size_t i = cut; i < bytes.size(); ++i) sum.add(static_cast<std::uint8_t>(bytes[i]));
        EXPECT_EQ(sum.value(), checksumOf(bytes)) << cut;
    }
    EXPECT_EQ(ChecksumSum{}.value(), 0) << "nothing added: zero, not 0x100";
    // 0xFF + 0x01 wraps the 8-bit sum to zero, so the checksum is 0; a lone 0x01 gives 0x100 −
    // 0x01 = 0xFF.
    EXPECT_EQ(checksumOf("\xFF\x01"), 0);
    EXPECT_EQ(checksumOf("\x01"), 0xFF);
}

TEST(Packet, DataBlocks)
{
    const std::uint8_t raw[] = {0x0A, 0x5C, 0x41};
    const Bytes part = blockPart(2, 1, raw, 3);
    // A block part is four hex digits of total, four of number, then the escaped bytes: 0x0A
    // becomes 5C 2A, 0x5C is doubled and 'A' passes unchanged.
    EXPECT_EQ(text(part), "00020001" "\x5C\x2A\x5C\x5C" "A");
    const auto block = readBlock(part);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->total, 2u);
    EXPECT_EQ(block->number, 1u);
    EXPECT_EQ(block->bytes, (Bytes{0x0A, 0x5C, 0x41}));
    // With no bytes the part is just the eight digits, written in upper case.
    EXPECT_EQ(text(blockPart(0x1234, 0xABCD, nullptr, 0)), "1234ABCD");

    struct Case {
        const char* part;
        bool ok;
    } cases[] = {
        {"1234abcd", true},  {"00010001xyz", true}, {"0001000", false},
        {"000G0001", false}, {"0001000G", false},   {" 0010001", false},
    };
    // readBlock takes lower-case digits, and takes any bytes after the eight digits as data. Fewer
    // than eight characters, a non-hex digit in either half or a leading space give no value.
    for (const auto& c : cases) {
        const std::string_view p = c.part;
        EXPECT_EQ(readBlock(Bytes(p.begin(), p.end())).has_value(), c.ok) << c.part;
    }
}

TEST(Packet, LinkSettingsCommands)
{
    struct Case {
        const char* baud;
        const char* expected;
    } cases[] = {
        {"115200", "\x01" "0210023" "000000000000060401000000115200NONE1" "93"},
        {"9600", "\x01" "0210021" "0000000000000404010000009600NONE1" "F1"},
    };
    for (const auto& c : cases) {
        // Layout: two hex digits for the first number, two for the second, eight for the third,
        // six two-digit field lengths, then the field texts. For 115200 that is twelve zeros,
        // lengths 06 04 01 00 00 00, then "115200NONE1", 35 characters, hence size "0023".
        const std::string block = commandFieldBlock(0, 0, 0, {c.baud, "NONE", "1", "", "", ""});
        const Bytes p = buildPacket(ptCommand, "02", reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        EXPECT_EQ(text(p), c.expected) << c.baud;
    }
    // With no fields only the 24-character fixed part remains, all zeros.
    EXPECT_EQ(commandFieldBlock(0, 0, 0, {}), std::string(24, '0'));
    // 0x12 fills the first two digits and 0x270000 the eight-digit slot as "00270000"; "fls0" puts
    // length "04" in the fifth length slot and its text after the lengths.
    EXPECT_EQ(commandFieldBlock(0x12, 0, 0x270000, {"", "", "", "", "fls0", ""}),
              "120000270000000000000400fls0");
}

TEST(Packet, EscapingAndDataSize)
{
    const std::uint8_t raw[] = {0x00, 0x5C, 0x41};
    const Bytes escaped = escapeData(raw, 3);
    // 0x00 travels as 5C 20, 0x5C as 5C 5C, and 'A' unchanged.
    EXPECT_EQ(escaped, (Bytes{0x5C, 0x20, 0x5C, 0x5C, 0x41}));
    const Bytes p = buildPacket(ptData, "56", escaped.data(), escaped.size());
    // The size field counts escaped bytes: three raw bytes travel as five, so it reads "0005".
    EXPECT_EQ(text(p).substr(0, 8), "\x02" "561" "0005");
    EXPECT_EQ(unescapeData(escaped.data(), escaped.size()), (Bytes{0x00, 0x5C, 0x41}));

    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const Bytes e = escapeData(all.data(), all.size());
    // Exactly 33 of the 256 byte values, 0x5C among them, gain one byte each when escaped.
    EXPECT_EQ(e.size(), 256u + 32u + 1u);
    EXPECT_EQ(unescapeData(e.data(), e.size()), all);
    const Bytes trailing = {0x41, 0x5C};
    // A lone 0x5C at the end has nothing after it to unescape and is kept.
    EXPECT_EQ(unescapeData(trailing.data(), trailing.size()), trailing);

    const Bytes upload = buildPacket(ptCommand, "56", raw, 3, true);
    EXPECT_EQ(upload.back(), 0x00);
    // 4 for type, subtype and flag, 4 for the size, 3 data bytes, 2 checksum digits and 1 NUL.
    EXPECT_EQ(upload.size(), 4u + 4u + 3u + 2u + 1u);
}

TEST(Packet, HexFieldsOfEitherCase)
{
    struct Case {
        const char* digits;
        bool ok;
        std::uint32_t value;
    } cases[] = {{"6f", true, 0x6F}, {"6F", true, 0x6F}, {"0023", true, 0x23}, {"aBcD", true, 0xABCD},
                 {"", false, 0},     {"g0", false, 0},   {" 1", false, 0},     {"9:", false, 0},
                 {"/0", false, 0},   {"@", false, 0},    {"`", false, 0},      {"F0000009", true, 0xF0000009}};
    // The failing cases sit just outside the digit and letter ranges, plus empty input and a
    // leading space; both letter cases parse, and eight digits with the top bit set fit in 32
    // bits.
    for (const auto& c : cases) {
        std::uint32_t v = 0;
        EXPECT_EQ(tryReadHex(c.digits, v), c.ok) << c.digits;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.digits;
        }
    }
    // hexDigits pads to the given width and writes upper case.
    EXPECT_EQ(hexDigits(0x5, 2), "05");
    EXPECT_EQ(hexDigits(0xA0000000u, 8), "A0000000");
}

TEST(Packet, NakTextsAndDeviceInfoLayout)
{
    EXPECT_EQ(nakErrorText("00"), "default");
    EXPECT_EQ(nakErrorText("01"), "Resend request");
    EXPECT_EQ(nakErrorText("02"), "Overwrite request if Vle exists");
    EXPECT_EQ(nakErrorText("03"), "\x93No\x94-response to an overwrite request");
    EXPECT_EQ(nakErrorText("04"), "Overwrite impossible/requested file does not exist");
    EXPECT_EQ(nakErrorText("05"), "Memory is full");
    EXPECT_EQ(nakErrorText("06"), "Unknown errorcode");
    // Codes match as whole two-character strings, so "5" is as unknown as "06".
    EXPECT_EQ(nakErrorText("5"), "Unknown errorcode");

    std::size_t next = 0;
    // The fields must tile the record with no gap or overlap and add up to DeviceInfoSize.
    for (const auto& f : DeviceInfoFields) {
        EXPECT_EQ(f.offset, next) << f.label;
        next += f.size;
    }
    EXPECT_EQ(next, DeviceInfoSize);
    std::uint8_t record[DeviceInfoSize];
    std::fill(std::begin(record), std::end(record), 0xFF);
    std::memcpy(record + 96, "02.04.0201\0zz", 13);
    // Field 9 stops at the NUL, so "zz" after it never shows; field 0, only 0xFF bytes, reads as
    // empty.
    EXPECT_EQ(deviceInfoFieldText(record, DeviceInfoFields[9]), "02.04.0201");
    EXPECT_EQ(deviceInfoFieldText(record, DeviceInfoFields[0]), "");
    std::memcpy(record + 128, "ABCDEFGH", 8);  // a full field stops at its width
    // Field 12 starts at offset 128 and is four bytes wide, so of eight letters four show.
    EXPECT_EQ(deviceInfoFieldText(record, DeviceInfoFields[12]), "ABCD");
}

TEST(PacketReader, AssemblesPacketsAndChecksTheirSum)
{
    const std::uint8_t raw[] = {1, 2, 3};
    Bytes stream = buildPacket(ptAck, "02", raw, 3);
    Bytes second = buildPacket(ptCheck, "00");
    second[5] = 'f';  // lower-case digit of a wrong checksum ("70" expected)
    stream.insert(stream.end(), second.begin(), second.end());
    Bytes lower = buildPacket(ptCheck, "01");
    lower[5] = 'f';  // "6F" written as "6f"
    stream.insert(stream.end(), lower.begin(), lower.end());
    Bytes upload = buildPacket(ptCommand, "56", raw, 3, true);
    stream.insert(stream.end(), upload.begin(), upload.end());

    PacketReader reader;
    std::vector<Packet> got;
    // push returns a packet only on the byte that completes it; every other byte yields nothing.
    for (auto b : stream)
        if (auto p = reader.push(b)) got.push_back(*p);
    ASSERT_EQ(got.size(), 4u);
    // header() is the type byte, subtype and data flag.
    EXPECT_EQ(got[0].header(), "\x06" "021");
    EXPECT_EQ(got[0].data, (Bytes{1, 2, 3}));
    EXPECT_TRUE(got[0].checksumOk);
    // A wrong checksum still yields a packet, with checksumOk false, and the reader goes on to the
    // next one.
    EXPECT_FALSE(got[1].checksumOk);
    // Lower-case checksum digits are accepted.
    EXPECT_TRUE(got[2].checksumOk);
    EXPECT_TRUE(got[3].trailingNul);
    // After the upload's trailing NUL the reader holds no partial packet.
    EXPECT_TRUE(reader.idle());
}

}  // namespace
}  // namespace qm::link
