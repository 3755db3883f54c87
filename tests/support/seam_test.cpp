/*
 * LinkMessage passes a numeric code and a value to the global StatusWindow and returns a
 * code-specific result. With no window installed, it and the dialog helpers give neutral defaults.
 * ScriptedWindow and StatusWindowScope install a sink that answers dialogs from expectations
 * queued in order and records every message.
 */
#include "support/seam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kit/scripted_sink.h"
#include "support/numbers.h"

namespace qm::support {
namespace {

using testkit::ScriptedSink;
using testkit::ScriptedWindow;

TEST(LinkMessage, NothingIsSentWithoutAWindow)
{
    // These tests rely on no window being left installed by earlier code.
    ASSERT_EQ(StatusWindow, nullptr);
    EXPECT_EQ(LinkMessage(lmConfirmationBox, "Sure?"), 0);
    EXPECT_EQ(ShowMessageDlg("q", MsgKind::Confirmation, MsgButtons::OkCancel), mrCancel);
    EXPECT_EQ(ShowMessageDlg("q", MsgKind::Confirmation, MsgButtons::YesNo), mrNo);
    EXPECT_EQ(ShowInputBox("c", "p", "i"), std::nullopt);
    ProcessPendingMessages();
}

// Confirmation and warning boxes return 1 for Ok and 2 for Cancel. Information and error boxes
// return 0, and so does every listed code.
TEST(LinkMessage, CodeTableResults)
{
    ScriptedWindow window;
    ScriptedSink& sink = window.sink();
    sink.expectDialog(MsgKind::Confirmation, mrOk, "erase");
    sink.expectDialog(MsgKind::Confirmation, mrCancel);
    sink.expectDialog(MsgKind::Warning, mrOk, "read-only");
    sink.expectDialog(MsgKind::Warning, mrCancel);
    sink.expectDialog(MsgKind::Information, mrOk, "done");
    sink.expectDialog(MsgKind::Error, mrOk, "failed");

    EXPECT_EQ(LinkMessage(lmConfirmationBox, "erase flash?"), 1);
    EXPECT_EQ(LinkMessage(lmConfirmationBox, "again?"), 2);
    EXPECT_EQ(LinkMessage(lmWarningBox, "target is read-only"), 1);
    EXPECT_EQ(LinkMessage(lmWarningBox, "x"), 2);
    EXPECT_EQ(LinkMessage(lmInformationBox, "done"), 0);
    EXPECT_EQ(LinkMessage(lmErrorBox, "failed"), 0);
    for (int code : {0, 1, 2, 4, 5, 6, 7, 8, 11, 12, 14, 16, 17, 18, 19, 20, 21, 22, 99})
        EXPECT_EQ(LinkMessage(code, 5), 0) << code;
    // Six dialog messages plus the 19 listed codes make 25 recorded messages.
    EXPECT_EQ(sink.messages().size(), 6u + 19u);
}

TEST(LinkMessage, ValuesReachTheWindowAsTheTableSays)
{
    class Probe : public ScriptedSink {
    public:
        using ScriptedSink::ScriptedSink;
        std::string flash, ram, contrast, speed;
        std::int64_t max1 = 0, pos1 = 0, max2 = 0, pos2 = 0;

    protected:
        void onFlashAddress(std::uint32_t v) override { flash = hexText(v, 8); }
        void onRamAddress(std::uint32_t v) override { ram = hexText(v, 8); }
        void onLcdContrast(std::int64_t v) override { contrast = std::to_string(v); }
        void onSpeed(const SpeedReport& v) override { speed = v.text; }
        void onProgressMax(int bar, std::int64_t v) override { (bar == 1 ? max1 : max2) = v; }
        void onProgressPosition(int bar, std::int64_t v) override { (bar == 1 ? pos1 : pos2) = v; }
    };
    ManualClock clock(encodeDateTime({2026, 1, 2, 8, 0, 0, 0}));
    Probe probe(clock);
    // The probe is the StatusWindow only within this scope.
    StatusWindowScope scope(&probe);
    probe.setStartTime(clock.now());
    // The start is set before the clock advances, so the timed log line is prefixed with
    // "00:00:12.345:".
    clock.advance(12'345);

    LinkMessage(lmFlashAddress, std::int64_t{0xA0012ABC});
    LinkMessage(lmRamAddress, 0x8800);
    LinkMessage(lmLcdContrast, 170);
    LinkMessage(lmSpeed, "   11520");
    LinkMessage(lmProgress1Max, 0x270000);
    LinkMessage(lmProgress1Position, 4096);
    LinkMessage(lmProgress2Max, 7);
    LinkMessage(lmProgress2Position, 3);
    LinkMessage(lmResetAdvised, 0x1234);
    LinkMessage(lmLogTimed, "fxsio.FStop");
    LinkMessage(lmLogPlain, "Ready! ");

    EXPECT_EQ(probe.flash, "A0012ABC");
    EXPECT_EQ(probe.ram, "00008800");
    EXPECT_EQ(probe.contrast, "170");
    EXPECT_EQ(probe.speed, "   11520");
    EXPECT_EQ(probe.max1, 0x270000);
    EXPECT_EQ(probe.pos1, 4096);
    EXPECT_EQ(probe.max2, 7);
    EXPECT_EQ(probe.pos2, 3);
    // Only the low byte of the value survives, so 0x1234 gives 0x34.
    EXPECT_EQ(probe.resetAdvised(), 0x34);
    EXPECT_EQ(probe.logLines(), (std::vector<std::string>{"00:00:12.345:fxsio.FStop", "Ready! "}));
    LinkMessage(lmLogClear, 0);
    EXPECT_TRUE(probe.diagnostics().lines().empty());
}

}  // namespace
}  // namespace qm::support
