#include "support/seam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kit/scripted_sink.h"
#include "support/console_sink.h"

namespace qm::support {
namespace {

using testkit::ScriptedSink;
using testkit::ScriptedWindow;

TEST(LinkMessage, NothingIsSentWithoutAWindow)
{
    ASSERT_EQ(StatusWindow, nullptr);
    EXPECT_EQ(LinkMessage(lmConfirmationBox, "Sure?"), 0);
    EXPECT_EQ(ShowMessageDlg("q", MsgKind::Confirmation, MsgButtons::OkCancel), mrCancel);
    EXPECT_EQ(ShowMessageDlg("q", MsgKind::Confirmation, MsgButtons::YesNo), mrNo);
    EXPECT_EQ(ShowInputBox("c", "p", "i"), std::nullopt);
    ProcessPendingMessages();
}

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
        void onFlashAddress(std::string_view v) override { flash = v; }
        void onRamAddress(std::string_view v) override { ram = v; }
        void onLcdContrast(std::string_view v) override { contrast = v; }
        void onSpeed(std::string_view v) override { speed = v; }
        void onProgressMax(int bar, std::int64_t v) override { (bar == 1 ? max1 : max2) = v; }
        void onProgressPosition(int bar, std::int64_t v) override { (bar == 1 ? pos1 : pos2) = v; }
    };
    ManualClock clock(encodeDateTime({2026, 1, 2, 8, 0, 0, 0}));
    Probe probe(clock);
    StatusWindowScope scope(&probe);
    probe.setStartTime(clock.now());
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
    EXPECT_EQ(probe.resetAdvised(), 0x34);
    EXPECT_EQ(probe.logLines(), (std::vector<std::string>{"00:00:12.345:fxsio.FStop", "Ready! "}));
    LinkMessage(lmLogClear, 0);
    EXPECT_TRUE(probe.diagnostics().lines().empty());
}

// The console front end, with its streams in temporary files.
class Console : public ::testing::Test {
protected:
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    ~Console() override
    {
        std::fclose(out);
        std::fclose(err);
        std::fclose(in);
    }
    static std::string contents(std::FILE* f)
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    ConsoleOptions options(bool yes, bool interactive)
    {
        ConsoleOptions o;
        o.out = out;
        o.err = err;
        o.in = in;
        o.assumeYes = yes;
        o.interactive = interactive;
        return o;
    }
};

TEST_F(Console, AnswersQuestionsFromYesTheTerminalOrNobody)
{
    {
        ConsoleSink yes(options(true, false));
        EXPECT_EQ(yes.HandleLinkMessage(lmWarningBox, std::string("overwrite?")), 1);
        ConsoleSink nobody(options(false, false));
        EXPECT_EQ(nobody.HandleLinkMessage(lmConfirmationBox, std::string("erase?")), 2);
        EXPECT_EQ(nobody.MessageDlg("q", MsgKind::Confirmation, MsgButtons::YesNo), mrNo);
    }
    std::fputs("y\nn\n", in);
    std::rewind(in);
    ConsoleSink asked(options(false, true));
    EXPECT_EQ(asked.MessageDlg("first", MsgKind::Confirmation, MsgButtons::YesNo), mrYes);
    EXPECT_EQ(asked.MessageDlg("second", MsgKind::Confirmation, MsgButtons::OkCancel), mrCancel);
    EXPECT_EQ(asked.MessageDlg("third", MsgKind::Confirmation, MsgButtons::OkCancel), mrCancel) << "end of input";
    const std::string e = contents(err);
    EXPECT_NE(e.find("Warning: overwrite?"), std::string::npos) << e;
    EXPECT_NE(e.find("use --yes"), std::string::npos) << e;
}

TEST_F(Console, LogLinesAndDataGoToStandardOutput)
{
    ManualClock clock(encodeDateTime({2026, 1, 2, 8, 0, 0, 0}));
    {
        ConsoleSink sink(options(false, false), clock);
        sink.setStartTime(clock.now());
        clock.advance(1500);
        sink.HandleLinkMessage(lmLogTimed, std::string("Start:"));
        sink.HandleLinkMessage(lmCalcData, std::string("OS=02.04\r\nID=1"));
        sink.HandleLinkMessage(lmErrorBox, std::string("Cable error"));
    }
    EXPECT_EQ(contents(out), "00:00:01.500:Start:\nCalculator data:\nOS=02.04\nID=1\n");
    EXPECT_EQ(contents(err), "Error: Cable error\n");
}

TEST_F(Console, PerPacketLinesOnlyWhenVerbose)
{
    for (const bool verbose : {false, true}) {
        std::FILE* o = std::tmpfile();
        ConsoleOptions opts = options(false, false);
        opts.out = o;
        opts.verbose = verbose;
        {
            ConsoleSink sink(opts);
            for (const char* line : {"...waiting for answer!", "...successful!", "Send acknowledge...",
                                     "Received 297 bytes.", "Roleswap...", "...timeout!"})
                sink.HandleLinkMessage(lmLogTimed, std::string(line));
        }
        const std::string shown = contents(o);
        std::fclose(o);
        EXPECT_NE(shown.find("Roleswap..."), std::string::npos);
        EXPECT_NE(shown.find("...timeout!"), std::string::npos);
        EXPECT_EQ(shown.find("...waiting for answer!") != std::string::npos, verbose) << shown;
        EXPECT_EQ(shown.find("Received 297 bytes.") != std::string::npos, verbose) << shown;
    }
}

}  // namespace
}  // namespace qm::support
