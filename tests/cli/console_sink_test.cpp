/*
 * Tests ConsoleSink, the console side of link messages: the human-readable byte units, a progress
 * bar drawn into a temporary file with a ManualClock the test advances, and the prompts, log lines
 * and errors sent to the out, err and in streams of ConsoleOptions. ConsoleBar picks each drawn
 * bar out by its carriage-return and erase-line prefix and checks redraw rate, percent, byte
 * counts, rate and time left. Console checks where questions, logs and calculator data go, and
 * that per-packet lines appear only when verbose.
 */
#include "cli/console_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::cli {
namespace {

using namespace support;

TEST(HumanUnits, BytesAndRates)
{
    // Below 1024 whole bytes are shown; each unit gets one decimal below 100 and none from 100 up,
    // rounding comes before the unit is chosen (1023.6 gives 1.0 KiB, 1048575 gives 1.0 MiB), GiB
    // is the largest unit, and negative input shows 0 B.
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1023, "1023 B"},
        {1023.6, "1.0 KiB"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {102348, "99.9 KiB"},
        {102380, "100 KiB"},
        {1048000, "1023 KiB"},
        {1048575, "1.0 MiB"},
        {0x270000, "2.4 MiB"},
        {3754667, "3.6 MiB"},
        {0x400000, "4.0 MiB"},
        {150.0 * 1024 * 1024, "150 MiB"},
        {5.0 * 1024 * 1024 * 1024, "5.0 GiB"},
        {4096.0 * 1024 * 1024 * 1024, "4096 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(humanRate(3754667), "3.6 MiB/s");
    EXPECT_EQ(humanRate(960), "960 B/s");
}

// The bar on a "terminal" (a temporary file) with a clock the test moves.
class ConsoleBar : public ::testing::Test {
protected:
    // Base of the lmFlashAddress values; block n is reported at Flash + n*256.
    static constexpr std::int64_t Flash = 0xA0000000;
    std::FILE* out = std::tmpfile();
    ManualClock clock;
    // How much of the output newBars has already looked at.
    std::size_t seen = 0;

    ~ConsoleBar() override { std::fclose(out); }

    ConsoleOptions options()
    {
        ConsoleOptions o;
        o.out = out;
        o.progressBar = true;
        return o;
    }
    std::string contents()
    {
        std::fflush(out);
        std::rewind(out);
        std::string s;
        for (int c; (c = std::fgetc(out)) != EOF;) s += static_cast<char>(c);
        // Seeks back to the end so the sink's later writes append instead of overwriting.
        std::fseek(out, 0, SEEK_END);
        return s;
    }
    // Every bar drawn, as "[###...] 42%  ..." without the control characters.
    static std::vector<std::string> bars(const std::string& text)
    {
        // Each redraw starts with CR and erase-line before '['; the match keeps the '[' and runs
        // to the next CR or LF.
        static const std::string start = "\r\x1b[K[";
        std::vector<std::string> found;
        for (auto pos = text.find(start); pos != std::string::npos; pos = text.find(start, pos + 1)) {
            const auto begin = pos + start.size() - 1;
            found.push_back(text.substr(begin, text.find_first_of("\r\n", begin) - begin));
        }
        return found;
    }
    // The bars drawn since the last call.
    std::vector<std::string> newBars()
    {
        const std::string all = contents();
        const std::string fresh = all.substr(seen);
        seen = all.size();
        return bars(fresh);
    }
    // One received block, in the order the link reports it.
    static void block(ConsoleSink& sink, std::int64_t number)
    {
        // Position before address, as the link reports a received block; by default each block
        // counts 256 bytes, so 1000 blocks are 250 KiB.
        sink.HandleLinkMessage(lmProgress1Position, number);
        sink.HandleLinkMessage(lmFlashAddress, Flash + number * 256);
    }
    // "ETA 1:05" or "ETA 1:00:05" in seconds.
    static std::optional<double> secondsLeft(const std::string& bar)
    {
        const auto at = bar.find("ETA ");
        if (at == std::string::npos) return std::nullopt;
        // Digits build a field, and each non-digit folds it in base 60; a colon continues,
        // anything else ends, e.g. "ETA 1:00:05" gives ((1)*60+0)*60+5 = 3605.
        double seconds = 0, field = 0;
        for (std::size_t i = at + 4; i <= bar.size(); ++i) {
            if (i < bar.size() && bar[i] >= '0' && bar[i] <= '9') {
                field = field * 10 + (bar[i] - '0');
            } else {
                seconds = seconds * 60 + field;
                field = 0;
                if (i == bar.size() || bar[i] != ':') break;
            }
        }
        return seconds;
    }
};

TEST_F(ConsoleBar, RedrawsAboutTenTimesASecondAndOnceAtTheEnd)
{
    ConsoleSink sink(options(), clock);
    sink.HandleLinkMessage(lmProgress1Max, 1000);
    // 1000 blocks 1 ms apart take one simulated second, so a ten-per-second limit allows about 10
    // redraws plus the final one.
    for (int i = 1; i <= 1000; ++i) {
        clock.advance(1);
        block(sink, i);
    }
    const auto drawn = bars(contents());
    EXPECT_LE(drawn.size(), 11u) << "ten a second and the end";
    EXPECT_GE(drawn.size(), 10u) << "the bar moves while the blocks come";
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.back().find("100%  250 KiB / 250 KiB"), std::string::npos) << drawn.back();
}

// A reception reports each block when it acknowledges the next one, so the
// last is never reported: its "Ready!" ends the bar.
// A recovery counts sectors and reports addresses out of order (sector 1
// comes last): the bytes follow the steps, never the addresses.
TEST_F(ConsoleBar, StepsOfASectorCountTheirBytesAndIgnoreAddresses)
{
    ConsoleSink sink(options(), clock);
    // Each step counts 0x10000 bytes: 38 steps make 2.4 MiB, 19 make 1.2 MiB, one per second gives
    // 64.0 KiB/s and 19 left give ETA 0:19.
    sink.setStepBytes(0x10000, true);
    sink.HandleLinkMessage(lmProgress1Max, 38);
    for (int w = 1; w <= 19; ++w) {
        clock.advance(1000);
        // Addresses run one sector ahead and the last step reports sector 1, so counting by
        // address would give another total.
        sink.HandleLinkMessage(lmFlashAddress, Flash + 0x10000 * (w == 19 ? 1 : w + 1));
        sink.HandleLinkMessage(lmProgress1Position, w);
    }
    const auto drawn = bars(contents());
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.back().find(" 50%  1.2 MiB / 2.4 MiB  64.0 KiB/s  ETA 0:19"), std::string::npos) << drawn.back();
}

