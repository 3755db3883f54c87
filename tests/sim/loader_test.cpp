/*
 * Tests the simulated calculator's loader in two ways. LoaderAlone feeds parsed packets straight
 * into a VirtualCalculator and inspects the Reply and the resulting CalculatorModel.
 * LoaderOnTheLink drives a simulated USB or serial cable through TFX9860sio, as the PC side would.
 * Loader commands are answered only after the loader has started, either through startLoader or
 * through an upload. Writing a sector takes three steps in order: erase it, fill the staging
 * buffer in pieces of at most MaxRamWrite, then program the sector from StagingAddress. System
 * info replies are unescaped by decodeSystemInfo and read as big-endian fields at fixed offsets.
 */
#include "sim/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "link/loader_record.h"
#include "pc_side.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"

namespace qm::sim {
namespace {

using link::ptAck;
using link::ptCommand;
using link::ptNak;
namespace sub = link::sub;

using pc::eventually;

// The header an acknowledgement must carry; command compares each answer against it.
const std::string AckHeader = link::packetHeader(ptAck, sub::Ack, false);

// Every byte value, the escaped ones among them.
Bytes pattern(std::size_t size, std::uint8_t salt)
{
    Bytes out(size);
    // Because 13 is odd, i * 13 modulo 256 visits all 256 values in every run of 256 bytes.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + salt);
    return out;
}

Bytes sectorOf(const Bytes& flash, std::size_t sector)
{
    // The flash must hold at least sector + 1 whole sectors.
    const auto begin = flash.begin() + static_cast<std::ptrdiff_t>(sector * SectorSize);
    return Bytes(begin, begin + SectorSize);
}

Bytes withSector(Bytes flash, std::size_t sector, const Bytes& bytes)
{
    // Takes the flash by value and returns a copy with the bytes laid over the start of the
    // sector.
    std::copy(bytes.begin(), bytes.end(), flash.begin() + static_cast<std::ptrdiff_t>(sector * SectorSize));
    return flash;
}

// Numbers big-endian, then the bytes.
Bytes commandData(std::vector<std::uint32_t> numbers, const Bytes& bytes = {})
{
    Bytes data;
    for (const std::uint32_t n : numbers)
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(n >> shift));
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

std::uint32_t sectorAddress(std::size_t sector)
{
    return FlashBase + static_cast<std::uint32_t>(sector * SectorSize);
}

// The SystemInfo fields, decoded as the recovery decodes the data part.
struct SystemInfo {
    std::uint16_t invokedBy = 0;
    std::uint16_t biosType = 0;
    std::array<std::uint8_t, 8> calcId{};
    std::uint32_t flashDevice = 0, flashManufacturer = 0, processorVersion = 0, productRegister = 0;
};

SystemInfo decodeSystemInfo(const Bytes& escaped)
{
    // The record is zero-filled, so a short reply leaves the remaining fields at 0. Input past
    // SystemInfoSize bytes is ignored.
    Bytes record(SystemInfoSize, 0);
    std::size_t n = 0;
    for (std::size_t i = 0; i < escaped.size() && n < record.size(); ++i) {
        std::uint8_t b = escaped[i];
        // A 0x5C byte starts an escape unless it is the last byte, in which case it is taken as it
        // stands.
        if (b == 0x5C && i + 1 < escaped.size()) {
            const std::uint8_t c = escaped[++i];
            // Two 0x5C bytes give 0x5C. Otherwise the next byte minus 0x20 is the value, so 5C 3C
            // gives 0x1C.
            b = c == 0x5C ? c : static_cast<std::uint8_t>(c - 0x20);
        }
        record[n++] = b;
    }
    // Reads size bytes from offset at, most significant first. For example, bytes 00 01 at offset
    // 0 give 1.
    const auto be = [&](std::size_t at, std::size_t size) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = v << 8 | record[at + i];
        return v;
    };
    SystemInfo info;
    info.invokedBy = static_cast<std::uint16_t>(be(0, 2));
    info.biosType = static_cast<std::uint16_t>(be(2, 2));
    std::copy_n(record.begin() + 16, 8, info.calcId.begin());
    info.flashDevice = be(28, 4);
    info.flashManufacturer = be(32, 4);
    info.processorVersion = be(36, 4);
    info.productRegister = be(40, 4);
    return info;
}

// A calculator with the generated flash whose loader is running already.
CalculatorModel loaderRunning()
{
    CalculatorModel model = CalculatorModel::withMemories();
    model.startLoader();
    return model;
}

// --- The calculator alone ------------------------------------------------------------

class LoaderAlone : public ::testing::Test {
protected:
    // Feeds the bytes one at a time and returns the first complete packet. It throws if the bytes
    // run out before one completes.
    static link::Packet parsed(const Bytes& bytes)
    {
        link::PacketReader reader;
        for (const auto b : bytes)
            if (auto p = reader.push(b)) return *p;
        throw std::logic_error("not a whole packet");
    }
    static Bytes packet(std::string_view subtype, const Bytes& data = {})
    {
        // Data is escaped before it goes into the packet, just as a real sender would escape it.
        const Bytes escaped = link::escapeData(data.data(), data.size());
        return link::buildPacket(ptCommand, subtype, escaped);
    }
    // A full round trip without a cable: build, parse, then let the calculator answer.
    Reply say(VirtualCalculator& calculator, std::string_view subtype, const Bytes& data = {})
    {
        return calculator.answer(parsed(packet(subtype, data)));
    }
    // Fills the staging buffer with bytes, in the PC's pieces.
    void stage(VirtualCalculator& calculator, const Bytes& bytes)
    {
        // On the last step the piece is whatever remains. Each piece must be acknowledged, but an
        // ASSERT failure here returns only from stage, not from the calling test.
        for (std::uint32_t at = 0; at < bytes.size(); at += MaxRamWrite) {
            const std::uint32_t piece = std::min<std::uint32_t>(MaxRamWrite, static_cast<std::uint32_t>(bytes.size()) - at);
            const Bytes part(bytes.begin() + at, bytes.begin() + at + piece);
            ASSERT_EQ(say(calculator, sub::ExWriteRam, commandData({StagingAddress + at, piece}, part)).packet,
                      ackPacket());
        }
    }
    Reply program(VirtualCalculator& calculator, std::size_t sector)
    {
        // Always programs one whole sector from StagingAddress, the only source and size the
        // loader accepts in RefusesWhatItCannotDo.
        return say(calculator, sub::ExWriteFlash, commandData({sectorAddress(sector), SectorSize, StagingAddress}));
    }
};

TEST_F(LoaderAlone, ProgrammingOnlyClearsBits)
{
    CalculatorModel model = loaderRunning();
    const Bytes before = pattern(SectorSize, 1), data = pattern(SectorSize, 77);
    // Sector 3 is given non-erased contents before programming.
    model.flash = withSector(model.flash, 3, before);
    VirtualCalculator calculator(model);
    stage(calculator, data);
    ASSERT_EQ(program(calculator, 3).packet, ackPacket());

    // Programming can only clear bits, so the result is the old and new bytes ANDed together.
    Bytes anded(SectorSize);
    std::transform(before.begin(), before.end(), data.begin(), anded.begin(),
                   [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a & b); });
    EXPECT_EQ(calculator.model().flash, withSector(model.flash, 3, anded)) << "an unerased sector comes out corrupted";

