/*
 * Runs the `sim` command as a separate process and talks to it over USB through the link class.
 * The tests check that loader options reach the system-info record the loader sends back, and that
 * an erase followed by a reboot is written to the --save-flash file. They also check that --loader
 * starts the loader straight from the boot code, and that bad option values are refused. The
 * SimCommand helpers build on one another: numbers packs command arguments, command sends a packet
 * and requires an ack, and systemInfo uses command and then reads the data answer.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kit/cli_fixture.h"
#include "kit/scripted_sink.h"
#include "kit/sim_process.h"
#include "link/fx9860sio.h"
#include "link/loader_record.h"
#include "sim/loader.h"
#include "sim/memories.h"

namespace qm::cli {
namespace {

namespace sub = link::sub;
using link::Bytes;

using testkit::SimProcess;

class SimCommand : public testkit::CliFixture {
protected:
    // Shared by every ScriptedWindow and link object these tests create.
    support::ScaledClock clock{10};

    // Each value becomes four bytes, most significant first: 0xA0020000 gives A0 02 00 00.
    static Bytes numbers(std::initializer_list<std::uint32_t> values)
    {
        Bytes data;
        for (const std::uint32_t n : values)
            for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(n >> shift));
        return data;
    }
    // True only when the packet went out (nonzero return) and the next answer is an ack with
    // subtype sub::Ack; when sending fails, && skips reading an answer.
    static bool command(link::TFX9860sio& pc, std::string_view subtype, const Bytes& data = {})
    {
        return pc.SendDataPacket(subtype, data.data(), data.size(), link::ptCommand, false, true) != 0 &&
               pc.ExpectAnswer(link::packetHeader(link::ptAck, sub::Ack, false), false);
    }
    // The record as the loader sent it, unescaped.
    static Bytes systemInfo(link::TFX9860sio& pc)
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function and this
        // one returns the record.
        EXPECT_TRUE(command(pc, sub::ExSystemInfo));
        EXPECT_GT(pc.ReceiveAnswer(), 0);
        EXPECT_TRUE(pc.ExpectAnswer(link::packetHeader(link::ptData, sub::ExSystemInfo, true), false));
        return link::unescapeData(pc.Data.data(), pc.Data.size());
    }
};

TEST_F(SimCommand, LoaderSettingsReachTheRecordAndTheFlashIsSavedAfterTheReboot)
{
    const std::string saved = dir.file("saved.fls");
    // --flash-device, --flash-maker, --pvr and --prr are read as hex, with or without 0x, as the
    // expected values below show (49 is 0x49, 2c00 is 0x2C00); --calc-id takes 16 hex digits for
    // its 8 bytes.
    SimProcess sim({"sim", "--usb", "--invoked-by", "4", "--bios-type", "5", "--calc-id", "00115C2233445566",
                    "--flash-device", "49", "--flash-maker", "0x1", "--pvr", "0", "--prr", "2c00", "--save-flash",
                    saved},
                   env);
    // The simulator's first output line is the device path; empty means it printed nothing.
    const std::string device = sim.firstLine();
    ASSERT_FALSE(device.empty());

    // The same settings applied to a model in this process give the record that the simulator's
    // loader must send.
    sim::CalculatorModel expected = sim::CalculatorModel::withMemories();
    expected.loader.invokedBy = 4;
    expected.loader.biosType = 5;
    expected.loader.calcId = std::array<std::uint8_t, 8>{0x00, 0x11, 0x5C, 0x22, 0x33, 0x44, 0x55, 0x66};
    expected.loader.flashDevice = 0x49;
    expected.loader.flashManufacturer = 1;
    expected.loader.processorVersion = 0;
    expected.loader.productRegister = 0x2C00;
    expected.startLoader();
    {
        testkit::ScriptedWindow window{clock};
        link::TFX9860sio pc(channels::ckUsb, device, clock);
        ASSERT_EQ(pc.FStart(false, 0), 0);
        ASSERT_EQ(pc.FXUploadAndRun(std::string(link::MemFilePath), "0"), 0);
        EXPECT_EQ(systemInfo(pc), sim::systemInfoRecord(expected));
        // The erase at 0xA0020000 shows up at offset 0x20000 of the flash image, as checked below.
        ASSERT_TRUE(command(pc, sub::ExEraseSector, numbers({0xA0020000})));
        // The result is not checked; the saved file below shows whether the reboot took effect.
        pc.SendDataPacket(sub::ExReboot, nullptr, 0, link::ptCommand, false, true);
        pc.FStop(false);
    }
    // The inner block ends the link and the window before the file is examined.
    Bytes rewritten = expected.flash;
    std::fill_n(rewritten.begin() + 0x20000, sim::SectorSize, std::uint8_t{0xFF});
    const std::string wanted(rewritten.begin(), rewritten.end());
    // The simulator saves in its own process, so the file is polled every 20 ms for up to 5
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(std::filesystem::exists(saved) && testkit::readFile(saved) == wanted) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(testkit::readFile(saved) == wanted) << "written after the reboot, before the simulator ends";
    // Removing the file before stopping proves that the second check sees a fresh write made at
    // exit.
    std::filesystem::remove(saved);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(testkit::readFile(saved) == wanted) << "and again at the end";
}

TEST_F(SimCommand, StartsWithTheLoaderInTheBootCode)
{
    // With --loader no upload is needed, so the link starts with FStart(true, 0).
    SimProcess sim({"sim", "--usb", "--loader", "--invoked-by", "0"}, env);
    const std::string device = sim.firstLine();
    ASSERT_FALSE(device.empty());
    testkit::ScriptedWindow window{clock};
    link::TFX9860sio pc(channels::ckUsb, device, clock);
    ASSERT_EQ(pc.FStart(true, 0), 0);
    const Bytes record = systemInfo(pc);
    ASSERT_EQ(record.size(), sim::SystemInfoSize);
    // The first two bytes of the record, big-endian, hold the invoked-by value: 0 here.
    EXPECT_EQ(record[0] << 8 | record[1], 0) << "invoked by the boot code";
    pc.FStop(false);
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimCommand, BadLoaderSettingsAreRefusedByName)
{
    // Each value is malformed or out of range: not a number, 65536 beyond 16 bits, negative, a
    // calc-id that is too short, too long or not hex, a bare 0x, an embedded space, or empty.
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        {"--invoked-by", "one"},     {"--invoked-by", "65536"},          {"--bios-type", "-1"},
        {"--calc-id", "0011223344"}, {"--calc-id", "001122334455667G"}, {"--calc-id", "001122334455667788"},
        {"--flash-device", "123456789"}, {"--flash-maker", "zz"},          {"--pvr", "0x"},
        {"--prr", "10 00"},          {"--pvr", ""},
    };
    for (const auto& c : cases) {
        // Exit code 2, the option and the value both named on stderr, and nothing on stdout.
        const auto result = run({"sim", "--usb", c.option, c.value});
        EXPECT_EQ(result.exitCode, 2) << c.option << " " << c.value;
        EXPECT_NE(result.err.find(c.option), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.value), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "no simulator was started";
    }
}

}  // namespace
}  // namespace qm::cli