TEST_F(ConsoleBar, ReadyFillsTheBar)
{
    ConsoleSink sink(options(), clock);
    sink.HandleLinkMessage(lmProgress1Max, 10);
    // Only 9 of 10 blocks are reported; Ready! must still show 100% and 2.5 KiB (10 × 256 bytes).
    for (int i = 1; i < 10; ++i) {
        clock.advance(200);
        block(sink, i);
    }
    sink.HandleLinkMessage(lmStatus, "Ready!");
    const auto drawn = bars(contents());
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.back().find("100%  2.5 KiB / 2.5 KiB"), std::string::npos) << drawn.back();
    EXPECT_NE(contents().find("status: Ready!"), std::string::npos);
}

TEST_F(ConsoleBar, ALineLeavesTheBarUpToDateAboveIt)
{
    {
        ConsoleSink sink(options(), clock);  // the clock stands still
        sink.HandleLinkMessage(lmProgress1Max, 100);
        for (int i = 1; i <= 50; ++i) block(sink, i);
        // A log line forces the bar up to date, ends it with a newline and prints the line below
        // it.
        sink.HandleLinkMessage(lmLogPlain, std::string("Roleswap..."));
        for (int i = 51; i <= 100; ++i) block(sink, i);
        sink.HandleLinkMessage(lmStatus, std::string("Ready!"));
    }
    const std::string text = contents();
    const auto drawn = bars(text);
    ASSERT_EQ(drawn.size(), 3u) << "the first block, before the line, the end";
    EXPECT_NE(drawn[1].find(" 50%  12.5 KiB / 25.0 KiB"), std::string::npos) << drawn[1];
    EXPECT_NE(drawn[2].find("100%  25.0 KiB / 25.0 KiB"), std::string::npos) << drawn[2];
    EXPECT_NE(text.find(drawn[1] + "\nRoleswap...\n"), std::string::npos) << text;
    EXPECT_NE(text.find(drawn[2] + "\nstatus: Ready!\n"), std::string::npos) << text;
}

TEST_F(ConsoleBar, PerPacketLinesOnlyMakeRoom)
{
    ConsoleOptions verbose = options();
    verbose.verbose = true;
    {
        ConsoleSink sink(verbose, clock);
        sink.HandleLinkMessage(lmProgress1Max, 100);
        for (int i = 1; i <= 10; ++i) {
            block(sink, i);
            // Verbose packet lines clear the bar line and print, without a redraw of their own.
            sink.HandleLinkMessage(lmLogPlain, std::string("...waiting for answer!"), LogDetail::Packet);
        }
    }
    const std::string text = contents();
    EXPECT_EQ(bars(text).size(), 2u) << "the first block, and the last state when the sink goes";
    EXPECT_NE(text.find("\r\x1b[K...waiting for answer!\n"), std::string::npos) << text;
}