    // After an erase the sector reads all 0xFF, and programming then stores the data unchanged.
    // The counters show one erase and two programmings.
    ASSERT_EQ(say(calculator, sub::ExEraseSector, commandData({sectorAddress(3)})).packet, ackPacket());
    EXPECT_EQ(sectorOf(calculator.model().flash, 3), Bytes(SectorSize, 0xFF));
    ASSERT_EQ(program(calculator, 3).packet, ackPacket());
    EXPECT_EQ(sectorOf(calculator.model().flash, 3), data) << "once erased, the sector takes the data as it is";
    EXPECT_EQ(calculator.model().erasesOf(3), 1u);
    EXPECT_EQ(calculator.model().programmingsOf(3), 2u);
}

// Each case runs on a fresh model. A rejected command must get a NAK and leave the flash, the
// erase and programming records, the all-zero staging buffer and the unset contrast as they were.
TEST_F(LoaderAlone, RefusesWhatItCannotDo)
{
    const Bytes piece = pattern(MaxRamWrite, 5);
    const Bytes nak = nakPacket();
    const struct {
        const char* what;
        std::string_view subtype;
        Bytes data;
        bool accepted;
    } cases[] = {
        {"erase the last sector", sub::ExEraseSector, commandData({0xA03F0000}), true},
        {"erase beyond the flash", sub::ExEraseSector, commandData({0xA0400000}), false},
        {"erase below the flash", sub::ExEraseSector, commandData({0x9FFF0000}), false},
        {"erase inside a sector", sub::ExEraseSector, commandData({0xA0018000}), false},
        {"erase without an address", sub::ExEraseSector, Bytes{0xA0, 0x01, 0x00}, false},
        {"erase with more than the address", sub::ExEraseSector, commandData({0xA0010000, 0}), false},
        {"write up to the buffer's end", sub::ExWriteRam, commandData({0x8803FC04, MaxRamWrite}, piece), true},
        {"write past the buffer's end", sub::ExWriteRam, commandData({0x8803FC05, MaxRamWrite}, piece), false},
        {"write before the buffer", sub::ExWriteRam, commandData({0x8802FFFF, 1}, {0}), false},
        {"write more than 1020 bytes", sub::ExWriteRam, commandData({StagingAddress, 1021}, pattern(1021, 5)), false},
        {"write fewer bytes than counted", sub::ExWriteRam, commandData({StagingAddress, 10}, pattern(9, 5)), false},
        {"write more bytes than counted", sub::ExWriteRam, commandData({StagingAddress, 10}, pattern(11, 5)), false},
        {"program from elsewhere", sub::ExWriteFlash, commandData({0xA0020000, SectorSize, 0x88030004}), false},
        {"program half a sector", sub::ExWriteFlash, commandData({0xA0020000, 0x8000, StagingAddress}), false},
        {"program inside a sector", sub::ExWriteFlash, commandData({0xA0020100, SectorSize, StagingAddress}), false},
        {"program beyond the flash", sub::ExWriteFlash, commandData({0xA0400000, SectorSize, StagingAddress}), false},
        {"program without a source", sub::ExWriteFlash, commandData({0xA0020000, SectorSize}), false},
        {"contrast 255", sub::ExLcdContrast, commandData({255}), true},
        {"contrast 256", sub::ExLcdContrast, commandData({256}), false},
        {"contrast -1", sub::ExLcdContrast, commandData({0xFFFFFFFF}), false},
    };
    for (const auto& c : cases) {
        const CalculatorModel model = loaderRunning();
        VirtualCalculator calculator(model);
        EXPECT_EQ(say(calculator, c.subtype, c.data).packet, c.accepted ? ackPacket() : nak) << c.what;
        // Accepted commands change state on purpose, so only rejected ones are checked for side
        // effects.
        if (c.accepted) continue;
        const CalculatorModel& now = calculator.model();
        EXPECT_EQ(now.flash, model.flash) << c.what;
        EXPECT_TRUE(now.sectorErases.empty() && now.sectorProgrammings.empty()) << c.what;
        EXPECT_TRUE(std::all_of(now.stagingBuffer.begin(), now.stagingBuffer.end(), [](auto b) { return b == 0; }))
            << c.what;
        EXPECT_FALSE(now.contrast) << c.what;
    }

    // The standard model has no flash, so erasing and programming must both be refused.
    CalculatorModel noFlash = CalculatorModel::standard();
    noFlash.startLoader();
    VirtualCalculator calculator(noFlash);
    EXPECT_EQ(say(calculator, sub::ExEraseSector, commandData({0xA0010000})).packet, nak) << "no flash to erase";
    EXPECT_EQ(program(calculator, 1).packet, nak) << "no flash to program";
}

