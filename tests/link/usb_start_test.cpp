/*
 * Tests the USB link's start-up when the device is missing, when it is present but unserved, and
 * when an in-process simulator answers it. The fixture points XDG_RUNTIME_DIR at a temporary
 * folder, where the device files are created. A manual clock makes elapsed time exactly checkable.
 * Log lines gathered by the scripted window are the observable outcome, and they are counted by
 * substring.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "channels/usb_channel.h"
#include "kit/scoped_env.h"
#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"

namespace qm::link {
namespace {

// The USB start-up without a simulator: no device at all, or a device file
// that nobody serves. The clock only moves when the link waits.
class UsbStart : public ::testing::Test {
protected:
    testkit::TempDir dir;
    // Members are built in declaration order, so the link below is constructed only after the
    // runtime variable already names the temporary folder.
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    support::ManualClock clock;
    testkit::ScriptedWindow window{clock};
    TFX9860sio link{channels::ckUsb, clock};

    // AbortState is global, so resetting it before and after each test keeps a cancel set by one
    // test from stopping the next.
    void SetUp() override { support::AbortState = 0; }
    void TearDown() override { support::AbortState = 0; }
    int count(std::string_view line)
    {
        const auto lines = window.sink().logLines();
        // This counts every line that contains the text anywhere, so a message repeated on each
        // retry is counted once per retry.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(line) != std::string::npos;
        }));
    }
    // A socket file whose owner does not listen: the device is there but cannot be opened.
    void deadDevice()
    {
        std::filesystem::create_directories(dir.path() / "quillmark-usb");
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir.file("quillmark-usb/VID_07CF&PID_6101-dead");
        // snprintf cuts a path longer than sun_path instead of writing past it.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // bind creates the socket file. Closing it without ever listening leaves a file that a
        // connect attempt is refused on.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
};

TEST_F(UsbStart, NoDeviceGivesUpAfterTheRetries)
{
    const std::int64_t start = clock.monotonicMs();
    // With 3 retries the start gives up with 2 and sets AbortState to 2. The cable message is
    // logged once, not once per attempt.
    EXPECT_EQ(link.FStart(false, 3), 2);
    EXPECT_EQ(support::AbortState, 2);
    EXPECT_EQ(count("USB communication failed: check USB-driver or cabling."), 1);
    // Four attempts, a second apart, each opening the channel (100 ms).
    EXPECT_EQ(clock.monotonicMs() - start, 4 * (100 + 1000));
    // The receive-mode message belongs to the present-but-unopenable case below, and a missing
    // device must not produce it.
    EXPECT_EQ(count("Receive mode not activated!"), 0);
    EXPECT_FALSE(link.FXClosed()) << "a failed start leaves the channel for FStop";
    EXPECT_EQ(link.FStop(false), 0);
    EXPECT_TRUE(link.FXClosed());
}

TEST_F(UsbStart, PresentButNotOpenableIsReportedEverySecondUntilCancel)
{
    deadDevice();
    // The callback sets AbortState to 1 once the fifth report is logged. That is the only thing
    // ending the retry loop, and it is why FStart returns 1.
    window.sink().whileProcessing = [&](int) {
        if (count("Receive mode not activated!") == 5) support::AbortState = 1;
    };
    EXPECT_EQ(link.FStart(false, 0), 1);
    EXPECT_EQ(count("Receive mode not activated!"), 5);
    EXPECT_EQ(count("USB communication failed"), 0) << "the retries count only missing devices";
    ASSERT_NE(link.channel()->usb(), nullptr);
    // The device file was found, since its path is set, but it was never opened.
    EXPECT_NE(link.channel()->usb()->devicePath(), "");
    EXPECT_FALSE(link.channel()->usb()->isOpen());
}

}  // namespace
}  // namespace qm::link

#include "sim/usb_simulator.h"

namespace qm::link {
namespace {

TEST_F(UsbStart, CalculatorAnswersTheCheckAndFStopSendsNothing)
{
    // The simulator is created before the link starts, so its device file is already in place when
    // FStart looks for it.
    sim::UsbSimulator calculator;
    support::ScaledClock fast{10};
    // A separate link on a scaled clock talks to the simulator, and the fixture's link stays
    // unused.
    TFX9860sio usb{channels::ckUsb, fast};
    EXPECT_EQ(usb.FStart(false, 0), 0);
    // The single check packet must arrive before its header is compared.
    ASSERT_TRUE(calculator.waitForPackets(1, 2000));
    EXPECT_EQ(calculator.headersReceived(), std::vector<std::string>{"\x05" "000"});
    EXPECT_TRUE(window.sink().logContains("start..."));
    EXPECT_TRUE(window.sink().logContains("...successful!"));
    EXPECT_EQ(usb.FStop(false), 0);
    EXPECT_TRUE(usb.FXClosed());
    // Still one packet after FStop, so stopping a USB link sends nothing further.
    EXPECT_EQ(calculator.packetsReceived(), 1u);
}

}  // namespace
}  // namespace qm::link
