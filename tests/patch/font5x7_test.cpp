/*
 * Checks the 5x7 font returned by glyphOf across all 256 codes: a few fixed glyphs, the cell every
 * glyph's ink must stay in, exactly which codes have ink, and the shapes and placement of glyphs
 * that are easy to confuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "patch/font5x7.h"

namespace qm::patch {
namespace {

using Rows = std::array<std::uint8_t, 8>;

// Copies the glyph into eight zeroed rows, so any row the glyph does not supply compares as blank.
Rows rowsOf(unsigned char code)
{
    Rows rows{};
    const Glyph glyph = glyphOf(code);
    std::copy(glyph.begin(), glyph.end(), rows.begin());
    return rows;
}

// A code has ink when any of its eight rows is non-zero.
bool hasInk(unsigned char code) { return rowsOf(code) != Rows{}; }

TEST(Font5x7, MatchesTheFixedGlyphs)
{
    EXPECT_EQ(rowsOf('A'), (Rows{0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00}));
    EXPECT_EQ(rowsOf('0'), (Rows{0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00}));
    EXPECT_EQ(rowsOf('a'), (Rows{0x00, 0x00, 0x38, 0x04, 0x3C, 0x44, 0x3C, 0x00}));
    EXPECT_EQ(rowsOf(0xD8), (Rows{0x7C, 0x44, 0x44, 0x44, 0x44, 0x44, 0x7C, 0x00}));
}

TEST(Font5x7, InkStaysInFiveColumnsAndSevenRows)
{
    for (unsigned code = 0; code < 256; ++code) {
        const Rows rows = rowsOf(static_cast<unsigned char>(code));
        for (std::size_t r = 0; r < 7; ++r)
            EXPECT_EQ(rows[r] & 0x83, 0) << "code " << code << " row " << r;
        EXPECT_EQ(rows[7], 0) << "code " << code;
    }
}

TEST(Font5x7, ExactlyPrintableAsciiAndTheSymbolsHaveInk)
{
    std::set<unsigned> inked = {0x01, 0x03, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x10, 0x11,
                                0x12, 0x13, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x86, 0x87, 0x8C, 0x9C,
                                0xA9, 0xAC, 0xB5, 0xB9, 0xBB, 0xBC, 0xC2, 0xC3, 0xCB, 0xCC, 0xCD, 0xD8};
    // Codes 0x21 to 0x7E join the set; space 0x20, 0x7F and every unlisted code must stay blank.
    for (unsigned code = 0x21; code <= 0x7E; ++code)
        inked.insert(code);
    for (unsigned code = 0; code < 256; ++code)
        EXPECT_EQ(hasInk(static_cast<unsigned char>(code)), inked.count(code) == 1) << "code " << code;
}

TEST(Font5x7, SimilarGlyphsDiffer)
{
    EXPECT_NE(rowsOf('I'), rowsOf('l'));
    EXPECT_NE(rowsOf('I'), rowsOf('1'));
    EXPECT_NE(rowsOf('l'), rowsOf('1'));
    EXPECT_NE(rowsOf('O'), rowsOf('0'));
    EXPECT_NE(rowsOf('o'), rowsOf('0'));
    EXPECT_NE(rowsOf('('), rowsOf(')'));
    EXPECT_NE(rowsOf('<'), rowsOf('>'));
    EXPECT_NE(rowsOf('/'), rowsOf('\\'));
}

TEST(Font5x7, GlyphsSitInTheirSlots)
{
    // '!' is a single middle-column stroke with a gap above its dot.
    const Rows bang = rowsOf('!');
    for (const std::uint8_t row : bang)
        EXPECT_EQ(row & ~0x10, 0);
    // Row 0 starts the stroke and row 6 holds the dot below the blank row 5.
    EXPECT_NE(bang[0], 0);
    EXPECT_EQ(bang[5], 0);
    EXPECT_NE(bang[6], 0);
    // '-' is one full-width row, '_' the bottom row, '|' the middle column.
    EXPECT_EQ(rowsOf('-'), (Rows{0, 0, 0, 0x7C, 0, 0, 0, 0}));
    EXPECT_EQ(rowsOf('_'), (Rows{0, 0, 0, 0, 0, 0, 0x7C, 0}));
    EXPECT_EQ(rowsOf('|'), (Rows{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0}));
    // Capitals start on row 0, x-height lower case leaves rows 0 and 1 blank.
    for (unsigned char c : {'B', 'E', 'H', 'M', 'Z'})
        EXPECT_NE(rowsOf(c)[0], 0) << c;
    for (unsigned char c : {'c', 'e', 'm', 'o', 'x'})
        EXPECT_EQ(rowsOf(c)[0] | rowsOf(c)[1], 0) << c;
    // Ascenders: 'b', 'd', 'h', 'k' reach row 0; 'd' stands on the right, 'b' on the left.
    EXPECT_EQ(rowsOf('b')[0], 0x40);
    EXPECT_EQ(rowsOf('d')[0], 0x04);
}

}  // namespace
}  // namespace qm::patch
