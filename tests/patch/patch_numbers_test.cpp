/*
 * Tests the number and field helpers that patch scripts use. parseNumber returns an empty optional
 * instead of failing. strictNumber throws a PatchError, and lenientNumber returns the caller's
 * fallback. adjustmentNumber reads signed hex with blanks anywhere. splitFields, fieldOf and
 * fieldCount split text at a delimiter of any length.
 */
#include "patch/patch_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "patch/patch_errors.h"

namespace qm::patch {
namespace {

TEST(PatchNumbers, AcceptEveryPrefixAndNothingAfterTheDigits)
{
    // The hex prefixes are $, x, X, 0x and 0X. Leading blanks and a sign are accepted. A tab, a
    // trailing or inner blank, a sign before a hex prefix, a bare prefix or a value outside signed
    // 32 bits gives no number. "$80000000" is refused rather than wrapped to a negative value.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
        {"17", 17},          {"  +17", 17},       {"-17", -17},         {"$1B36", 0x1B36},
        {"x1b36", 0x1B36},   {"X10", 16},         {"0x10", 16},         {"0XfF", 255},
        {"0", 0},            {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"$7FFFFFFF", 0x7FFFFFFF},
        {"", std::nullopt},  {"  ", std::nullopt}, {"17 ", std::nullopt}, {"1 7", std::nullopt},
        {"-$10", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt}, {"$G", std::nullopt},
        {"2147483648", std::nullopt}, {"$80000000", std::nullopt}, {"$FFFFFFFFFF", std::nullopt},
        {"\t5", std::nullopt}, {"FILESIZE", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseNumber(text), expected) << '"' << text << '"';
}

TEST(PatchNumbers, StrictRaisesLenientFallsBackAdjustmentReadsNegativeHex)
{
    EXPECT_THROW(strictNumber("ten"), PatchError);
    EXPECT_EQ(lenientNumber("ten", -1), -1);
    // Blanks are dropped wherever they are, so " - $ 4" reads as -$4 = -4. "-$80000000" gives the
    // lowest int32 even though parseNumber refuses it. "-$" with no digits gives 0.
    EXPECT_EQ(adjustmentNumber(" - $ 4"), -4);
    EXPECT_EQ(adjustmentNumber("-$80000000"), -2147483647 - 1);
    EXPECT_EQ(adjustmentNumber("1 2"), 12);
    EXPECT_EQ(adjustmentNumber("-$"), 0);
}

TEST(PatchNumbers, FieldsSplitAtAMultiCharacterDelimiter)
{
    const auto fields = splitFields("a::b::::c", "::");
    // Two delimiters in a row give an empty field between them.
    EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "b", "", "c"}));
    // Index 0 gives an empty string, and so does 5, which is past the four fields.
    EXPECT_EQ(fieldOf(fields, 5), "");
    EXPECT_EQ(fieldOf(fields, 0), "");
    EXPECT_EQ(fieldCount("a::b::::c", "::"), 4);
    // A line of blanks has no fields. An empty delimiter leaves the whole text as one field.
    EXPECT_EQ(fieldCount(" \t", ","), 0);
    EXPECT_EQ(fieldCount("a,b", ""), 1);
}

}  // namespace
}  // namespace qm::patch
