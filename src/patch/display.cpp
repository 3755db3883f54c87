// The display image inside the target (128x64 pixels, 16 bytes a row, bit 7
// the leftmost pixel), text drawn into it, its export as a bitmap file, and
// the assembler data listing of a slice of the target.


#include "patch/font5x7.h"
#include "patch/output_file.h"
#include "patch/patch_errors.h"
#include "patch/patch_numbers.h"
#include "patch/patcher.h"
#include "support/text.h"

namespace qm::patch {
namespace {

// 128 x 64 one-bit pixels at 8 a byte is 1024 bytes; 128 / 8 gives the 16 bytes of a row.
constexpr int DisplayBytes = 1024;
constexpr int RowBytes = 16;

// Bitmap header fields are little-endian, so the lowest byte goes first.
void putLe32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putLe16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// 14 bytes of file header, 40 of info header and a two-entry palette of 4 bytes each make the 62
// that both the size and the pixel offset use. The fields are width 128, planes 1, 1 bit per
// pixel, no compression and 1024 bytes of image. A 16-byte row is already a multiple of 4, so no
// row padding is needed.
std::string bitmapHeader()
{
    std::string h = "BM";
    putLe32(h, 62 + DisplayBytes);  // file size
    putLe32(h, 0);
    putLe32(h, 62);  // pixel data offset
    putLe32(h, 40);
    putLe32(h, 128);
    putLe32(h, 64);  // positive: bottom row first
    putLe16(h, 1);
    putLe16(h, 1);
    putLe32(h, 0);
    putLe32(h, DisplayBytes);
    for (int i = 0; i < 4; ++i) putLe32(h, 0);  // resolutions, colours used and important
    putLe32(h, 0x00000000);  // entry 0: black
    putLe32(h, 0x00FFFFFF);  // entry 1: white
    return h;
}

}  // namespace

// The value goes through scriptPosition, so the script's own offsets apply. A position at or
// beyond the current file size is refused with a script error; only a valid one is stored and
// echoed in hex.
TPatcher::Outcome TPatcher::cmdDisplayAddr(std::string_view value)
{
    PatchTarget& target = RequireTarget();
    const std::int64_t p = scriptPosition(value);
    if (p >= target.size()) return {{}, "Position exceeds filesize! " + line_, true};
    if (p < 0) target.seek(p);  // raises: no file has such a place
    FDisplayAddr = p;
    return {" -> " + hex8(static_cast<std::uint32_t>(p)), {}};
}

// Fields 1 to 3 are x, y and the text. A missing or unreadable coordinate becomes -1 and so fails
// the x < 0 or y < 0 check. The display address must already be set by cmdDisplayAddr.
TPatcher::Outcome TPatcher::cmdPrintString(const Fields& f)
{
    const std::int32_t x = lenientNumber(fieldOf(f, 1), -1);
    const std::int32_t y = lenientNumber(fieldOf(f, 2), -1);
    const std::string_view text = fieldOf(f, 3);
    if (x < 0) return {{}, "x < 0"};
    if (x > 127) return {{}, "x > 127"};
    if (y < 0) return {{}, "y < 0"};
    if (y > 63) return {{}, "y > 63"};
    if (FDisplayAddr < 0) return {{}, "FDisplayAddr undefined"};
    // x and y are passed on by reference, so each character starts where the one before left off.
    PrintString(x, y, text);
    return {" -> " + std::string(text), {}};
}

void TPatcher::PrintString(int x, int y, std::string_view text)
{
    // The guard puts the target position back after the many seeks the glyphs make.
    PositionGuard guard(RequireTarget());
    for (char c : text) DrawChar(static_cast<unsigned char>(c), x, y);
}

void TPatcher::DrawChar(unsigned char c, int& x, int& y)
{
    PatchTarget& target = RequireTarget();
    const Glyph glyph = glyphOf(c);
    // The glyph row byte is shifted into a 16-bit word that starts at the byte holding x. For
    // example, x = 13 gives byte 1 of the row and shift 3, so glyph bit 7 lands on word bit 10:
    // the high byte's bit 2, which is pixel 8 + 5 = 13. When x is a multiple of 8, the shift is 8
    // and the glyph fills the high byte alone.
    const int shift = 8 - x % 8;
    const std::int64_t a = FDisplayAddr + std::int64_t{RowBytes} * y + x / 8;
    // All eight words are read before any is written, so a glyph that runs
    // past the end of the target changes nothing.
    std::uint16_t words[8];
    for (int r = 0; r < 8; ++r) {
        target.seek(a + RowBytes * r);
        const std::string two = target.read(2);
        const auto b0 = static_cast<std::uint8_t>(two[0]), b1 = static_cast<std::uint8_t>(two[1]);
        // bigEndian_ decides which of the two stored bytes is the high one. XOR means that drawing
        // the same text twice at the same place restores the pixels.
        const auto stored = static_cast<std::uint16_t>(bigEndian_ ? (b0 << 8) | b1 : (b1 << 8) | b0);
        words[r] = static_cast<std::uint16_t>(stored ^ ((glyph[static_cast<std::size_t>(r)] << shift) & 0xFFFF));
    }
    for (int r = 0; r < 8; ++r) {
        target.seek(a + RowBytes * r);
        const auto hi = static_cast<char>(words[r] >> 8), lo = static_cast<char>(words[r] & 0xFF);
        target.write(bigEndian_ ? std::string{hi, lo} : std::string{lo, hi});
    }
    x += 6;
    if (x > 121) {
        x = 0;
        y += 8;
    }
    if (y > 55) y = 0;
}

TPatcher::Outcome TPatcher::cmdTestBitmap(std::string_view value)
{
    // The name is directory_ joined with the value without its quotes. Nothing is written only
    // when that joined name is blank, but it is reported either way.
    const std::string fileName = directory_ + withoutQuotes(value);
    if (!support::IsBlank(fileName)) WriteDisplayBitmap(fileName);
    return {"\r\n -> " + fileName, {}};
}

void TPatcher::WriteDisplayBitmap(const std::string& fileName)
{
    PatchTarget& target = RequireTarget();
    // The whole 1024-byte image is read first, so a display that runs past the end of the target
    // raises before any output is checked or made.
    if (FDisplayAddr < 0) throw PatchError("TESTBITMAP: the display address is not defined");
    target.seek(FDisplayAddr);
    const std::string display = target.read(DisplayBytes);
    refuseTargetAsOutput(fileName);
    std::string bytes = bitmapHeader();
    // The positive height in the header means the bitmap stores its bottom row first. Each byte is
    // inverted, so a set display bit becomes index 0, black, in the palette.
    for (int row = 63; row >= 0; --row)
        for (int i = 0; i < RowBytes; ++i)
            bytes += static_cast<char>(~display[static_cast<std::size_t>(row * RowBytes + i)]);
    OutputFile file(fileName);
    file.write(bytes);
    file.commit();
}

// Field 1 is the file name, field 2 the address and field 3 the byte count. Both numbers must
// convert or PatchError is raised.
TPatcher::Outcome TPatcher::cmdMakeCSource(const Fields& f)
{
    RequireTarget();
    const std::string fileName(fieldOf(f, 1));
    const auto address = static_cast<std::uint32_t>(strictNumber(fieldOf(f, 2)));
    const std::int32_t count = strictNumber(fieldOf(f, 3));
    WriteDataListing(fileName, address, count);
    return {};
}

// The bytes come from the target's current position; address only labels the header and the lines.
// Each line is the address in hex, a tab and up to 16 "h'XX" bytes. A count of zero or less writes
// only the two header lines, and the count field shows the count's 32-bit two's-complement
// pattern.
void TPatcher::WriteDataListing(const std::string& fileName, std::uint32_t address, std::int32_t count)
{
    PatchTarget& target = RequireTarget();
    refuseTargetAsOutput(fileName);
    PositionGuard guard(target);
    OutputFile file(fileName);
    file.write("\t.align 4\r\n");
    file.write("OSBLOCK:\t.DATA.L h'" + hex8(address) + ",h'" + hex8(static_cast<std::uint32_t>(count)) + "\r\n");
    // In blocks of whole lines, so that a large slice costs no more memory than a small one.
    std::uint32_t lineAddress = address;
    for (std::int64_t left = count; left > 0;) {
        // A block holds 65536 bytes, a multiple of 16, so only the last block can end in a short
        // line. readSome returning nothing at the file's end stops the listing early.
        const std::string bytes = target.readSome(std::min<std::int64_t>(left, 16 * 4096));
        if (bytes.empty()) break;
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); i += 16, lineAddress += 16) {
            text += hex8(lineAddress) + "\t.DATA.B ";
            for (std::size_t k = i; k < std::min(bytes.size(), i + 16); ++k)
                text += (k > i ? "," : "") + std::string("h'") + hexBytes(std::string_view(bytes).substr(k, 1));
            text += "\r\n";
        }
        file.write(text);
        left -= static_cast<std::int64_t>(bytes.size());
    }
    file.commit();
}

}  // namespace qm::patch