TEST_F(LoaderAlone, AnswersOnlyItsOwnCommands)
{
    VirtualCalculator calculator(loaderRunning());
    // A check packet is acknowledged in loader mode, while DeviceInfo is refused as not possible.
    EXPECT_EQ(calculator.answer(parsed(link::buildPacket(link::ptCheck, sub::CheckStart))).packet, ackPacket())
        << "a check finds the loader";
    EXPECT_EQ(say(calculator, sub::DeviceInfo).packet, nakPacket(sub::NakNotPossible));
    EXPECT_EQ(say(calculator, sub::ExLcdContrast, commandData({0xA0})).packet, ackPacket());
    EXPECT_EQ(calculator.model().contrast, 0xA0u);

    // Not before the loader runs.
    VirtualCalculator inReceiveMode(CalculatorModel::withMemories());
    // Before the loader runs, a loader command is refused and nothing is erased.
    EXPECT_EQ(say(inReceiveMode, sub::ExEraseSector, commandData({0xA0010000})).packet, nakPacket(sub::NakNotPossible));
    EXPECT_EQ(inReceiveMode.model().erasesOf(1), 0u);
}

// A single Reply carries the ACK followed by the data packet. A NakResend then gets back the data
// packet alone.
TEST_F(LoaderAlone, SystemInfoFollowsTheAcknowledgementAndIsWhatAResendRepeats)
{
    const CalculatorModel model = loaderRunning();
    VirtualCalculator calculator(model);
    const Bytes record = systemInfoRecord(model);
    const Bytes data = link::buildPacket(link::ptData, sub::ExSystemInfo, link::escapeData(record.data(), record.size()));
    Bytes both = ackPacket();
    both.insert(both.end(), data.begin(), data.end());
    EXPECT_EQ(say(calculator, sub::ExSystemInfo).packet, both);
    EXPECT_EQ(calculator.answer(parsed(link::buildPacket(ptNak, sub::NakResend))).packet, data);
}

