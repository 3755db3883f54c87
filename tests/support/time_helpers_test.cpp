/*
 * Tests the support time helpers. Delay runs against a fake clock that records each sleep and can
 * wake early; the other tests cover the two-digit year window, whole-number yyyymmdd and hhmmss
 * conversions, and pattern-driven ParseDateTime against a fixed today. The date and time helpers
 * build expected TDateTime values through tryEncodeDate and tryEncodeTime. Every invalid result is
 * expected to be -1.
 */
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

namespace qm::support {
namespace {

// Records every sleep; a sleep may wake early (after `wakeAfter` ms at most),
// as a real sleep can.
class RecordingClock final : public Clock {
public:
    // With the default cap, each sleep advances the monotonic time by the full amount asked for.
    explicit RecordingClock(std::int64_t wakeAfter = std::numeric_limits<std::int64_t>::max())
        : wakeAfter_(wakeAfter) {}
    // Wall-clock time stays at 0; only the monotonic reading moves.
    TDateTime now() const override { return 0; }
    std::int64_t monotonicMs() const override
    {
        // The counter is mutable so that this const reader can still count calls.
        ++reads;
        return mono;
    }
    void sleepMs(std::int64_t ms) override
    {
        sleeps.push_back(ms);
        // Advances by the request or by the cap, whichever is smaller: with a cap of 400, a 1000
        // ms sleep moves time by only 400.
        mono += std::min(ms, wakeAfter_);
    }

    // Starts well away from zero; the tests measure differences from this start.
    std::int64_t mono = 1'000'000;
    mutable int reads = 0;
    std::vector<std::int64_t> sleeps;

private:
    std::int64_t wakeAfter_;
};

TEST(Delay, NothingToWaitForReturnsAtOnce)
{
    // Zero, a negative value and the most negative int64 all mean there is nothing to wait for, so
    // there must be no sleep and no callback.
    for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        RecordingClock clock;
        int calls = 0;
        Delay(ms, [&calls](std::int64_t) { ++calls; }, clock);
        EXPECT_TRUE(clock.sleeps.empty()) << ms;
        EXPECT_EQ(calls, 0) << ms;
    }
}

TEST(Delay, WithoutCallbackSleepsTheRemainingTime)
{
    RecordingClock clock;
    Delay(5000, {}, clock);
    EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>{5000});
}

TEST(Delay, EarlyWakeUpsSleepAgainForTheRest)
{
    // Trace: it asks for 1000 and wakes at 400, so 600 is left; it asks for 600 and wakes at 400,
    // so 200 is left; the 200 sleep completes, making 1000 in all.
    RecordingClock clock(/*wakeAfter=*/400);
    const auto start = clock.mono;
    Delay(1000, {}, clock);
    EXPECT_EQ(clock.sleeps, (std::vector<std::int64_t>{1000, 600, 200}));
    EXPECT_EQ(clock.mono - start, 1000);
}

TEST(Delay, CallbackRoundsOfAtMostTenMilliseconds)
{
    RecordingClock clock;
    std::vector<std::int64_t> reported;
    Delay(25, [&reported](std::int64_t remaining) { reported.push_back(remaining); }, clock);
    // The callback gets the remaining time before each round, and each round sleeps the smaller of
    // 10 and that remainder: 25 → 15 → 5, then sleeps of 10, 10 and 5.
    EXPECT_EQ(reported, (std::vector<std::int64_t>{25, 15, 5}));
    EXPECT_EQ(clock.sleeps, (std::vector<std::int64_t>{10, 10, 5}));
}

TEST(Delay, TimeSpentInTheCallbackCounts)
{
    RecordingClock clock;
    int calls = 0;
    Delay(100, [&](std::int64_t) { ++calls; clock.mono += 45; }, clock);
    // Each round takes 45 ms in the callback plus 10 asleep: two rounds end it.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), std::int64_t{0}), 20);
}

TEST(Delay, WorksWithManualClock)
{
    // A ManualClock must move its own monotonic time forward by exactly the slept amount, from 0
    // to 3000.
    ManualClock clock;
    Delay(3000, {}, clock);
    EXPECT_EQ(clock.monotonicMs(), 3000);
}

TEST(ExpandYear, Windows)
{
    // Years 0–60 map to 2000–2060 and 61–99 to 1961–1999. Any other value, including 100 and
    // negative years, comes back unchanged.
    const std::pair<int, int> cases[] = {{0, 2000}, {25, 2025}, {60, 2060}, {61, 1961}, {99, 1999},
                                         {100, 100}, {1999, 1999}, {-1, -1}, {2025, 2025}};
    for (const auto& [year, expanded] : cases) EXPECT_EQ(ExpandYear(year), expanded) << year;
}

