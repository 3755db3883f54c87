/*
 * Tests the date and number helpers. TDateTime is a day count with the time of day as its
 * fraction, and the tests cover encoding and decoding with range checks and formatting by pattern.
 * They also check the integer parsing rules shared by tryStrToInt and strToIntDef, the stricter
 * tryDecimalToInt, and hexText.
 */
#include "support/datetime.h"

#include <gtest/gtest.h>

#include "support/numbers.h"

namespace qm::support {
namespace {

TEST(DateTime, EncodesDaysSinceTheOriginAndBack)
{
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {{1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {2026, 12, 12, 46368}};
    for (const auto& c : cases) {
        // v starts at -1 so that a call reporting success without writing a result would be
        // caught.
        TDateTime v = -1;
        ASSERT_TRUE(tryEncodeDate(c.y, c.m, c.d, v));
        EXPECT_EQ(v, c.serial) << c.y << "-" << c.m << "-" << c.d;
        const DateTimeParts p = decodeDateTime(v);
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.m);
        EXPECT_EQ(p.day, c.d);
    }
    TDateTime v;
    EXPECT_FALSE(tryEncodeDate(2025, 2, 29, v));
    EXPECT_FALSE(tryEncodeDate(2025, 13, 1, v));
    EXPECT_FALSE(tryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(tryEncodeTime(0, 60, 0, 0, v));
}

TEST(DateTime, FormatsWithOurOwnPatterns)
{
    // The last field is milliseconds, so 45 shows as 045 under zzz.
    const TDateTime t = encodeDateTime({2025, 3, 4, 7, 8, 9, 45});
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"dd.MM.yyyy", "04.03.2025"},
        {"HH:MM:SS", "07:08:09"},  // M after H means minutes
        {"hh:nn:ss.zzz", "07:08:09.045"},
        {"yyyymmddhhnnss", "20250304070809"},
        {"d.m.yy 'at' h", "4.3.25 at 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDateTime(c.pattern, t), c.expected) << c.pattern;
    EXPECT_EQ(dateTimeToStr(t), "04.03.2025 07:08:09");
    // A time just short of midnight must not round into the next day's 24:00.
    EXPECT_EQ(formatDateTime("hh:nn:ss.zzz", encodeDateTime({2025, 3, 4, 23, 59, 59, 999})), "23:59:59.999");
}

TEST(Numbers, FrameworkIntegerRules)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},    {"-42", true, -42},   {"  7", true, 7},   {"7 ", false, 0},
        {"$1F", true, 31},   {"0x1f", true, 31},   {"", false, 0},     {"abc", false, 0},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1},
        {"1.5", false, 0},   {"+3", true, 3},      {"$", false, 0},
    };
    for (const auto& c : cases) {
        int v = 0;
        EXPECT_EQ(tryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        // strToIntDef must agree with tryStrToInt and give the default -9 wherever parsing fails.
        EXPECT_EQ(strToIntDef(c.text, -9), c.ok ? c.value : -9) << c.text;
    }
    int v;
    // tryDecimalToInt refuses both the hex prefix and a leading blank.
    EXPECT_FALSE(tryDecimalToInt("$10", v));
    EXPECT_FALSE(tryDecimalToInt(" 1", v));
    EXPECT_EQ(hexText(0xA0000000u, 8), "A0000000");
    EXPECT_EQ(hexText(0x1A, 2), "1A");
    // hexText pads to at least the given width but never cuts digits, so 0x123 at width 2 keeps
    // all three.
    EXPECT_EQ(hexText(0x123, 2), "123");
}

}  // namespace
}  // namespace qm::support
