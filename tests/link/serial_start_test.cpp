/*
 * Tests TFX9860sio's serial start-up against the virtual serial calculator on a pseudo-terminal.
 * The sequence is a check at 9600 baud, a switch to 115200 with the link-settings command, a check
 * at the new speed, and FStop's return to 9600. The tests compare the log line by line, the
 * headers the calculator received and the baud rate at both ends. A bare pty on a ManualClock
 * shows the failure path and its exact timing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "channels/channel_settings.h"
#include "channels/serial_channel.h"
#include "kit/pty.h"
#include "kit/scripted_sink.h"
#include "link/fx9860sio.h"
#include "sim/serial_simulator.h"

namespace qm::link {
namespace {

// The serial start-up against the virtual calculator on a real pty. Time runs
// ten times faster than the wall clock: the 1-second checks take 100 ms while
// the simulator's paced answers still arrive well inside them.
class SerialStart : public ::testing::Test {
protected:
    support::ScaledClock clock{10};
    testkit::ScriptedWindow window{clock};

    std::vector<std::string> log() { return window.sink().logLines(); }
    // The log without the time prefix, from the first line that contains `from`.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        // Every log line is taken to begin with a 13-character time prefix, which is cut off.
        for (const auto& l : log()) out.push_back(l.substr(13));
        return out;
    }
};

TEST_F(SerialStart, CalculatorAt9600IsSwitchedTo115200)
{
    sim::SerialSimulator calculator;
    TFX9860sio link(channels::ckSerial, calculator.portPath(), clock);
    EXPECT_EQ(link.FStart(false, 0), 0);

    const std::vector<std::string> expected = {
        "FStart in",
        "...waiting for answer!",  // the check at 9600: header
        "...waiting for answer!",  //                    checksum
        "...successful!",
        "switching to 115200 baud...",
        "...waiting for answer!",  // the link settings' acknowledgement
        "...waiting for answer!",
        "...successful!",
        "checking...",
        "...waiting for answer!",
        "...waiting for answer!",
        "...successful!",
        "FStart out",
    };
    EXPECT_EQ(texts(), expected);
    ASSERT_NE(link.channel()->serial(), nullptr);
    EXPECT_EQ(link.channel()->serial()->settings().baudRate, 115200u);
    EXPECT_EQ(calculator.lineSpeed(), 115200u);
    const auto headers = calculator.headersReceived();
    // The check "000" at 9600, the link-settings command "02" with data, then the check "010" at
    // 115200.
    EXPECT_EQ(headers, (std::vector<std::string>{"\x05" "000", "\x01" "021", "\x05" "010"}));

    EXPECT_EQ(link.FStop(false), 0);
    EXPECT_TRUE(link.FXClosed());
    // Waits up to 2000 ms until the calculator has seen four packets, so FStop's traffic has
    // arrived before the speed is read.
    ASSERT_TRUE(calculator.waitForPackets(4, 2000));
    EXPECT_EQ(calculator.lineSpeed(), 9600u) << "FStop brings the calculator back to 9600 baud";
}

TEST_F(SerialStart, CalculatorStillAt115200)
{
    sim::SimulatorOptions options;
    options.model.lineSpeed = 115200;
    sim::SerialSimulator calculator(options);
    TFX9860sio link(channels::ckSerial, calculator.portPath(), clock);
    EXPECT_EQ(link.FStart(false, 0), 0);
    const auto t = texts();
    const auto notAt9600 = std::find(t.begin(), t.end(), "9600 baud not successful");
    ASSERT_NE(notAt9600, t.end());
    // Only the check at 9600 times out, and a "...successful!" must come after "9600 baud not
    // successful".
    EXPECT_EQ(std::count(t.begin(), t.end(), "...timeout!"), 1);
    EXPECT_EQ(std::find(notAt9600, t.end(), "...successful!") == t.end(), false);
    EXPECT_EQ(link.channel()->serial()->settings().baudRate, 115200u);
}

TEST(SerialStartAlone, NothingAttachedFailsAfterTwoOneSecondTimeouts)
{
    const testkit::Pty nothingAttached;
    support::ManualClock clock;
    testkit::ScriptedWindow window{clock};
    TFX9860sio link(channels::ckSerial, nothingAttached.path(), clock);

    const std::int64_t start = clock.monotonicMs();
    EXPECT_EQ(link.FStart(false, 0), 2);
    // Two rounds of 100 ms plus a 1-second timeout each: 2200 ms on the manual clock.
    EXPECT_EQ(clock.monotonicMs() - start, 100 + 1000 + 100 + 1000);
    EXPECT_TRUE(window.sink().logContains("9600 baud not successful"));
    EXPECT_TRUE(window.sink().logContains("Receive mode not activated!"));
    // A failed start leaves FXClosed false.
    EXPECT_FALSE(link.FXClosed());
}

TEST(SerialParameters, EveryStringNamesTheConfiguredPort)
{
    TFX9860sio link(channels::ckSerial);
    link.ComPort = "COM7";
    // The template's NAME is filled in with ComPort; the remaining settings come from the
    // template.
    EXPECT_EQ(link.serialParameters(channels::SerialTemplate9600),
              "NAME=COM7;BAUDRATE=9600;BYTESIZE=8;PARITY=NONE;STOPBITS=ONE;DCBFLAGSOFF=DTRHANDSHAKE,RTSHANDSHAKE;DCBFLAGSON=DTRON,RTSON");
    EXPECT_NE(link.serialParameters(channels::SerialTemplate115200).find("NAME=COM7;BAUDRATE=115200;"), std::string::npos);
}

}  // namespace
}  // namespace qm::link