TDateTime date(int y, int m, int d)
{
    // EXPECT_TRUE only records a failure, so an encoding failure still returns 0 and the test goes
    // on.
    TDateTime value = 0;
    EXPECT_TRUE(tryEncodeDate(y, m, d, value));
    return value;
}

TDateTime time(int h, int n, int s = 0, int z = 0)
{
    TDateTime value = 0;
    EXPECT_TRUE(tryEncodeTime(h, n, s, z, value));
    return value;
}

TEST(NumberToDate, ValidAndInvalid)
{
    struct Case {
        int number;
        int y, m, d;  // y == 0: not a date
    };
    // Numbers are read as yyyymmdd; 10101 is 1 January of year 1. The invalid cases are 29
    // February in a non-leap year, 31 February, month 13, day 0, zero and a negative number.
    const Case cases[] = {
        {20251224, 2025, 12, 24}, {18991230, 1899, 12, 30}, {20240229, 2024, 2, 29},
        {99991231, 9999, 12, 31}, {10101, 1, 1, 1},
        {20230229, 0, 0, 0},      {20250231, 0, 0, 0},      {20251301, 0, 0, 0},
        {20251200, 0, 0, 0},      {0, 0, 0, 0},             {-20251224, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const TDateTime value = NumberToDate(c.number);
        if (c.y == 0) {
            EXPECT_EQ(value, -1) << c.number;
            continue;
        }
        EXPECT_EQ(value, date(c.y, c.m, c.d)) << c.number;
        // Each valid number must also round-trip back to itself through DateToNumber.
        EXPECT_EQ(DateToNumber(value), c.number);
    }
}

TEST(DateToNumber, IgnoresTheTimeOfDay)
{
    EXPECT_EQ(DateToNumber(date(2025, 12, 24) + time(23, 59, 59, 999)), 20251224);
    EXPECT_EQ(DateToNumber(date(1850, 3, 1) + time(12, 0)), 18500301);  // before the origin
    // One day before 1 January crosses back into the previous year.
    EXPECT_EQ(DateToNumber(date(2025, 1, 1) - 1), 20241231);
}

TEST(DateToNumber, OutOfRangeIsMinusOne)
{
    // NaN, the infinities, huge magnitudes, and one day past 9999-12-31 or before 0001-01-01 all
    // fall outside the convertible range.
    for (const TDateTime value : {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -1e300, 1e300,
                                  date(9999, 12, 31) + 1, date(1, 1, 1) - 1})
        EXPECT_EQ(DateToNumber(value), -1) << value;
}

TEST(NumberToTime, ValidAndInvalid)
{
    struct Case {
        int number;
        bool valid;
        int h, n, s;
    };
    // Numbers are read as hhmmss. Hour 24, minute 60, second 60 and negative numbers are rejected.
    const Case cases[] = {
        {0, true, 0, 0, 0},     {134500, true, 13, 45, 0}, {235959, true, 23, 59, 59},
        {240000, false, 0, 0, 0}, {126000, false, 0, 0, 0}, {120060, false, 0, 0, 0},
        {-1, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        if (c.valid)
            EXPECT_EQ(NumberToTime(c.number), time(c.h, c.n, c.s)) << c.number;
        else
            EXPECT_EQ(NumberToTime(c.number), -1) << c.number;
    }
}

// "Today" for every ParseDateTime case: 15.06.2024 10:20.
class ParseDateTimeTest : public ::testing::Test {
protected:
    // ManualClock holds today's date and time, and ParseDateTime fills missing parts from it.
    ManualClock clock{date(2024, 6, 15) + time(10, 20)};
    TDateTime parse(std::string_view text, std::string_view pattern) const
    {
        return ParseDateTime(text, pattern, clock);
    }
};

TEST_F(ParseDateTimeTest, ReadsTheParts)
{
    struct Case {
        std::string_view text, pattern;
        int y, m, d, h, n, s, z;
    };
    // Pattern letters match in either case, and YY goes through the same 60/61 window as
    // ExpandYear.
    const Case cases[] = {
        {"24.12.2025 13:45", "DD.MM.YYYY HH:NN", 2025, 12, 24, 13, 45, 0, 0},
        {"24.12.2025 13:45", "dd.mm.yyyy hh:nn", 2025, 12, 24, 13, 45, 0, 0},
        {"24.12.25", "DD.MM.YY", 2025, 12, 24, 0, 0, 0, 0},
        {"01.01.60", "DD.MM.YY", 2060, 1, 1, 0, 0, 0, 0},
        {"01.01.61", "DD.MM.YY", 1961, 1, 1, 0, 0, 0, 0},
        {"20251224", "YYYYMMDD", 2025, 12, 24, 0, 0, 0, 0},
        {"2025-12-24T13:45:07.250", "YYYY-MM-DDTHH:NN:SS.ZZZ", 2025, 12, 24, 13, 45, 7, 250},
        {"29.02.2024", "DD.MM.YYYY", 2024, 2, 29, 0, 0, 0, 0},
        // missing day, month or year come from today
        {"13:45", "HH:NN", 2024, 6, 15, 13, 45, 0, 0},
        {"03/1999", "MM/YYYY", 1999, 3, 15, 0, 0, 0, 0},
        {"24.12.", "DD.MM.", 2024, 12, 24, 0, 0, 0, 0},
        {"  .  .2025", "DD.MM.YYYY", 2025, 6, 15, 0, 0, 0, 0},  // blank parts are missing
        {" 1. 2.2025", "DD.MM.YYYY", 2025, 2, 1, 0, 0, 0, 0},
        {"24.12.2025   :  ", "DD.MM.YYYY HH:NN", 2025, 12, 24, 0, 0, 0, 0},
        // a pattern letter outside D M Y H N S Z is just a position
        {"x24", "XDD", 2024, 6, 24, 0, 0, 0, 0},
        // a part that is not a number is not set: today's value fills it
        {"xx.12.2025", "DD.MM.YYYY", 2025, 12, 15, 0, 0, 0, 0},
        {"-1.12.2025", "DD.MM.YYYY", 2025, 12, 15, 0, 0, 0, 0},
        {"24.12.+025", "DD.MM.YYYY", 2024, 12, 24, 0, 0, 0, 0},
        {"99999999999999999999", "DDDDDDDDDDDDDDDDDDDD", 2024, 6, 15, 0, 0, 0, 0},
        // a time out of range is not added: the date alone
        {"24.12.2025 25:00", "DD.MM.YYYY HH:NN", 2025, 12, 24, 0, 0, 0, 0},
        {"24.12.2025 12:60", "DD.MM.YYYY HH:NN", 2025, 12, 24, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The expected value is the date's TDateTime plus the time-of-day fraction, so an
        // out-of-range time leaves only the date.
        const TDateTime expected = date(c.y, c.m, c.d) + time(c.h, c.n, c.s, c.z);
        EXPECT_EQ(parse(c.text, c.pattern), expected) << '"' << c.text << "\" / " << c.pattern;
    }
}

TEST_F(ParseDateTimeTest, ZeroDayAndMonthGiveTheTimeAlone)
{
    // With the day and month both zero, no date is formed and only the time is returned; with no
    // time either, the result is 0.
    EXPECT_EQ(parse("00.00.0000 13:45", "DD.MM.YYYY HH:NN"), time(13, 45));
    EXPECT_EQ(parse("00.00.00", "DD.MM.YY"), 0);
    EXPECT_EQ(parse("00.00.00 13:45:30", "DD.MM.YY HH:NN:SS"), time(13, 45, 30));
}

TEST_F(ParseDateTimeTest, NotADateIsMinusOne)
{
    struct Case {
        std::string_view text, pattern;
    };
    // The text must be exactly as long as the pattern, and a day filled from today must exist in
    // the parsed or current month.
    const Case cases[] = {
        {"", ""},
        {"   ", "DDD"},
        {"\t", "D"},
        {"24.12.2025", "DD.MM.YY"},    // lengths differ
        {"24.12.25", "DD.MM.YYYY"},
        {"31.02.2025", "DD.MM.YYYY"},  // no such day
        {"29.02.2023", "DD.MM.YYYY"},
        {"24.13.2025", "DD.MM.YYYY"},
        {"00.12.2025", "DD.MM.YYYY"},
        {"24.00.2025", "DD.MM.YYYY"},
        {"31.", "DD."},                 // today is in June, which has 30 days
        {"00.00.0000 24:00", "DD.MM.YYYY HH:NN"},  // no valid time, and no date
        {"24.12.10000", "DD.MM.YYYYY"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.pattern), -1) << '"' << c.text << "\" / " << c.pattern;
}

}  // namespace
}  // namespace qm::support
