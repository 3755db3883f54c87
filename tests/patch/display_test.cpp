/*
 * Tests the display commands of the patch script on a target holding a 1024-byte display image,
 * 128x64 pixels at one bit each, 16 bytes per row. DisplayTest::draw writes that target, puts
 * TARGETFILE and DISPLAYADDR=0 ahead of each script and runs it through the fixture; byteAt and
 * column read the result back by pixel row and byte column. The tests cover PRINTSTRING placement,
 * byte order, exclusive-or drawing and wrapping, argument errors, TESTBITMAP output, MAKECSOURCE
 * listings and commands accepted without effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/font5x7.h"
#include "patch/patch_errors.h"
#include "patch/patch_numbers.h"
#include "patch_fixture.h"

namespace qm::patch {
namespace {

using Lines = std::vector<std::string>;

// A target that holds only the display image at position 0, plus `extra` bytes after it.
class DisplayTest : public testkit::PatchFixture {
protected:
    // Rewrites t.bin on each call, so every draw starts from `display` alone; `extra` bytes give
    // drawing room past the image.
    bool draw(const Lines& body, std::size_t extra = 0, const std::string& display = std::string(1024, '\0'))
    {
        dir.write("t.bin", display + std::string(extra, '\0'));
        Lines lines{"TARGETFILE=t.bin", "DISPLAYADDR=0"};
        lines.insert(lines.end(), body.begin(), body.end());
        return run(lines);
    }
    // Bytes of pixel row `row` from byte column `column`.
    unsigned char byteAt(int row, int column) { return static_cast<unsigned char>(bytesOf("t.bin")[16u * row + column]); }
    // Reads `rows` consecutive pixel rows of one byte column, seven by default for a glyph's
    // height.
    std::vector<unsigned char> column(int firstRow, int column, int rows = 7)
    {
        std::vector<unsigned char> out;
        for (int r = 0; r < rows; ++r) out.push_back(byteAt(firstRow + r, column));
        return out;
    }
};

// Rows of the 'A' glyph; its ink sits in bits 6 to 2, so at x 0 each row equals byte 0 of that
// pixel row.
const std::vector<unsigned char> GlyphA{0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44};

TEST_F(DisplayTest, LetterAtByteBoundaryAndShiftedAcrossTwoBytes)
{
    ASSERT_TRUE(draw({"PRINTSTRING=0,0,A"}));
    EXPECT_EQ(column(0, 0), GlyphA);
    // The eighth row of the cell stays blank.
    EXPECT_EQ(byteAt(7, 0), 0);
    EXPECT_TRUE(reported("PRINTSTRING=0,0,A -> A"));

    ASSERT_TRUE(draw({"PRINTSTRING=3,0,A"}));
    for (int r = 0; r < 7; ++r) {
        // At x 3 the glyph shifts right by 3 within a 16-bit word, i.e. left by 8 - 3 = 5: row 0
        // gives 0x38 << 5 = 0x0700, bytes 0x07 and 0x00.
        const unsigned word = static_cast<unsigned>(GlyphA[static_cast<std::size_t>(r)]) << 5;
        EXPECT_EQ(byteAt(r, 0), word >> 8) << r;
        EXPECT_EQ(byteAt(r, 1), word & 0xFF) << r;
    }
}

TEST_F(DisplayTest, LittleEndianWordsSwapTheTwoBytes)
{
    ASSERT_TRUE(draw({"BIGENDIAN=FALSE", "PRINTSTRING=0,0,A"}));
    // The word at x 0 is stored low byte first, so the glyph's byte lands in column 1 and column 0
    // stays clear.
    EXPECT_EQ(column(0, 1), GlyphA);
    EXPECT_EQ(column(0, 0), std::vector<unsigned char>(7, 0));
}

TEST_F(DisplayTest, DrawingIsExclusiveOrSoTwiceRestores)
{
    std::string display(1024, '\0');
    // A patterned image, i * 37 in its low byte, shows that drawing flips bits rather than setting
    // them.
    for (std::size_t i = 0; i < display.size(); ++i) display[i] = static_cast<char>(i * 37);
    ASSERT_TRUE(draw({"PRINTSTRING=5,9,Hello, world", "PRINTSTRING=5,9,Hello, world"}, 0, display));
    // "," is the delimiter, so the text is "Hello" both times
    EXPECT_EQ(bytesOf("t.bin"), display);
}

TEST_F(DisplayTest, TextWrapsAtTheLineEndAndTheScreenBottom)
{
    // After the 'A' at x 120 the next one does not fit on the line and moves to row 8 at x 0.
    ASSERT_TRUE(draw({"PRINTSTRING=120,0,AA"}));
    EXPECT_EQ(column(0, 15), GlyphA);  // x 120 is byte 15
    EXPECT_EQ(column(8, 0), GlyphA);   // next text line, x 0

    // 16 * 8 extra bytes give eight more rows past the 64 of the image.
    ASSERT_TRUE(draw({"PRINTSTRING=0,60,AA"}, 16 * 8));
    EXPECT_EQ(column(60, 0), GlyphA);  // first character from row 60, on past the buffer
    // the second one at the top, at x 6: shifted by two pixels into byte 0 and 1
    EXPECT_EQ(byteAt(0, 0), 0x00);
    // 0x38 << (8 - 6) = 0xE0, all in byte 1, leaving byte 0 clear.
    EXPECT_EQ(byteAt(0, 1), 0x38 << 2);
}

TEST_F(DisplayTest, GlyphAtTheRightEdgeSpillsIntoTheNextRow)
{
    ASSERT_TRUE(draw({"PRINTSTRING=125,0,A"}));
    // x 125: byte 15 holds the left part, the next row's byte 0 the rest
    const unsigned word = 0x38u << 3;
    EXPECT_EQ(byteAt(0, 15), word >> 8);
    EXPECT_EQ(byteAt(1, 0), word & 0xFF);
}

TEST_F(DisplayTest, ArgumentErrorsStopTheScript)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"PRINTSTRING=128,0,X", "x > 127"}, {"PRINTSTRING=-1,0,X", "x < 0"}, {"PRINTSTRING=0,64,X", "y > 63"},
        {"PRINTSTRING=0,,X", "y < 0"},
    };
    for (const auto& [line, error] : cases) {
        reports.clear();
        EXPECT_FALSE(draw({line}));
        // Each error is shown between CR LF pairs and followed by the ready prompt, and the script
        // returns false.
        EXPECT_TRUE(reported("\r\n" + error + "\r\nReady! ")) << allReports();
    }
    dir.write("t.bin", std::string(1024, '\0'));
    // Without DISPLAYADDR the script stops at the first drawing command.
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "PRINTSTRING=0,0,X"}));
    EXPECT_TRUE(reported("FDisplayAddr undefined"));
    // An address equal to the file size is already out of range.
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "DISPLAYADDR=1024"}));
    EXPECT_TRUE(reported("Position exceeds filesize! DISPLAYADDR=1024"));
}

TEST_F(DisplayTest, DrawingPastTheEndRaisesAndChangesNothing)
{
    // Rows 60 to 66 need 67 * 16 = 1072 bytes, more than the 1024 there; the error comes before
    // any byte changes.
    EXPECT_THROW(draw({"PRINTSTRING=0,60,A"}), PatchError);
    EXPECT_EQ(bytesOf("t.bin"), std::string(1024, '\0'));
}

TEST_F(DisplayTest, TestBitmapStoresTheImageBottomRowFirstInverted)
{
    // The file name may be quoted; the bitmap is written into the folder.
    ASSERT_TRUE(draw({"TESTBITMAP=\"empty.bmp\""}));
    const std::string empty = bytesOf("empty.bmp");
    // 1086 = 62 bytes of header and palette + 64 rows of 16 bytes.
    ASSERT_EQ(empty.size(), 1086u);
    EXPECT_EQ(empty.substr(0, 2), "BM");
    auto le32 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(empty[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(empty[at + 1])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(empty[at + 2])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(empty[at + 3])) << 24;
    };
    EXPECT_EQ(le32(2), 1086u);
    EXPECT_EQ(le32(10), 62u);
    EXPECT_EQ(le32(18), 128u);
    EXPECT_EQ(le32(22), 64u);
    // The 16-bit field at offset 28 is the bit depth, 1.
    EXPECT_EQ(le32(28) & 0xFFFF, 1u);
    EXPECT_EQ(le32(34), 1024u);
    // Palette entry 0 is black and entry 1 white.
    EXPECT_EQ(le32(54), 0u);
    EXPECT_EQ(le32(58), 0x00FFFFFFu);
    // A clear display is stored as all ones: every bit is inverted.
    EXPECT_EQ(empty.substr(62), std::string(1024, '\xFF'));

    std::string onePixel(1024, '\0');
    onePixel[0] = '\x80';
    ASSERT_TRUE(draw({"TESTBITMAP=one.bmp"}, 0, onePixel));
    const std::string one = bytesOf("one.bmp");
    // The set pixel at the top left becomes a cleared top bit in the last stored row.
    EXPECT_EQ(one[62 + 63 * 16], '\x7F');  // the top row is stored last
    EXPECT_EQ(one[62], '\xFF');
}

TEST_F(DisplayTest, TestBitmapBeforeDisplayAddrRaisesAndWritesNothing)
{
    dir.write("t.bin", std::string(1024, '\0'));
    // Without DISPLAYADDR TESTBITMAP raises instead of returning false.
    EXPECT_THROW(run({"TARGETFILE=t.bin", "TESTBITMAP=x.bmp"}), PatchError);
    EXPECT_FALSE(std::filesystem::exists(file("x.bmp")));
}

TEST_F(DisplayTest, DataListingOfFullAndPartialLines)
{
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(0xA0 + i);
    dir.write("t.bin", bytes);
    // Builds one expected listing line: the address in eight hex digits, then each byte as h'xx
    // separated by commas.
    auto line = [&](unsigned address, int from, int count) {
        std::string l = hex8(address) + "\t.DATA.B ";
        for (int i = from; i < from + count; ++i)
            l += (i > from ? "," : "") + std::string("h'") + hexBytes(bytes.substr(static_cast<std::size_t>(i), 1));
        return l + "\r\n";
    };
    // GOTO=2 makes the listing start at byte 2, while $300000 is only the address printed beside
    // it.
    ASSERT_TRUE(run({"TARGETFILE=t.bin", "GOTO=2", "MAKECSOURCE=x.src,$300000,32", "INSERTLIST=0"}));
    EXPECT_EQ(bytesOf("x.src"), "\t.align 4\r\nOSBLOCK:\t.DATA.L h'00300000,h'00000020\r\n" + line(0x300000, 2, 16) +
                                    line(0x300010, 18, 16));
    // INSERTLIST=0 then wrote its zero at byte 2, so MAKECSOURCE left the position where it found
    // it.
    EXPECT_EQ(bytesOf("t.bin")[2], '\0');  // the position came back for the next write

    dir.write("t.bin", bytes);
    ASSERT_TRUE(run({"TARGETFILE=t.bin", "MAKECSOURCE=y.src,$300000,36"}));
    // 36 bytes give two full lines of 16 and one of 4.
    EXPECT_EQ(bytesOf("y.src"), "\t.align 4\r\nOSBLOCK:\t.DATA.L h'00300000,h'00000024\r\n" + line(0x300000, 0, 16) +
                                    line(0x300010, 16, 16) + line(0x300020, 32, 4));
    // The header still gives the 36 asked for, h'24, while only bytes 30 to 39 are listed.
    ASSERT_TRUE(run({"TARGETFILE=t.bin", "GOTO=30", "MAKECSOURCE=z.src,0,36"}));  // only 10 bytes are left
    EXPECT_EQ(bytesOf("z.src"), "\t.align 4\r\nOSBLOCK:\t.DATA.L h'00000000,h'00000024\r\n" + line(0, 30, 10));
}

TEST_F(DisplayTest, ObsoleteCommandsAreAccepted)
{
    ASSERT_TRUE(draw({"FONTADDR=$1234", "PRINTLIST=anything"}));
    // FONTADDR is echoed with an obsolete note; PRINTLIST is accepted without any report.
    EXPECT_TRUE(reported("FONTADDR=$1234FONTADDR: obsolete.\r\n"));
    EXPECT_FALSE(reported("PRINTLIST"));
}

}  // namespace
}  // namespace qm::patch
