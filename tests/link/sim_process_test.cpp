/*
 * Runs the simulator as a separate command-line process and drives it from outside. One test opens
 * a serial link on the port the simulator announces and expects the start-up to reach 115200 baud.
 * The other expects a malformed fault list to be refused with exit code 2.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "channels/serial_channel.h"
#include "kit/run_program.h"
#include "kit/scripted_sink.h"
#include "kit/sim_process.h"
#include "link/fx9860sio.h"

namespace qm::link {
namespace {

using testkit::SimProcess;

TEST(SimProcess, StartUpFromAnotherProcessReaches115200)
{
    SimProcess sim({"sim", "--serial"});
    // The simulator's first output line is taken as the path of its serial port, and that path
    // must exist before the link opens it.
    const std::string port = sim.firstLine();
    ASSERT_FALSE(port.empty());
    ASSERT_TRUE(std::filesystem::exists(port)) << port;

    support::ScaledClock clock{10};
    // The window collects the link's log lines, and the baud messages below are checked against
    // them.
    testkit::ScriptedWindow window{clock};
    TFX9860sio link(channels::ckSerial, port, clock);
    EXPECT_EQ(link.FStart(false, 0), 0);
    ASSERT_NE(link.channel()->serial(), nullptr);
    EXPECT_EQ(link.channel()->serial()->settings().baudRate, 115200u);
    EXPECT_TRUE(window.sink().logContains("switching to 115200 baud..."));
    // The message about 9600 baud not succeeding must be absent, so the start reached 115200
    // without that fallback being logged.
    EXPECT_FALSE(window.sink().logContains("9600 baud not successful"));
    link.FStop(false);
    // Once the link is stopped, the simulator process is expected to end with status 0.
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, BadFaultListIsRefused)
{
    const auto r = testkit::runProgram(testkit::cliPath(), {"sim", "--usb", "--faults=flip=2"}  /* NAME=VALUE words are start parameters */);
    // Exit code 2 together with the offending word in the captured error text is what marks the
    // refusal.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("flip=2"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qm::link
