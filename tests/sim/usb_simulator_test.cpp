/*
 * Tests the USB simulator through the PC's real USB channel. Each openDevice builds a TUSB from
 * the standard USB template, which must find the simulator's device under the runtime directory
 * and connect to it. The tests cover discovery, the device information record, and resend
 * requests. They also cover byte-position faults, cut and refused connections, one connection at a
 * time, a fresh session per connection, and dropping a half-sent packet. expectedDeviceInfo
 * rebuilds the exact answer from a model, so comparisons are byte for byte.
 */
#include "sim/usb_simulator.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "channels/channel_settings.h"
#include "channels/usb_channel.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "pc_side.h"
#include "sim/simulator_core.h"

namespace qm::sim {
namespace {

using channels::TUSB;
using link::ptAck;
using link::ptCheck;
using link::ptCommand;
using link::ptNak;
using namespace pc;

// Wraps the model's record in an ACK packet of subtype "02", the framing the simulator's answer to
// command "01" is expected to have.
Bytes expectedDeviceInfo(const CalculatorModel& model)
{
    const Bytes record = deviceInfoRecord(model);
    return link::buildPacket(ptAck, "02", record.data(), record.size());
}

class UsbSim : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};

    // Sets a one-second read timeout. The unique_ptr lets a test end the device's lifetime by
    // closing a block, as several tests do before reopening.
    static std::unique_ptr<TUSB> openDevice()
    {
        auto usb = std::make_unique<TUSB>(channels::UsbTemplate);
        usb->setReadTimeoutMs(1000);
        return usb;
    }
};

