/*
 * Checks verifyRecoveredFlash against a USB virtual calculator whose flash starts as the image
 * with one byte changed in each of sectors 2, 3 and 5. The function reads back only the sectors it
 * is told were written, logs each one that differs with its byte count, and returns true only when
 * every listed sector matches. A ScriptedWindow supplies the dialog answer that each call waits
 * for.
 */
#include "cli/recovery_verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "sim/memories.h"
#include "sim/usb_simulator.h"

namespace qm::cli {
namespace {

// The calculator's flash read back after a recovery, against the image.
TEST(RecoveryVerify, EachWrittenSectorThatDiffersIsNamedAndOnlyThose)
{
    testkit::TempDir dir;
    support::ScaledClock clock{10};
    testkit::ScriptedWindow window{clock};
    sim::Bytes image = sim::generatedFlash();
    image.resize(0x270000);
    const std::string imagePath = dir.write("image.fls", std::string(image.begin(), image.end()));

    sim::SimulatorOptions options;
    options.usbFolder = dir.path().string();
    options.model = sim::CalculatorModel::withMemories(image, sim::generatedRam());
    // Sectors are 0x10000 bytes apart. The log names sector 2 at 0xA0020000, that is, its flash
    // offset 0x20000 above 0xA0000000.
    options.model.flash[0x20000 + 5] ^= 0x01;  // sector 2, written
    options.model.flash[0x30000 + 9] ^= 0x80;  // sector 3, written
    options.model.flash[0x50000] ^= 0x01;      // sector 5, not written this time
    sim::UsbSimulator calculator(options);
    const auto makeLink = link::linkFactory({"", calculator.devicePath()}, clock);

    // Each verification asks for receive mode once, so the answer must be queued again before
    // every call.
    const auto receiveModeSet = [&] {
        window.sink().expectDialog(support::MsgKind::Information, support::mrOk, "set the calculator to receive mode");
    };
    receiveModeSet();
    // The list is in no particular order. Sectors 2 and 3 differ by one byte each, sectors 4 and 1
    // match, and sector 5 differs but is not listed, so it must go unmentioned.
    EXPECT_FALSE(verifyRecoveredFlash(imagePath, maintenance::FlagCableUSB, makeLink, {2, 3, 4, 1}, clock));
    EXPECT_TRUE(window.sink().logContains("Verification: sector 2 at 0xA0020000 differs from the image in 1 bytes"));
    EXPECT_TRUE(window.sink().logContains("Verification: sector 3 at 0xA0030000 differs from the image in 1 bytes"));
    EXPECT_FALSE(window.sink().logContains("sector 5"));
    EXPECT_FALSE(window.sink().logContains("sector 4 "));

    receiveModeSet();
    // Both listed sectors match, and the summary counts exactly the sectors passed in.
    EXPECT_TRUE(verifyRecoveredFlash(imagePath, maintenance::FlagCableUSB, makeLink, {4, 1}, clock));
    EXPECT_TRUE(window.sink().logContains("Verification: the 2 written sectors equal the image"));
}

}  // namespace
}  // namespace qm::cli