TEST_F(ConsoleBar, TimeLeftFollowsTheTrendNotOneOddBlock)
{
    // A block every 100 ms (2.5 KiB/s); block 200 comes almost at once, or late.
    const struct {
        std::int64_t block200Ms, block201Ms;
    } cases[] = {{1, 199}, {500, 100}};
    for (const auto& c : cases) {
        ConsoleSink sink(options(), clock);
        sink.HandleLinkMessage(lmProgress1Max, 600);
        // Moves seen past everything drawn so far, including by the previous case's sink, which
        // writes to the same file.
        newBars();
        int withTimeLeft = 0;
        for (int i = 1; i < 400; ++i) {
            clock.advance(i == 200 ? c.block200Ms : i == 201 ? c.block201Ms : 100);
            block(sink, i);
            for (const auto& bar : newBars()) {
                const auto left = secondsLeft(bar);
                if (!left) continue;
                ++withTimeLeft;
                // Steady time left is remaining blocks × 256 bytes at 2560 bytes/s; after block
                // 200 that is 400 × 256 / 2560 = 40 s, and the bar must be within 1 s plus a tenth
                // of it.
                const double steady = (600.0 - i) * 256 / 2560;
                EXPECT_NEAR(*left, steady, 1 + steady / 10) << "block " << i << ", " << c.block200Ms << " ms: " << bar;
            }
        }
        // Bars without an ETA are skipped, not failed, but most of the 399 must carry one.
        EXPECT_GT(withTimeLeft, 350) << c.block200Ms;
    }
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
        // With assumeYes a warning answers 1; with nobody to ask a confirmation answers 2 and
        // MessageDlg gives mrNo, the reason going to err.
        ConsoleSink yes(options(true, false));
        EXPECT_EQ(yes.HandleLinkMessage(lmWarningBox, std::string("overwrite?")), 1);
        ConsoleSink nobody(options(false, false));
        EXPECT_EQ(nobody.HandleLinkMessage(lmConfirmationBox, std::string("erase?")), 2);
        EXPECT_EQ(nobody.MessageDlg("q", MsgKind::Confirmation, MsgButtons::YesNo), mrNo);
    }
    // Interactive answers come from in: y accepts, n refuses, and end of input counts as cancel.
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
    // Timed lines are relative to setStartTime, so 1500 ms later prints 00:00:01.500.
    ManualClock clock(encodeDateTime({2026, 1, 2, 8, 0, 0, 0}));
    {
        ConsoleSink sink(options(false, false), clock);
        sink.setStartTime(clock.now());
        clock.advance(1500);
        sink.HandleLinkMessage(lmLogTimed, std::string("Start:"));
        // CR LF in calculator data becomes plain newlines under a "Calculator data:" heading,
        // while the error box goes to err with an "Error: " prefix.
        sink.HandleLinkMessage(lmCalcData, std::string("OS=02.04\r\nID=1"));
        sink.HandleLinkMessage(lmErrorBox, std::string("Cable error"));
    }
    EXPECT_EQ(contents(out), "00:00:01.500:Start:\nCalculator data:\nOS=02.04\nID=1\n");
    EXPECT_EQ(contents(err), "Error: Cable error\n");
}

TEST_F(Console, PerPacketLinesOnlyWhenVerbose)
{
    for (const bool verbose : {false, true}) {
        // Each pass writes to its own file, so quiet and verbose output are checked apart.
        std::FILE* o = std::tmpfile();
        ConsoleOptions opts = options(false, false);
        opts.out = o;
        opts.verbose = verbose;
        {
            ConsoleSink sink(opts);
            const std::pair<const char*, LogDetail> lines[] = {
                {"...waiting for answer!", LogDetail::Packet}, {"...successful!", LogDetail::Packet},
                {"Send acknowledge...", LogDetail::Packet},    {"Received 297 bytes.", LogDetail::Packet},
                {"Roleswap...", LogDetail::Step},              {"...timeout!", LogDetail::Step}};
            // Step lines always show; Packet lines only when verbose.
            for (const auto& [line, detail] : lines) sink.HandleLinkMessage(lmLogTimed, std::string(line), detail);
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
}  // namespace qm::cli
