/*
 * Tests the calculator side of memory backups and program uploads at three depths. First, packets
 * go straight to a VirtualCalculator and its Reply is checked. Next, a TFX9860sio link talks to
 * the USB and serial simulators. Last come the loading of memory image files and the sim command
 * line. Packets are built with the link helpers and parsed back one byte at a time, so headers,
 * block numbers and escaped data are checked as they travel. A backup runs request,
 * acknowledgement, roleswap, the calculator's command, one data block per acknowledgement and a
 * closing roleswap, while an upload keeps its program only once every block has arrived in order.
 */
#include "sim/transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/run_program.h"
#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "maintenance/image_check.h"
#include "pc_side.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"

namespace qm::sim {
namespace {

using link::ptAck;
using link::ptCommand;
using link::ptData;
using link::ptNak;
using link::ptRoleswap;
using pc::packetOf;

// This is the header of a plain acknowledgement with subtype "00". It is compared both with parsed
// replies and with the headers the simulators record as received.
const std::string AckHeader = link::packetHeader(ptAck, "00", false);

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// There is no bounds check, so from + count must not exceed bytes.size().
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Every byte value, the escaped ones among them, over several blocks.
Bytes pattern(std::size_t size, std::uint8_t salt)
{
    Bytes out(size);
    // i * 7 + salt wraps modulo 256, and because 7 is odd, any 256 consecutive bytes hold each
    // byte value exactly once. For example, salt 3 gives 3, 10, 17, and so on.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + salt);
    return out;
}

link::Packet parsed(const Bytes& bytes)
{
    // The reader gets one byte at a time, and the first complete packet is returned. Bytes that
    // never finish a packet throw, which fails the calling test.
    link::PacketReader reader;
    for (const auto b : bytes)
        if (auto p = reader.push(b)) return *p;
    throw std::logic_error("not a whole packet");
}

Bytes memoryRequest(std::string_view subtype, const std::string& device)
{
    // Only the fifth string field carries the device name. The others are empty and the numbers
    // are zero, which is why the calculator's command is later checked at strings[4].
    const std::string block = link::commandFieldBlock(0, 0, 0, {"", "", "", "", device, ""});
    return link::buildPacket(ptCommand, subtype, reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
}

Bytes uploadRequest(std::string_view fields)
{
    return link::buildPacket(ptCommand, link::sub::Upload, reinterpret_cast<const std::uint8_t*>(fields.data()),
                             fields.size(), true);
}

Bytes uploadBlock(std::string_view numbers, const Bytes& bytes, std::string_view subtype = link::sub::Upload)
{
    // The block numbers stay as plain text and only the data bytes are escaped, matching the split
    // the calculator's blocks are checked against.
    Bytes part = bytesOf(numbers);
    const Bytes escaped = link::escapeData(bytes.data(), bytes.size());
    part.insert(part.end(), escaped.begin(), escaped.end());
    return link::buildPacket(ptData, subtype, part.data(), part.size());
}

struct Memory {
    const char* name;
    std::string_view request;  // the PC's subtype
    std::string_view answer;   // the calculator's
    // This pointer to member lets one loop serve both memories, with model.*memory selecting flash
    // or ram.
    Bytes CalculatorModel::*memory;
};
const Memory memories[] = {
    {"flash", link::sub::FlashRequest, "50", &CalculatorModel::flash},
    {"RAM", link::sub::RamRequest, "30", &CalculatorModel::ram},
};

// --- The calculator alone ------------------------------------------------------------

TEST(MemoryTransfer, CommandAndBlocksDescribeTheMemory)
{
    for (const Memory& m : memories) {
        CalculatorModel model = CalculatorModel::standard();
        model.*m.memory = pattern(600, 3);
        VirtualCalculator calculator(model);
        // say parses the packet, has the calculator answer it and parses the reply, so the
        // calculator's state carries across calls.
        const auto say = [&](const Bytes& packet) { return parsed(calculator.answer(parsed(packet)).packet); };

        // The request is acknowledged. The roleswap then makes the calculator active, and it
        // answers with its own command, whose file size matches the memory.
        EXPECT_EQ(say(memoryRequest(m.request, "fls0")).header(), AckHeader) << m.name;
        const link::Packet command = say(packetOf(ptRoleswap, "00"));
        EXPECT_EQ(command.header(), link::packetHeader(ptCommand, m.answer, true)) << m.name;
        const auto fields = parseCommandFields(command.data);
        ASSERT_TRUE(fields) << m.name;
        EXPECT_EQ(fields->fileSize, 600u) << m.name;
        EXPECT_EQ(fields->strings[4], "fls0") << m.name;

        // The 600 pattern bytes go out in 256-byte blocks: 256 + 256 + 88.
        const std::size_t sizes[] = {256, 256, 88};
        std::size_t at = 0;
        for (std::size_t n = 1; n <= 3; ++n) {
            const link::Packet block = say(packetOf(ptAck, "00"));
            EXPECT_EQ(block.header(), link::packetHeader(ptData, m.answer, true)) << m.name << n;
            EXPECT_TRUE(block.checksumOk) << m.name << n;
            ASSERT_GE(block.data.size(), 8u);
            // The first eight characters are four hex digits giving the total number of blocks,
            // followed by four giving this block's number, for example "00030002".
            EXPECT_EQ(text(slice(block.data, 0, 8)), "0003000" + std::to_string(n)) << m.name;
            const Bytes expected = link::escapeData((model.*m.memory).data() + at, sizes[n - 1]);
            EXPECT_EQ(slice(block.data, 8, block.data.size() - 8), expected) << m.name << n;
            at += sizes[n - 1];
        }
        // After the last block, an acknowledgement is answered with a roleswap that hands the
        // active role back to the PC.
        EXPECT_EQ(say(packetOf(ptAck, "00")).header(), link::packetHeader(ptRoleswap, "00", false)) << m.name;
        EXPECT_FALSE(calculator.active()) << m.name << ": passive again";
        EXPECT_EQ(say(packetOf(ptRoleswap, "00")).header(), link::packetHeader(ptRoleswap, "00", false))
            << m.name << ": nothing left to send";
    }
}

TEST(MemoryTransfer, OnlyAnAcknowledgementMovesOn)
{
    CalculatorModel model = CalculatorModel::standard();
    model.ram = pattern(300, 1);
    VirtualCalculator calculator(model);
    calculator.answer(parsed(memoryRequest(link::sub::RamRequest, "fls0")));
    calculator.answer(parsed(packetOf(ptRoleswap, "00")));
    // A NAK is answered with the same NAK, and an unrelated command is answered with NAK "00".
    // Neither of them advances the transfer.
    EXPECT_EQ(calculator.answer(parsed(packetOf(ptNak, "00"))).packet, packetOf(ptNak, "00"));
    EXPECT_EQ(calculator.answer(parsed(packetOf(ptCommand, "01"))).packet, packetOf(ptNak, "00"));
    const link::Packet block = parsed(calculator.answer(parsed(packetOf(ptAck, "00"))).packet);
    // 300 bytes make two blocks, so the block numbers read "0002" then "0001".
    EXPECT_EQ(text(block.data).substr(0, 8), "00020001") << "the first block still comes first";
}

TEST(MemoryTransfer, RequestsThatCannotBeServedAreRefused)
{
    const Bytes nak04 = packetOf(ptNak, "04");
    const struct {
        const char* what;
        Bytes request;
        bool withMemories;
        Bytes answer;
    } cases[] = {
        {"flash of another device", memoryRequest(link::sub::FlashRequest, "crd0"), true, nak04},
        {"RAM of another device", memoryRequest(link::sub::RamRequest, "FLS0"), true, nak04},
        {"flash of a calculator without one", memoryRequest(link::sub::FlashRequest, "fls0"), false, nak04},
        {"RAM of a calculator without one", memoryRequest(link::sub::RamRequest, "fls0"), false, nak04},
        {"request without fields", packetOf(ptCommand, "4F"), true, packetOf(ptNak, "00")},
    };
    for (const auto& c : cases) {
        CalculatorModel model = CalculatorModel::standard();
        if (c.withMemories) {
            model.flash = pattern(512, 0);
            model.ram = pattern(512, 0);
        }
        VirtualCalculator calculator(model);
        EXPECT_EQ(calculator.answer(parsed(c.request)).packet, c.answer) << c.what;
        // Once a request is refused, the calculator has nothing queued, so a roleswap only returns
        // a roleswap.
        EXPECT_EQ(calculator.answer(parsed(packetOf(ptRoleswap, "00"))).packet, packetOf(ptRoleswap, "00"))
            << c.what << ": nothing to send after a refusal";
    }
}

TEST(Upload, RequestIsCheckedBeforeTheBlocks)
{
    const struct {
        const char* what;
        std::string fields;
        std::string answer;
    } cases[] = {
        {"whole request", "00000101" "88030000" "88030000", "00"},
        {"largest program", "00080000" "88030000" "88030000", "00"},
        {"empty program", "00000000" "88030000" "88030000", "x"},
        {"larger than the RAM", "00080001" "88030000" "88030000", "05"},
        {"not hexadecimal", "0000010G" "88030000" "88030000", "x"},
        {"field missing", "00000101" "88030000", "x"},
    };
    for (const auto& c : cases) {
        VirtualCalculator calculator(CalculatorModel::standard());
        const Bytes answer = calculator.answer(parsed(uploadRequest(c.fields))).packet;
        const bool accepted = c.answer == "00";
        EXPECT_EQ(answer, accepted ? packetOf(ptAck, "00") : packetOf(ptNak, c.answer == "x" ? "00" : c.answer))
            << c.what;
        EXPECT_EQ(calculator.receiving(), accepted) << c.what;
    }
}

TEST(Upload, BlocksMustComeWholeAndInOrder)
{
    CalculatorModel model = CalculatorModel::standard();
    model.uploadedProgram = bytesOf("before");
    VirtualCalculator calculator(model);
    const Bytes program = pattern(300, 9);
    const Bytes first = slice(program, 0, 256), second = slice(program, 256, 44);
    const auto say = [&](const Bytes& packet) { return calculator.answer(parsed(packet)); };
    const Bytes ack = packetOf(ptAck, "00"), nak = packetOf(ptNak, "00");

    // 0x12C is 300, the length of the program, so two blocks of 256 + 44 are expected.
    ASSERT_EQ(say(uploadRequest("0000012C" "88024000" "8802ABCD")).packet, ack);
    const struct {
        const char* what;
        Bytes packet;
    } wrong[] = {
        {"second block first", uploadBlock("00020002", second)},
        {"another total", uploadBlock("00030001", first)},
        {"short block", uploadBlock("00020001", slice(program, 0, 255))},
        {"long block", uploadBlock("00020001", pattern(257, 9))},
        {"numbers not hexadecimal", uploadBlock("0002000Z", first)},
        {"no numbers", link::buildPacket(ptData, link::sub::Upload, first.data(), 4)},
        {"another subtype", uploadBlock("00020001", first, "50")},
        {"acknowledgement", packetOf(ptAck, "01")},
    };
    // Each wrong packet is refused without closing the upload, so the correct first block can
    // still follow.
    for (const auto& w : wrong) {
        EXPECT_EQ(say(w.packet).packet, nak) << w.what;
        EXPECT_TRUE(calculator.receiving()) << w.what << ": the upload waits for the right block";
    }
    EXPECT_EQ(say(uploadBlock("00020001", first)).packet, ack);
    // Repeating block 1 is refused because the calculator now expects block 2.
    EXPECT_EQ(say(uploadBlock("00020001", first)).packet, nak) << "a block twice";
    EXPECT_EQ(calculator.model().uploadedProgram, bytesOf("before")) << "kept only once it is whole";
    const Reply last = say(uploadBlock("00020002", second));
    EXPECT_EQ(last.packet, ack);
    // The note on the reply to the last block reports the start address in hex.
    EXPECT_EQ(last.note, "started at 8802ABCD");
    EXPECT_FALSE(calculator.receiving());
    EXPECT_EQ(calculator.model().uploadedProgram, program);
    EXPECT_EQ(calculator.model().uploadLoadAddress, 0x88024000u);
    EXPECT_EQ(calculator.model().uploadStartAddress, 0x8802ABCDu);
    // The upload closed with its last block, so another block finds nothing open.
    EXPECT_EQ(say(uploadBlock("00020002", second)).packet, nak) << "no upload open any more";
}

TEST(Upload, AnotherPacketAbandonsIt)
{
    const struct {
        const char* what;
        Bytes packet;
        std::string answer;  // header
    } cases[] = {
        {"termination", packetOf(link::ptTerminate, "00"), AckHeader},
        {"new session", packetOf(link::ptCheck, "00"), AckHeader},
        {"another command", packetOf(ptCommand, "01"), link::packetHeader(ptAck, "02", true)},
    };
    for (const auto& c : cases) {
        VirtualCalculator calculator(CalculatorModel::standard());
        calculator.answer(parsed(uploadRequest("00000010" "88030000" "88030000")));
        // Any of these packets is answered as it would be without an upload; the command's
        // acknowledgement carries subtype "02". The open upload is dropped, so a block afterwards
        // gets NAK "00".
        EXPECT_EQ(parsed(calculator.answer(parsed(c.packet)).packet).header(), c.answer) << c.what << ": served as usual";
        EXPECT_FALSE(calculator.receiving()) << c.what;
        EXPECT_EQ(calculator.answer(parsed(uploadBlock("00010001", pattern(16, 0)))).packet, packetOf(ptNak, "00"))
            << c.what;
    }
}

TEST(Upload, OverwriteQuestion)
{
    const struct {
        const char* what;
        Bytes reply;
        Bytes answer;
        bool receiving;
    } cases[] = {
        {"yes", packetOf(ptAck, "01"), packetOf(ptAck, "00"), true},
        {"no", packetOf(ptNak, "03"), packetOf(ptAck, "00"), false},
        {"a block instead of an answer", uploadBlock("00010001", pattern(16, 0)), packetOf(ptNak, "00"), true},
    };
    for (const auto& c : cases) {
        CalculatorModel model = CalculatorModel::standard();
        model.askOverwrite = true;
        VirtualCalculator calculator(model);
        // With askOverwrite set, the request is answered by NAK "02". The calculator's next state
        // then depends on the PC's reply.
        EXPECT_EQ(calculator.answer(parsed(uploadRequest("00000010" "88030000" "88030000"))).packet,
                  packetOf(ptNak, "02"))
            << c.what;
        // ACK "01" accepts and opens the upload. NAK "03" is acknowledged but leaves nothing to
        // receive. A block sent in place of an answer is refused, and receiving stays true.
        EXPECT_EQ(calculator.answer(parsed(c.reply)).packet, c.answer) << c.what;
        EXPECT_EQ(calculator.receiving(), c.receiving) << c.what;
    }
}

// --- Through the link object and a real cable -----------------------------------------

class Transfers : public ::testing::Test {
protected:
    testkit::TempDir dir;
    // The 5-second timeouts take half a second; answers still come at once.
    support::ScaledClock clock{10};
    std::mutex logMutex;
    // logLines is filled by the simulator's log callback and read by logged(), so both take
    // logMutex.
    std::vector<std::string> logLines;

    SimulatorOptions options(CalculatorModel model, const char* faults = "")
    {
        SimulatorOptions o;
        o.usbFolder = dir.path().string();
        o.model = std::move(model);
        o.faults = FaultSettings::parse(faults);
        o.log = [this](const std::string& line) {
            const std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        return o;
    }
    bool logged(std::string_view line)
    {
        const std::lock_guard lock(logMutex);
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
    // A link to the calculator at device (its pty or its socket).
    std::unique_ptr<link::TFX9860sio> started(int kind, const std::string& device)
    {
        // The link uses the scaled clock, so its timeouts shrink with the simulator's. FStart must
        // report 0 for the test to go on.
        auto pc = std::make_unique<link::TFX9860sio>(kind, device, clock);
        EXPECT_EQ(pc->FStart(false, 0), 0);
        return pc;
    }
    static std::vector<std::string> since(const std::vector<std::string>& all, std::size_t from)
    {
        // from must not exceed all.size(); it is a count of headers taken before a step.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
};

TEST_F(Transfers, BackupsOverUsbGetTheMemoriesAndTheFlashPassesTheImageCheck)
{
    UsbSimulator calculator(options(CalculatorModel::withMemories()));
    const auto pc = started(channels::ckUsb, calculator.devicePath());
    const CalculatorModel model = calculator.model();
    const struct {
        const char* name;
        std::uint16_t options;  // 0xFFFF: the RAM
        std::uint32_t size;
    } cases[] = {
        {"flash", 0, link::FlashImageSize},
        {"flash with storage memory", link::OptionIncludeStorageMemory, link::FlashImageSizeWithStorage},
        {"RAM", 0xFFFF, link::RamImageSize},
    };
    // One session: after each termination the calculator serves the next request.
    for (const auto& c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".bin");
        // All three cases run in one session, so only the headers received after this count belong
        // to the current case.
        const std::size_t before = calculator.headersReceived().size();
        const bool ram = c.options == 0xFFFF;
        const int result = ram ? pc->ReceiveRAM("fls0", out) : pc->ReceiveFlash("fls0", out, c.options);
        EXPECT_NE(result, 0) << c.name;
        const std::string file = testkit::readFile(out);
        ASSERT_EQ(file.size(), c.size) << c.name;
        EXPECT_TRUE(file == text(slice(ram ? model.ram : model.flash, 0, c.size))) << c.name;

        const auto headers = since(calculator.headersReceived(), before);
        ASSERT_GE(headers.size(), 3u) << c.name;
        // The request's subtype tells the memories apart, "2F" for the RAM and "4F" for the flash,
        // and the roleswap follows it directly.
        EXPECT_EQ(headers.front(), link::packetHeader(ptCommand, ram ? "2F" : "4F", true)) << c.name;
        EXPECT_EQ(headers[1], link::packetHeader(ptRoleswap, "00", false)) << c.name;
        EXPECT_EQ(headers.back(), link::packetHeader(link::ptTerminate, "00", false)) << c.name;
        EXPECT_EQ(std::count(headers.begin(), headers.end(), AckHeader), static_cast<std::ptrdiff_t>(c.size / 256))
            << c.name << ": one acknowledgement per block, the last block answered by the termination";

        if (!ram) {
            std::int32_t biosType = 0;
            std::string info;
            // The received flash image has to pass the same image check as a flash file.
            EXPECT_EQ(maintenance::FXCheckImage(out, 0, nullptr, nullptr, biosType, info, nullptr, false, false),
                      maintenance::CheckOK)
                << c.name << ": " << info;
        }
    }
}

TEST_F(Transfers, AMemorySmallerThanAskedForEndsWithTheRoleswap)
{
    CalculatorModel model = CalculatorModel::standard();
    model.flash = pattern(1000, 5);
    model.ram = pattern(300, 6);
    // 1000 bytes make four blocks (3 × 256 + 232). The PC's acknowledgement of the last block is
    // answered by the calculator's roleswap, so no termination appears among the received headers.
    const std::vector<std::string> expected = {
        link::packetHeader(ptCommand, "4F", true), link::packetHeader(ptRoleswap, "00", false),
        AckHeader, AckHeader, AckHeader, AckHeader, AckHeader,  // the command and four blocks
    };
    // The same exchange is run over USB first and then over the serial line, with a new simulator
    // and link for each.
    for (const bool serial : {false, true}) {
        std::unique_ptr<Simulator> calculator;
        std::unique_ptr<link::TFX9860sio> pc;
        if (serial) {
            auto line = std::make_unique<SerialSimulator>(options(model));
            pc = started(channels::ckSerial, line->portPath());
            calculator = std::move(line);
        } else {
            auto usb = std::make_unique<UsbSimulator>(options(model));
            pc = started(channels::ckUsb, usb->devicePath());
            calculator = std::move(usb);
        }
        const std::size_t before = calculator->headersReceived().size();
        const std::string out = dir.file(serial ? "serial.fls" : "usb.fls");
        EXPECT_NE(pc->ReceiveFlash("fls0", out, 0), 0) << serial;
        EXPECT_EQ(testkit::readFile(out), text(model.flash)) << serial;
        EXPECT_EQ(since(calculator->headersReceived(), before), expected) << serial;

        // The PC is active again and may ask for more.
        const std::string ram = dir.file(serial ? "serial.ram" : "usb.ram");
        EXPECT_NE(pc->ReceiveRAM("fls0", ram), 0) << serial;
        EXPECT_EQ(testkit::readFile(ram), text(model.ram)) << serial;
        // Stopping the link before the next iteration frees the transport before another simulator
        // starts.
        pc->FStop(false);
    }
}

TEST_F(Transfers, LineFaultsHitTransfersToo)
{
    const CalculatorModel model = CalculatorModel::withMemories();
    // The PC asks for a resend with a NAK of subtype "01". Each case counts how often it did so.
    const std::string resendRequest = link::packetHeader(ptNak, "01", false);
    const struct {
        const char* faults;
        bool completes;
        std::size_t blocks;  // that reach the file
        std::size_t resendRequests;
    } cases[] = {
        // 6 + 6 bytes of acknowledgements, 38 of the calculator's command, then
        // block 1 with its data from byte 66.
        {"flip@70", true, 2048, 1},
        // The check, the request and the roleswap, then one acknowledgement per block.
        {"cut-after=203", false, 200, 0},
    };
    for (const auto& c : cases) {
        UsbSimulator calculator(options(model, c.faults));
        const auto pc = started(channels::ckUsb, calculator.devicePath());
        const std::string out = dir.file(std::string(c.faults) + ".ram");
        const int result = pc->ReceiveRAM("fls0", out);
        EXPECT_EQ(result != 0, c.completes) << c.faults;
        // Only whole blocks that arrived reach the file, so it must equal that many leading bytes
        // of the RAM.
        EXPECT_TRUE(testkit::readFile(out) == text(slice(model.ram, 0, c.blocks * 256))) << c.faults;
        const auto headers = calculator.headersReceived();
        EXPECT_EQ(static_cast<std::size_t>(std::count(headers.begin(), headers.end(), resendRequest)),
                  c.resendRequests)
            << c.faults;
    }
}

TEST_F(Transfers, UploadIsKeptWithItsAddresses)
{
    Bytes program = pattern(700, 2);
    // The load and start addresses are written big-endian at offsets 36 and 40 of the file, and
    // the calculator must report them as 0x88024000 and 0x88024110.
    const Bytes load = {0x88, 0x02, 0x40, 0x00}, start = {0x88, 0x02, 0x41, 0x10};
    std::copy(load.begin(), load.end(), program.begin() + 36);
    std::copy(start.begin(), start.end(), program.begin() + 40);
    const std::string path = dir.write("program.bin", text(program));
    Bytes expected = program;
    std::fill_n(expected.begin() + 32, 4, std::uint8_t{0xFF});  // the PC's value for bytes 32..35 when it is given none

    const std::string overwriteYes = link::packetHeader(ptAck, "01", false);
    for (const bool ask : {false, true}) {
        // The window object is scoped to one iteration, so a dialog in either round fails that
        // round.
        const testkit::ScriptedWindow window{clock};  // fails the test on any dialog
        CalculatorModel model = CalculatorModel::standard();
        model.askOverwrite = ask;
        UsbSimulator calculator(options(model));
        const auto pc = started(channels::ckUsb, calculator.devicePath());
        EXPECT_EQ(pc->FXUploadAndRun(path, ""), 0) << ask;

        const CalculatorModel now = calculator.model();
        EXPECT_EQ(now.uploadedProgram, expected) << ask;
        EXPECT_EQ(now.uploadLoadAddress, 0x88024000u) << ask;
        EXPECT_EQ(now.uploadStartAddress, 0x88024110u) << ask;
        EXPECT_TRUE(logged("started at 88024110")) << ask;
        const auto headers = calculator.headersReceived();
        // The overwrite "yes" is sent exactly once when the calculator asks and never otherwise.
        EXPECT_EQ(std::count(headers.begin(), headers.end(), overwriteYes), ask ? 1 : 0) << ask;
        const std::lock_guard lock(logMutex);
        // The log is cleared so the second round cannot pass logged() on the first round's line.
        logLines.clear();
    }
}

// --- Memory files ---------------------------------------------------------------------

TEST(MemoryFiles, ArePaddedToTheirMemory)
{
    testkit::TempDir dir;
    const struct {
        bool flash;
        std::size_t size;
        bool usable;
    } cases[] = {
        {true, 0x200000, true}, {true, 0x270000, true}, {true, 0x400000, true}, {true, 0x26FFFF, false},
        {true, 0x400001, false}, {true, 0, false},      {false, 1, true},       {false, 0x80000, true},
        {false, 0x7FFFF, true}, {false, 0x80001, false}, {false, 0, false},
    };
    for (const auto& c : cases) {
        const std::string label = (c.flash ? "flash " : "RAM ") + std::to_string(c.size);
        const Bytes content = pattern(c.size, 4);
        const std::string path = dir.write(label, text(content));
        try {
            const Bytes memory = c.flash ? flashFromFile(path) : ramFromFile(path);
            EXPECT_TRUE(c.usable) << label;
            ASSERT_EQ(memory.size(), c.flash ? FlashSize : RamSize) << label;
            EXPECT_TRUE(std::equal(content.begin(), content.end(), memory.begin())) << label;
            // A file shorter than its memory is padded, with 0xFF for the flash and 0x00 for the
            // RAM.
            const std::uint8_t fill = c.flash ? 0xFF : 0x00;
            EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(c.size), memory.end(),
                                    [&](std::uint8_t b) { return b == fill; }))
                << label;
        } catch (const MemoryFileError& e) {
            EXPECT_FALSE(c.usable) << label << ": " << e.what();
            // The refusal message must name the file and contain "must have".
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("must have"), std::string::npos) << e.what();
        }
    }
    // A path that does not exist and a path that is a folder are both refused by both loaders.
    for (const std::string& path : {dir.file("missing"), dir.path().string()}) {
        EXPECT_THROW(flashFromFile(path), MemoryFileError) << path;
        EXPECT_THROW(ramFromFile(path), MemoryFileError) << path;
    }
}

TEST(MemoryFiles, TheSimCommandRefusesOnesItCannotUse)
{
    testkit::TempDir dir;
    const std::string small = dir.write("small.fls", "0123456789");
    // Home, config, runtime folder and registry all point into the temporary folder, and two
    // variables are emptied, so the program reads no settings from outside the test.
    const std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                                    {"XDG_CONFIG_HOME", dir.file("config")},
                                                    {"XDG_RUNTIME_DIR", dir.path().string()},
                                                    {"QUILLMARK_REGISTRY", dir.file("registry.ini")},
                                                    {"APPDATA", ""},
                                                    {"quillmark_PARAMETER", ""}};
    const struct {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        {{"sim", "--usb", "--flash", small}, small},
        {{"sim", "--usb", "--ram", dir.file("missing.ram")}, dir.file("missing.ram")},
    };
    for (const auto& c : cases) {
        const auto run = testkit::runProgram(testkit::cliPath(), c.args, env, dir.path().string());
        // An unusable memory file makes the command exit with 2 and name the file on stderr before
        // any simulator starts.
        EXPECT_EQ(run.exitCode, 2) << c.names;
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no simulator was started";
    }
}

TEST(GeneratedMemories, PassTheImageCheckAndHavePlentyToEscape)
{
    testkit::TempDir dir;
    const CalculatorModel model = CalculatorModel::withMemories();
    // Generated memories must be exactly the full flash and RAM sizes that the file loaders pad
    // to.
    ASSERT_EQ(model.flash.size(), FlashSize);
    ASSERT_EQ(model.ram.size(), RamSize);
    const std::string path = dir.write("generated.fls", text(model.flash));
    std::int32_t biosType = 0;
    std::string info;
    EXPECT_EQ(maintenance::FXCheckImage(path, 0, nullptr, nullptr, biosType, info, nullptr, false, false),
              maintenance::CheckOK)
        << info;
    // The image check must find the generated OS version, and the simulated device must report the
    // same version.
    EXPECT_NE(info.find("OSVERSION=" + std::string(GeneratedOsVersion)), std::string::npos) << info;
    EXPECT_EQ(model.deviceInfo[diOsCodeVersion], GeneratedOsVersion) << "the device tells the flash's version";
    // Each of these three byte values must make up more than a sixteenth of the generated RAM.
    for (const std::uint8_t special : {std::uint8_t{0x00}, std::uint8_t{0x5C}, std::uint8_t{0xFF}})
        EXPECT_GT(std::count(model.ram.begin(), model.ram.end(), special), static_cast<long>(RamSize / 16))
            << int{special};
}

}  // namespace
}  // namespace qm::sim