// Erasing sector 1 gives a model without an OS; a reboot into the OS then ends in the boot code
// instead. Only a forced reboot sends an ACK. Every case starts at 115200 baud and must report
// 9600 afterwards, with exactly one restart.
TEST_F(LoaderAlone, RestartsAndReboots)
{
    const CalculatorModel model = loaderRunning();
    const Bytes noOs = withSector(model.flash, 1, Bytes(SectorSize, 0xFF));
    const struct {
        const char* what;
        std::string_view subtype;
        bool erasedOs;
        Bytes answer;
        Running after;
    } cases[] = {
        {"restart into the boot code", sub::ExBiosStartup, false, {}, Running::BootCode},
        {"forced reboot", sub::ExForceReboot, false, ackPacket(), Running::Os},
        {"reboot", sub::ExReboot, false, {}, Running::Os},
        {"reboot without an OS", sub::ExReboot, true, {}, Running::BootCode},
        {"forced reboot without an OS", sub::ExForceReboot, true, ackPacket(), Running::BootCode},
    };
    for (const auto& c : cases) {
        CalculatorModel start = model;
        if (c.erasedOs) start.flash = noOs;
        start.lineSpeed = 115200;
        VirtualCalculator calculator(start);
        const Reply reply = say(calculator, c.subtype);
        EXPECT_EQ(reply.packet, c.answer) << c.what;
        EXPECT_EQ(reply.lineSpeedAfter, 9600u) << c.what << ": a restarted calculator listens at 9600 baud";
        EXPECT_EQ(calculator.model().running, c.after) << c.what;
        EXPECT_EQ(calculator.model().restarts, 1u) << c.what;
        // The boot code serves no backup.
        const std::string block = link::commandFieldBlock(0, 0, 0, {"", "", "", "", "fls0", ""});
        const Bytes request = link::buildPacket(ptCommand, sub::FlashRequest,
                                                reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        EXPECT_EQ(calculator.answer(parsed(request)).packet,
                  c.after == Running::Os ? ackPacket() : nakPacket(sub::NakNotPossible))
            << c.what;
    }
}

// Reads the defaults that startLoader and the generated flash give. Zeroing sector 0 gives an
// unknown boot code, and an empty flash gives a calculator ID of eight 0xFF bytes.
TEST(SystemInfoRecord, DefaultsComeFromTheFlash)
{
    CalculatorModel model = CalculatorModel::withMemories();
    model.startLoader();
    const SystemInfo info = decodeSystemInfo(systemInfoRecord(model));
    EXPECT_EQ(info.invokedBy, 1u);
    EXPECT_EQ(info.biosType, 2u) << "the generated flash has a known GII boot code";
    EXPECT_EQ(std::string(info.calcId.begin(), info.calcId.end()), GeneratedCalcId);
    EXPECT_EQ(info.flashDevice, 0x007E0A00u);
    EXPECT_EQ(info.flashManufacturer, 1u);
    EXPECT_EQ(info.processorVersion, 0x10300B00u);
    EXPECT_EQ(info.productRegister, 0x00002C00u);

    model.flash = withSector(model.flash, 0, Bytes(SectorSize, 0x00));
    EXPECT_EQ(decodeSystemInfo(systemInfoRecord(model)).biosType, UnknownBiosType) << "a boot code it does not know";
    model.flash.clear();
    const SystemInfo bare = decodeSystemInfo(systemInfoRecord(model));
    EXPECT_EQ(bare.calcId, (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// --- Through the link object and a cable ---------------------------------------------

class LoaderOnTheLink : public ::testing::Test {
protected:
    testkit::TempDir dir;
    // The scale factor 10 is passed to every link created here and to the window.
    support::ScaledClock clock{10};
    testkit::ScriptedWindow window{clock};  // fails the test on any dialog

    SimulatorOptions options(CalculatorModel model)
    {
        SimulatorOptions o;
        o.usbFolder = dir.path().string();
        o.model = std::move(model);
        return o;
    }
    // The first FStart argument means skip the check, hence !check. FStart must return 0.
    std::unique_ptr<link::TFX9860sio> connect(const UsbSimulator& calculator, bool check = true)
    {
        auto pc = std::make_unique<link::TFX9860sio>(channels::ckUsb, calculator.devicePath(), clock);
        EXPECT_EQ(pc->FStart(!check, 0), 0);
        return pc;
    }
    static void uploadLoader(link::TFX9860sio& pc)
    {
        ASSERT_EQ(pc.FXUploadAndRun(std::string(link::MemFilePath), "0"), 0);
    }
    // Succeeds only if the send returns nonzero and an ACK comes back.
    static bool command(link::TFX9860sio& pc, std::string_view subtype, const Bytes& data = {})
    {
        const int result = pc.SendDataPacket(subtype, data.data(), data.size(), ptCommand, false, true);
        return result != 0 && pc.ExpectAnswer(AckHeader, false);
    }
    static SystemInfo readSystemInfo(link::TFX9860sio& pc)
    {
        EXPECT_TRUE(command(pc, sub::ExSystemInfo));
        // After the ACK, the data packet is read separately, and pc.Data holds its still-escaped
        // data part.
        EXPECT_GT(pc.ReceiveAnswer(), 0);
        EXPECT_TRUE(pc.ExpectAnswer(link::packetHeader(link::ptData, sub::ExSystemInfo, true), false));
        return decodeSystemInfo(pc.Data);
    }
    // As the recovery writes a sector: erase it, fill the staging buffer, program it.
    static void writeSector(link::TFX9860sio& pc, std::size_t sector, const Bytes& bytes)
    {
        ASSERT_TRUE(command(pc, sub::ExEraseSector, commandData({sectorAddress(sector)})));
        // The erase must come first; staging fills the buffer in MaxRamWrite-sized pieces before
        // programming reads it.
        for (std::uint32_t at = 0; at < SectorSize; at += MaxRamWrite) {
            const std::uint32_t piece = std::min(MaxRamWrite, SectorSize - at);
            const Bytes part(bytes.begin() + at, bytes.begin() + at + piece);
            ASSERT_TRUE(command(pc, sub::ExWriteRam, commandData({StagingAddress + at, piece}, part))) << at;
        }
        ASSERT_TRUE(command(pc, sub::ExWriteFlash, commandData({sectorAddress(sector), SectorSize, StagingAddress})));
    }
};

TEST_F(LoaderOnTheLink, SystemInfoOnTheWireDecodesToTheSettings)
{
    // Several fields contain 0x5C or other bytes that get escaped, so decoding on the PC side must
    // reverse the escapes.
    CalculatorModel model = CalculatorModel::withMemories();
    // Values that need escaping on the wire.
    model.loader.invokedBy = 3;
    model.loader.biosType = 0x5C07;
    model.loader.calcId = std::array<std::uint8_t, 8>{0x5C, 0x00, 0x1F, 0x20, 0x7C, 0xFF, 0x3C, 'A'};
    model.loader.flashDevice = 0x0000005C;
    model.loader.flashManufacturer = 0x000000C2;
    model.loader.processorVersion = 0x0A0D1B5C;
    model.loader.productRegister = 0;
    UsbSimulator calculator(options(model));
    const auto pc = connect(calculator);
    uploadLoader(*pc);
    ASSERT_EQ(calculator.model().running, Running::Loader);

    const SystemInfo info = readSystemInfo(*pc);
    EXPECT_EQ(info.invokedBy, 3u);
    EXPECT_EQ(info.biosType, 0x5C07u);
    EXPECT_EQ(info.calcId, *model.loader.calcId);
    EXPECT_EQ(info.flashDevice, 0x5Cu);
    EXPECT_EQ(info.flashManufacturer, 0xC2u);
    EXPECT_EQ(info.processorVersion, 0x0A0D1B5Cu);
    EXPECT_EQ(info.productRegister, 0u);
}

TEST_F(LoaderOnTheLink, ErasedAndWrittenSectorHoldsTheDataAndNothingElseChanges)
{
    const CalculatorModel model = CalculatorModel::withMemories();
    UsbSimulator calculator(options(model));
    const auto pc = connect(calculator);
    uploadLoader(*pc);
    const Bytes data = pattern(SectorSize, 3);
    writeSector(*pc, 5, data);
    ASSERT_TRUE(command(*pc, sub::ExLcdContrast, commandData({160})));

    const CalculatorModel now = calculator.model();
    EXPECT_EQ(now.flash, withSector(model.flash, 5, data));
    // Only sector 5 may show one erase and one programming; every other sector shows none.
    for (std::size_t sector = 0; sector < FlashSize / SectorSize; ++sector) {
        const std::uint32_t expected = sector == 5 ? 1 : 0;
        EXPECT_EQ(now.erasesOf(sector), expected) << sector;
        EXPECT_EQ(now.programmingsOf(sector), expected) << sector;
    }
    EXPECT_EQ(now.contrast, 160u);
}

TEST_F(LoaderOnTheLink, RestartIntoTheBootCodeThenTheNextLoaderIsInvokedByIt)
{
    UsbSimulator calculator(options(CalculatorModel::withMemories()));
    auto pc = connect(calculator);
    uploadLoader(*pc);
    // Loaded from the OS, the loader reports 1 as its invoker.
    EXPECT_EQ(readSystemInfo(*pc).invokedBy, 1u) << "started from the OS";

    // Returns 0 because the loader sends no answer to this subtype, as the RestartsAndReboots
    // cases expect.
    EXPECT_EQ(pc->SendDataPacket(sub::ExBiosStartup, nullptr, 0, ptCommand, false, true), 0);
    pc->FStop(false);
    ASSERT_TRUE(eventually([&] { return calculator.model().running == Running::BootCode; }));

    // The recovery reconnects without a check; the upload's own check reaches the boot code.
    pc = connect(calculator, false);
    // The backup attempt must raise exactly this error dialog and return 0, since the boot code
    // serves no backup.
    window.sink().expectDialog(support::MsgKind::Error, support::mrOk, "Backup is supported by Link/receive-mode only!");
    EXPECT_EQ(pc->ReceiveFlash("fls0", dir.file("refused.fls"), 0), 0) << "the boot code serves no backup";
    uploadLoader(*pc);
    // A loader uploaded to the boot code reports 0 as its invoker, and there has been only one
    // restart in total.
    EXPECT_EQ(readSystemInfo(*pc).invokedBy, 0u) << "started from the boot code";
    EXPECT_EQ(calculator.restarts(), 1u);
}

TEST_F(LoaderOnTheLink, RebootBringsTheNewFlashToABackup)
{
    const CalculatorModel model = CalculatorModel::withMemories();
    UsbSimulator calculator(options(model));
    auto pc = connect(calculator);
    uploadLoader(*pc);
    const Bytes data = pattern(SectorSize, 9);
    // Writes sector 0x27, then reboots into the OS so a normal backup can read the result.
    writeSector(*pc, 0x27, data);
    EXPECT_EQ(pc->SendDataPacket(sub::ExReboot, nullptr, 0, ptCommand, false, true), 0);
    pc->FStop(false);
    ASSERT_TRUE(eventually([&] { return calculator.model().running == Running::Os; }));

    pc = connect(calculator);
    const std::string out = dir.file("after.fls");
    // The backup file must equal the original flash with only sector 0x27 replaced.
    EXPECT_NE(pc->ReceiveFlash("fls0", out, link::OptionIncludeStorageMemory), 0);
    const Bytes expected = withSector(model.flash, 0x27, data);
    EXPECT_TRUE(testkit::readFile(out) == std::string(expected.begin(), expected.end()));
}

TEST_F(LoaderOnTheLink, RestartOnTheSerialLineComesBackAt9600)
{
    CalculatorModel model = CalculatorModel::withMemories();
    model.loader.biosType = 5;  // a boot code that takes the serial cable
    SerialSimulator calculator(options(model));
    auto pc = std::make_unique<link::TFX9860sio>(channels::ckSerial, calculator.portPath(), clock);
    ASSERT_EQ(pc->FStart(true, 0), 0);
    // FStart has moved the serial line to 115200.
    ASSERT_EQ(calculator.lineSpeed(), 115200u);
    uploadLoader(*pc);
    EXPECT_EQ(pc->SendDataPacket(sub::ExBiosStartup, nullptr, 0, ptCommand, false, true), 0);
    ASSERT_TRUE(eventually([&] { return calculator.model().running == Running::BootCode; }));
    // The restarted boot code listens at 9600, and a new FStart brings the line back to 115200.
    EXPECT_EQ(calculator.lineSpeed(), 9600u);
    // The PC still talks at 115200 while it stops. The recovery waits before it
    // reconnects, long enough for the calculator to drop what it half read.
    pc->FStop(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    pc = std::make_unique<link::TFX9860sio>(channels::ckSerial, calculator.portPath(), clock);
    ASSERT_EQ(pc->FStart(true, 0), 0);
    EXPECT_EQ(calculator.lineSpeed(), 115200u);
    uploadLoader(*pc);
    EXPECT_EQ(readSystemInfo(*pc).invokedBy, 0u);
}

}  // namespace
}  // namespace qm::sim