// The device file sits in quillmark-usb under the runtime directory and must vanish with the
// simulator. symlink_status catches even a leftover link.
TEST_F(UsbSim, TheVendorSearchFindsAndOpensIt)
{
    std::string path;
    {
        UsbSimulator sim;
        path = sim.devicePath();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path() / "quillmark-usb");
        const auto usb = openDevice();
        EXPECT_EQ(usb->devicePath(), path);
        ASSERT_TRUE(usb->isOpen());
        EXPECT_EQ(ask(*usb, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
        EXPECT_TRUE(sim.connected());
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "the socket file is left behind";
}

// Only three fields are configured. diProcessor is checked too, so the model's default value must
// also survive the record.
TEST_F(UsbSim, DeviceInformationHasTheConfiguredFields)
{
    SimulatorOptions options;
    options.model.deviceInfo[diHardware] = "Gy36Q000";
    options.model.deviceInfo[diOsCodeVersion] = "03.10.0007";
    options.model.deviceInfo[diUserName] = "Classroom 4";
    UsbSimulator sim(options);
    const auto usb = openDevice();
    const Heard heard = ask(*usb, packetOf(ptCommand, "01"));
    ASSERT_TRUE(heard.packet);
    EXPECT_TRUE(heard.packet->checksumOk);
    ASSERT_EQ(heard.packet->data.size(), link::DeviceInfoSize);
    for (const DeviceInfoIndex i : {diHardware, diOsCodeVersion, diUserName, diProcessor})
        EXPECT_EQ(link::deviceInfoFieldText(heard.packet->data.data(), link::DeviceInfoFields[i]),
                  options.model.deviceInfo[i]);
}

// A resend request, NAK "01", must reproduce the previous answer byte for byte.
TEST_F(UsbSim, ResendsOnTheResendRequest)
{
    UsbSimulator sim;
    const auto usb = openDevice();
    const Heard first = ask(*usb, packetOf(ptCommand, "01"));
    ASSERT_EQ(first.raw, expectedDeviceInfo(sim.model()));
    EXPECT_EQ(ask(*usb, packetOf(ptNak, "01")).raw, first.raw);
}

// Positions count over everything sent: the check's answer takes 0..5, the
// device information 6 on.
TEST_F(UsbSim, ByteFaultsChangeExactlyTheirBytes)
{
    // clean is the whole fault-free stream: the check's ACK followed by the device information
    // packet. Fault positions index into it.
    Bytes clean = packetOf(ptAck, "00");
    const Bytes info = expectedDeviceInfo(CalculatorModel::standard());
    clean.insert(clean.end(), info.begin(), info.end());
    // A flipped position must differ in exactly one bit. A dropped one disappears, shifting later
    // bytes left. Example: drop@5,drop@6 removes the last byte of the first answer and the first
    // byte of the second, so expected is two bytes shorter than clean.
    const struct {
        const char* faults;
        std::set<std::size_t> flipped;
        std::set<std::size_t> dropped;
    } cases[] = {
        {"flip@26", {26}, {}},
        {"flip@0,flip@179", {0, 179}, {}},
        {"drop@2", {}, {2}},
        {"drop@5,drop@6", {}, {5, 6}},
    };
    // A fresh simulator per case restarts the position count at zero. Both requests are read in
    // turn, so got holds the two answers in order.
    for (const auto& c : cases) {
        UsbSimulator sim(withFaults(c.faults));
        const auto usb = openDevice();
        ASSERT_TRUE(sendBytes(*usb, packetOf(ptCheck, "00")));
        Bytes got = readFor(*usb, 100);
        ASSERT_TRUE(sendBytes(*usb, packetOf(ptCommand, "01")));
        const Bytes rest = readFor(*usb, 100);
        got.insert(got.end(), rest.begin(), rest.end());

        Bytes expected;
        for (std::size_t i = 0; i < clean.size(); ++i)
            if (!c.dropped.contains(i)) expected.push_back(clean[i]);
        ASSERT_EQ(got.size(), expected.size()) << c.faults;
        // XOR then popcount counts the differing bits. Because expected already lacks the dropped
        // bytes, index i in got lines up with index i in expected.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(std::popcount(static_cast<unsigned>(got[i] ^ expected[i])), c.flipped.contains(i) ? 1 : 0)
                << c.faults << " byte " << i;
    }
}

// The test expects the whole ACK no sooner than 300 ms after the send, yet with its bytes
// unchanged; only timing moves.
TEST_F(UsbSim, DelayPausesBeforeItsByte)
{
    UsbSimulator sim(withFaults("delay@3:300"));
    const auto usb = openDevice();
    const auto start = SteadyClock::now();
    ASSERT_TRUE(sendBytes(*usb, packetOf(ptCheck, "00")));
    const Heard heard = readPacket(*usb, 1500);
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(heard.raw, packetOf(ptAck, "00"));
}

// After one answered packet the simulator drops the connection, so a later write returns 0. The
// device path stays and matches, but opening fails until accepting is switched back on, after
// which a new connection is answered normally.
TEST_F(UsbSim, CutAfterEndsTheConnectionAndTheDevice)
{
    UsbSimulator sim(withFaults("cut-after=1"));
    {
        const auto usb = openDevice();
        EXPECT_EQ(ask(*usb, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
        ASSERT_TRUE(eventually([&] { return !sim.connected(); }));
        const Bytes check = packetOf(ptCheck, "01");
        EXPECT_EQ(usb->WriteBlock(check.data(), static_cast<int>(check.size())), 0) << "the connection is still there";
    }
    const auto again = openDevice();
    EXPECT_EQ(again->devicePath(), sim.devicePath());
    EXPECT_FALSE(again->isOpen());

    sim.setAcceptingConnections(true);  // plugged back in
    const auto plugged = openDevice();
    ASSERT_TRUE(plugged->isOpen());
    EXPECT_EQ(ask(*plugged, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
}

// With accepting off, discovery still finds the device at the simulator's path, but the open
// fails. Turning it on lets the next open succeed.
TEST_F(UsbSim, NotAcceptingLeavesTheDevicePresentButClosed)
{
    UsbSimulator sim;
    sim.setAcceptingConnections(false);
    {
        const auto usb = openDevice();
        EXPECT_EQ(usb->devicePath(), sim.devicePath());
        EXPECT_FALSE(usb->isOpen());
    }
    sim.setAcceptingConnections(true);
    const auto usb = openDevice();
    ASSERT_TRUE(usb->isOpen());
    EXPECT_EQ(ask(*usb, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
}

// The second PC gets through at socket level, but its check must go unanswered and its connection
// close quickly. WaitReadable, given 2000 ms, must return false in under 1000. Only one connection
// is counted, and the first still works.
TEST_F(UsbSim, OnePcAtATime)
{
    UsbSimulator sim;
    const auto first = openDevice();
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(eventually([&] { return sim.connected(); }));
    const auto second = openDevice();
    ASSERT_TRUE(second->isOpen()) << "the socket takes the connection before the simulator sees it";
    // The result is ignored; only the simulator's reaction matters here.
    sendBytes(*second, packetOf(ptCheck, "00"));
    const auto start = SteadyClock::now();
    EXPECT_FALSE(second->WaitReadable(2000));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1000)) << "the second connection was left open";
    EXPECT_EQ(sim.connectionsAccepted(), 1u);
    EXPECT_EQ(ask(*first, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
}

// A resend request on the new connection gets NAK "00", as if nothing had been sent, instead of
// the previous session's ACK.
TEST_F(UsbSim, ANewConnectionStartsAFreshSession)
{
    UsbSimulator sim;
    {
        const auto usb = openDevice();
        EXPECT_EQ(ask(*usb, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00"));
    }
    ASSERT_TRUE(eventually([&] { return !sim.connected(); }));
    const auto usb = openDevice();
    EXPECT_EQ(ask(*usb, packetOf(ptNak, "01")).raw, packetOf(ptNak, "00")) << "a packet of the old session was repeated";
}

// A backup that reads the memory twice closes the device and opens it again
// at once; the simulator may see the new connection before the old one's end.
TEST_F(UsbSim, APcThatReconnectsAtOnceIsServed)
{
    // Ten open-ask-close cycles in a row. Each must be answered and counted as an accepted
    // connection.
    UsbSimulator sim;
    for (int i = 0; i < 10; ++i) {
        const auto usb = openDevice();
        ASSERT_EQ(ask(*usb, packetOf(ptCheck, "00")).raw, packetOf(ptAck, "00")) << "connection " << i;
    }
    EXPECT_EQ(sim.connectionsAccepted(), 10u);
}

// Three bytes of the check are sent, then a pause longer than InterByteGap. The whole check then
// parses on its own, and only one header is recorded, so the partial bytes were discarded rather
// than prefixed.
TEST_F(UsbSim, AHalfPacketIsForgottenAfterAPause)
{
    UsbSimulator sim;
    const auto usb = openDevice();
    const Bytes check = packetOf(ptCheck, "00");
    ASSERT_TRUE(sendBytes(*usb, Bytes(check.begin(), check.begin() + 3)));
    std::this_thread::sleep_for(SimulatorCore::InterByteGap + std::chrono::milliseconds(200));
    EXPECT_EQ(ask(*usb, check).raw, packetOf(ptAck, "00"));
    EXPECT_EQ(sim.headersReceived(), std::vector<std::string>{link::packetHeader(ptCheck, "00", false)});
}

}  // namespace
}  // namespace qm::sim
