#include <gtest/gtest.h>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "sim/usb_simulator.h"

namespace qm::link {
namespace {

// A calculator whose line flips one byte in a thousand: every answer the link
// takes as good must be the true one; damaged ones are asked for again.
TEST(DamagedAnswers, NoCorruptedPacketIsAcceptedAsGood)
{
    testkit::TempDir dir;
    sim::SimulatorOptions options;
    options.usbFolder = dir.path().string();
    options.faults = sim::FaultSettings::parse("flip=0.001,seed=7");
    sim::UsbSimulator calculator(options);
    const Bytes truth = sim::deviceInfoRecord(options.model);

    testkit::ScriptedWindow window;
    TFX9860sio link(channels::ckUsb, calculator.devicePath());
    ASSERT_EQ(link.FStart(true, 0), 0);

    int good = 0, failed = 0;
    for (int i = 0; i < 250; ++i) {
        const int result = link.SendDataPacket("01", nullptr, 0, ptCommand, false, false);
        if (result != 0 && link.ExpectAnswer("\x06" "021", false)) {
            ++good;
            ASSERT_EQ(link.Data, truth) << "answer " << i << " was taken as good but is damaged";
        } else {
            ++failed;
        }
    }
    EXPECT_GT(calculator.bytesSent(), 250u * truth.size());
    EXPECT_TRUE(window.sink().logContains("checksum error, resend request 1/" + std::to_string(link::TFX9860sio::MaxResends) + "...")) << "faults did reach the link";
    EXPECT_GE(good, 240) << "resending recovers nearly every damaged answer (" << failed << " failed)";
    link.FStop(false);
}

}  // namespace
}  // namespace qm::link
