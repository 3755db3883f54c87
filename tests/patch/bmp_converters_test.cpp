/*
 * Tests the three bitmap converters and their dispatcher by writing hand-built bitmap files into a
 * temporary folder and comparing the converted output byte for byte. Kind records the header
 * values each converter accepts, BitmapFile builds a file from those values with any field
 * overridable, and Picture with Samples gives the expected big-endian RGB565 image for both 92x64
 * kinds. Each converter takes one argument: an input path, optionally followed by ';' and an
 * output path; without an output it falls back to the name from ConverterOutputName. Later tests
 * spoil headers, cut pixels short, block writes and make the output name the input itself, then
 * check which cases return false, which raise PatchError and that no stray file is left.
 */
#include "patch/bmp_converters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "patch/patch_errors.h"

namespace qm::patch {
namespace {

using testkit::readFile;
using testkit::TempDir;
using Bytes = std::vector<std::uint8_t>;

// What each converter accepts, as a bitmap writer needs it.
struct Kind {
    const char* name;
    bool (*convert)(std::string_view);
    // Bytes before the pixels: the 54-byte header plus the palette, e.g. 54 + 256 * 4 = 1078 for
    // the 256-colour kind.
    std::size_t headerBytes;
    // Values written into the header fields of the same names; HeaderMismatchWritesNothing shows
    // that a file differing in any of them is turned down.
    std::uint32_t fileSize, width, height;
    std::uint16_t bitDepth;
    // For true-colour this field is 17666, and fileSize 17720 is 54 + 17666, while the test writes
    // 17664 pixel bytes.
    std::uint32_t imageSize;
    // pixelBytes is the data written after the header; outputBytes is the converted size: 92 * 64
    // * 2 = 11776 for both pictures, 17 rows * 4 = 68 for the icon.
    std::size_t pixelBytes, outputBytes;
};

// 5888 = 92 * 64 one-byte palette indices, and 6966 = 1078 + 5888.
const Kind Kind256{"256-colour", Bmp256ToCgi, 1078, 6966, 92, 64, 8, 5888, 5888, 11776};
// True-colour rows are 92 * 3 = 276 bytes, already a multiple of four, so 64 rows take 17664 bytes
// with no padding.
const Kind Kind24{"true-colour", Bmp24ToCgi, 54, 17720, 92, 64, 24, 17666, 17664, 11776};
// Icon rows hold 30 bits in 4 bytes, so 19 rows make 76 bytes; the 62-byte header is 54 plus two
// 4-byte palette entries.
const Kind KindIcon{"icon", BmpToIcon, 62, 138, 30, 19, 1, 76, 76, 68};
const Kind Kinds[] = {Kind256, Kind24, KindIcon};

void putLE32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    // Writes the value low byte first over four bytes that must already exist at offset.
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Byte-for-byte conversions between the string form files are read and written in and the byte
// vectors the expectations use.
std::string toText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Bytes toBytes(const std::string& text) { return {text.begin(), text.end()}; }

// A bitmap file of the kind, header fields overridable. The data-offset field
// is left zero: the converters must read the pixels right after the header.
struct BitmapFile {
    // Declared first, so the default values below can be copied from it.
    const Kind& kind;
    Bytes palette;  // headerBytes - 54 bytes
    Bytes pixels;
    std::string signature = "BM";
    std::uint32_t fileSize = kind.fileSize, width = kind.width, height = kind.height;
    std::uint16_t bitDepth = kind.bitDepth;
    std::uint32_t imageSize = kind.imageSize;

    std::string bytes() const
    {
        // Starts from 54 zero bytes; only the fields set below get values, the rest of the header
        // stays zero.
        std::string out(54, '\0');
        // The header keeps its 54 bytes only for a two-character signature, which is all the tests
        // use.
        out.replace(0, 2, signature);
        putLE32(out, 2, fileSize);
        putLE32(out, 14, 40);
        putLE32(out, 18, width);
        putLE32(out, 22, height);
        // Offset 26 holds the 16-bit plane count and offset 28 the 16-bit bit depth, written as
        // one 32-bit value, so a depth with a high byte set lands in byte 29.
        putLE32(out, 26, 1 | std::uint32_t{bitDepth} << 16);  // one plane
        putLE32(out, 34, imageSize);
        out += toText(palette);
        out += toText(pixels);
        return out;
    }
};

// ---- 92x64 pictures ---------------------------------------------------------

constexpr std::size_t Width = 92, Height = 64;

// Field order b, g, r follows the byte order of BMP pixels and palette entries.
struct Colour {
    std::uint8_t b, g, r;
};

// The expected picture: every pixel `background` but the listed ones, top row first.
struct Picture {
    std::uint16_t background;
    // Initialised after background, which it reads: Width * Height words of it.
    std::vector<std::uint16_t> words = std::vector<std::uint16_t>(Width * Height, background);

    // outRow counts from the top, the order the converters emit rows in.
    void set(std::size_t outRow, std::size_t x, std::uint16_t word) { words[outRow * Width + x] = word; }
    // Each word goes high byte first, e.g. 0xF800 becomes F8 00.
    Bytes bytes() const
    {
        Bytes out;
        for (std::uint16_t w : words) {
            out.push_back(static_cast<std::uint8_t>(w >> 8));
            out.push_back(static_cast<std::uint8_t>(w));
        }
        return out;
    }
};

// Pixels placed by BMP row counted from the bottom, with the words they must become.
struct Placed {
    std::size_t bmpRow, x;
    Colour colour;
    std::uint16_t word;
};

const Colour White{0xFF, 0xFF, 0xFF};
const Placed Samples[] = {
    {63, 0, {0x00, 0x00, 0xFF}, 0xF800},   // red
    {63, 1, {0x00, 0xFF, 0x00}, 0x07E0},   // green
    {63, 2, {0xFF, 0x00, 0x00}, 0x001F},   // blue
    {63, 91, {0x1F, 0x27, 0x4F}, 0x4923},  // low bits dropped: R 0x4F>>3=9, G 0x27>>2=9, B 0x1F>>3=3
    {0, 5, {0xFF, 0x00, 0x00}, 0x001F},    // the bottom row is the last one out
    {1, 90, {0x00, 0xFF, 0x00}, 0x07E0},
};

Bytes expectedPicture()
{
    // 0xFFFF is white in RGB565, matching the white background of both bitmaps.
    Picture picture{0xFFFF};
    // BMP rows count from the bottom, so bmpRow 63 becomes output row 0 and bmpRow 0 becomes row
    // 63.
    for (const Placed& p : Samples) picture.set(Height - 1 - p.bmpRow, p.x, p.word);
    return picture.bytes();
}

BitmapFile bitmap256()
{
    // Index 0 is the white background, sample i uses index i + 1.
    BitmapFile file{Kind256, Bytes(1024, 0), Bytes(5888, 0)};
    // Palette entries are four bytes, blue, green, red and an unused zero; only these seven are
    // filled, the rest stay zero.
    std::vector<Colour> colours{White};
    for (const Placed& p : Samples) colours.push_back(p.colour);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        file.palette[4 * i] = colours[i].b;
        file.palette[4 * i + 1] = colours[i].g;
        file.palette[4 * i + 2] = colours[i].r;
    }
    // Rows are 92 bytes, already a multiple of four, so pixel (bmpRow, x) sits at bmpRow * 92 + x.
    for (std::size_t i = 0; i < std::size(Samples); ++i)
        file.pixels[Samples[i].bmpRow * 92 + Samples[i].x] = static_cast<std::uint8_t>(i + 1);
    return file;
}

BitmapFile bitmap24()
{
    // No palette; filling every byte with 0xFF makes each unset pixel white.
    BitmapFile file{Kind24, {}, Bytes(17664, 0xFF)};
    for (const Placed& p : Samples) {
        // 276 bytes per row and three per pixel, stored blue first.
        const std::size_t at = p.bmpRow * 276 + 3 * p.x;
        file.pixels[at] = p.colour.b;
        file.pixels[at + 1] = p.colour.g;
        file.pixels[at + 2] = p.colour.r;
    }
    return file;
}

TEST(BmpToCgi, ConvertsPixelsToRgb565TopRowFirst)
{
    TempDir dir;
    // Both 92x64 kinds must give the same picture from the same samples.
    for (const BitmapFile& file : {bitmap256(), bitmap24()}) {
        SCOPED_TRACE(file.kind.name);
        const std::string input = dir.write("pic.bmp", file.bytes());
        // The output path follows the ';'.
        ASSERT_TRUE(file.kind.convert(input + ";" + dir.file("out.cgi")));
        EXPECT_EQ(toBytes(readFile(dir.file("out.cgi"))), expectedPicture());
    }
}

// ---- icons -----------------------------------------------------------------

// A 30x19 one-bit bitmap: every pixel of palette entry 1 except the listed ones
// (entry 0), the two padding bits of each row 0 as an editor leaves them.
BitmapFile iconBitmap(Bytes palette, std::vector<std::pair<std::size_t, std::size_t>> entry0Pixels)
{
    BitmapFile file{KindIcon, std::move(palette), {}};
    for (std::size_t row = 0; row < 19; ++row) {
        // Bytes 0 to 2 and the top six bits of byte 3 cover pixels 0 to 29 as entry 1; 0xFC leaves
        // the two padding bits clear.
        std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFC};
        // Clears pixel x to entry 0: byte x / 8, mask 0x80 >> (x % 8); e.g. x = 29 clears 0x04 in
        // byte 3.
        for (const auto& [bmpRow, x] : entry0Pixels)
            if (bmpRow == row) bytes[x / 8] = static_cast<std::uint8_t>(bytes[x / 8] & ~(0x80 >> (x % 8)));
        file.pixels.insert(file.pixels.end(), bytes, bytes + 4);
    }
    return file;
}

TEST(BmpToIcon, BlackPixelsBecomeSetBitsWithoutFrameRows)
{
    TempDir dir;
    // Black entry 0: the whole bottom and top rows are black and must be
    // dropped; of the rows kept, the top one has x=0 black, the bottom one x=29.
    std::vector<std::pair<std::size_t, std::size_t>> black{{17, 0}, {1, 29}};
    for (std::size_t x = 0; x < 30; ++x) {
        black.emplace_back(0, x);
        black.emplace_back(18, x);
    }
    // Entry 0 is black with all four bytes zero, entry 1 white.
    const BitmapFile file = iconBitmap({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, black);
    ASSERT_TRUE(BmpToIcon(dir.write("icon.bmp", file.bytes()) + ";" + dir.file("out")));

    // 17 rows of 4 bytes, the BMP rows 17 down to 1; black pixels become set bits and every other
    // bit is clear.
    Bytes expected(68, 0);
    expected[0] = 0x80;           // output row 0 = BMP row 17
    expected[16 * 4 + 3] = 0x04;  // output row 16 = BMP row 1, pixel 29
    EXPECT_EQ(toBytes(readFile(dir.file("out"))), expected);
}

TEST(BmpToIcon, NonZeroFirstPaletteEntryCopiesBytes)
{
    TempDir dir;
    // Any non-zero entry 0 counts, even one whose colour bytes are black.
    const Bytes palettes[] = {{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0}};
    for (const Bytes& palette : palettes) {
        BitmapFile file = iconBitmap(palette, {{17, 0}, {1, 29}});
        // Set padding bits must still come out clear.
        for (std::size_t row = 0; row < 19; ++row) file.pixels[row * 4 + 3] |= 0x03;
        // Pixels 24 to 27 cleared, 28 and 29 set, padding set; only 0x0C of it may come out.
        file.pixels[17 * 4 + 3] = 0x0F;
        ASSERT_TRUE(BmpToIcon(dir.write("icon.bmp", file.bytes()) + ";" + dir.file("out")));

        Bytes expected;
        // With a non-zero entry 0 the bits are copied as they stand: entry-1 pixels stay set and
        // padding is cleared, 0xFC in each last byte.
        for (std::size_t i = 0; i < 17; ++i) expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFC});
        expected[0] = 0x7F;
        expected[3] = 0x0C;
        // 0xFC with pixel 29 (0x04) cleared.
        expected[16 * 4 + 3] = 0xF8;
        EXPECT_EQ(toBytes(readFile(dir.file("out"))), expected);
    }
}

// ---- names -----------------------------------------------------------------

TEST(ConverterOutputName, UpperCasesTheFileNameAndKeepsTheFolder)
{
    // As the cases show, the file name is upper-cased and each ".BMP" in it becomes ".CGI", the
    // folder part is kept as written, and anything from ';' on leaves the name unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"icon.bmp", "ICON.CGI"},
        {"/tmp/x/pic.bmp", "/tmp/x/PIC.CGI"},
        {"sub.bmp/My.Bmp.bmp", "sub.bmp/MY.CGI.CGI"},
        {"a.bmp;b.bin", "A.CGI"},
        {"a.bmp;  ", "A.CGI"},
        {"noext", "NOEXT"},
        {"a.bmpx", "A.CGIX"},
    };
    for (const auto& [argument, name] : cases) EXPECT_EQ(ConverterOutputName(argument), name) << argument;
}

TEST(BmpConverters, OutputNaming)
{
    TempDir dir;
    const std::string bytes = bitmap24().bytes();
    // Paths are given in full, so the default output lands in the same folder.
    const std::string base = dir.path().string() + "/";

    dir.write("pic.bmp", bytes);
    EXPECT_TRUE(Bmp24ToCgi(base + "pic.bmp"));
    EXPECT_TRUE(std::filesystem::exists(base + "PIC.CGI"));
    // A blank output after ';' still means the default name.
    EXPECT_TRUE(Bmp24ToCgi(base + "pic.bmp;  "));

    // The input is found without regard to case; the default output follows the name as written.
    std::filesystem::remove(base + "PIC.CGI");
    EXPECT_TRUE(Bmp24ToCgi(base + "PIC.BMP"));
    EXPECT_TRUE(std::filesystem::exists(base + "PIC.CGI"));

    std::filesystem::remove(base + "PIC.CGI");
    // With an explicit output only that file is written; the default name is not created.
    EXPECT_TRUE(Bmp24ToCgi(base + "pic.bmp;" + base + "b.bin"));
    EXPECT_EQ(toBytes(readFile(base + "b.bin")), expectedPicture());
    EXPECT_FALSE(std::filesystem::exists(base + "PIC.CGI"));
}

// ---- rejected and failing inputs --------------------------------------------

std::vector<std::string> folderListing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // Sorted so the comparisons below do not depend on directory order.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

BitmapFile validBitmap(const Kind& kind)
{
    // Chooses the valid bitmap by comparing the converter's function pointer.
    if (kind.convert == Bmp256ToCgi) return bitmap256();
    if (kind.convert == Bmp24ToCgi) return bitmap24();
    // Icon: all-zero palette and every pixel of entry 1.
    return iconBitmap(Bytes(8, 0), {});
}

// The message of the PatchError the conversion raised; empty when it raised none.
std::string patchErrorOf(bool (*convert)(std::string_view), const std::string& argument)
{
    // Only PatchError is caught; any other exception reaches the test framework.
    try {
        convert(argument);
    } catch (const PatchError& e) {
        return e.what();
    }
    return {};
}

TEST(BmpConverters, HeaderMismatchWritesNothing)
{
    struct Fault {
        const char* name;
        void (*spoil)(BitmapFile&);
        // When set, the file is cut one byte short of its header and palette instead of having a
        // field changed.
        bool shortHeader;
    };
    const Fault faults[] = {
        // Between them the faults touch every byte of a field.
        {"signature first byte", [](BitmapFile& f) { f.signature = "MM"; }, false},
        {"signature second byte", [](BitmapFile& f) { f.signature = "BA"; }, false},
        {"file size", [](BitmapFile& f) { f.fileSize += 0x10000; }, false},
        {"width of another kind", [](BitmapFile& f) { f.width = f.kind.width == 92 ? 30 : 92; }, false},
        {"width beyond 16 bits", [](BitmapFile& f) { f.width += 0x10000; }, false},
        {"height", [](BitmapFile& f) { f.height |= 0x01000000; }, false},
        {"bit depth of another kind", [](BitmapFile& f) { f.bitDepth = f.kind.bitDepth == 24 ? 8 : 24; }, false},
        {"bit depth high byte", [](BitmapFile& f) { f.bitDepth |= 0x100; }, false},
        {"image size", [](BitmapFile& f) { f.imageSize -= 1; }, false},
        {"short header", [](BitmapFile&) {}, true},
    };
    for (const Kind& kind : Kinds) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(kind.name) + ": " + fault.name);
            TempDir dir;
            BitmapFile file = validBitmap(kind);
            fault.spoil(file);
            std::string bytes = file.bytes();
            // headerBytes - 1 leaves every header field complete for the true-colour kind but cuts
            // the palette of the other two.
            if (fault.shortHeader) bytes.resize(kind.headerBytes - 1);
            const std::string input = dir.write("in.bmp", bytes);
            // A header mismatch returns false instead of raising, both with the default output and
            // with an explicit one.
            EXPECT_FALSE(kind.convert(input));
            EXPECT_FALSE(kind.convert(input + ";" + dir.file("out")));
            EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"in.bmp"});
        }
    }
}

TEST(BmpConverters, MissingInputGivesFalse)
{
    TempDir dir;
    // A missing input gives false for each converter, even with an explicit output.
    for (const Kind& kind : Kinds) EXPECT_FALSE(kind.convert(dir.file("none.bmp") + ";" + dir.file("out"))) << kind.name;
    EXPECT_FALSE(ConvertBitmap(dir.file("none.bmp")));
    // An empty argument names no file and also gives false.
    EXPECT_FALSE(ConvertBitmap(""));
    EXPECT_TRUE(folderListing(dir.path()).empty());
}

TEST(BmpConverters, TruncatedPixelsRaiseAndLeaveNoOutput)
{
    for (const Kind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        std::string bytes = validBitmap(kind).bytes();
        // Dropping the last pixel byte keeps the header valid, so the failure comes from reading
        // the pixels.
        bytes.pop_back();
        const std::string input = dir.write("in.bmp", bytes);
        // An older output is left as it was.
        dir.write("IN.CGI", "old");
        // The PatchError message names the input path.
        EXPECT_NE(patchErrorOf(kind.convert, input).find(input), std::string::npos);
        // The older output is neither replaced nor joined by another file.
        EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"IN.CGI", "in.bmp"}));
        EXPECT_EQ(readFile(dir.file("IN.CGI")), "old");
    }
}

TEST(BmpConverters, FailedWriteRaisesAndLeavesNoOutput)
{
    TempDir dir;
    const std::string input = dir.write("in.bmp", bitmap24().bytes());

    const std::string missingFolder = dir.file("nowhere/out.cgi");
    // The output folder does not exist; the message names the output path.
    EXPECT_NE(patchErrorOf(Bmp24ToCgi, input + ";" + missingFolder).find(missingFolder), std::string::npos);

    const std::string readOnly = dir.write("locked.cgi", "old");
    ::chmod(readOnly.c_str(), 0444);
    EXPECT_NE(patchErrorOf(Bmp24ToCgi, input + ";" + readOnly).find(readOnly), std::string::npos);
    EXPECT_EQ(readFile(readOnly), "old");

    const std::string folder = dir.file("folder.cgi");
    std::filesystem::create_directory(folder);
    // A directory in the output's place cannot be written as a file.
    EXPECT_NE(patchErrorOf(Bmp24ToCgi, input + ";" + folder).find(folder), std::string::npos);
    // None of the three failed writes left a file behind.
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"folder.cgi", "in.bmp", "locked.cgi"}));
}

TEST(ConvertBitmap, PicksTheConverterForEachKind)
{
    for (const Kind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const std::string input = dir.write("in.bmp", validBitmap(kind).bytes());
        // The direct run gives the reference output to compare with.
        ASSERT_TRUE(kind.convert(input + ";" + dir.file("direct")));
        ASSERT_TRUE(ConvertBitmap(input));
        // ConvertBitmap without an output writes the default name IN.CGI.
        const std::string output = readFile(dir.file("IN.CGI"));
        EXPECT_EQ(output.size(), kind.outputBytes);
        EXPECT_EQ(output, readFile(dir.file("direct")));
        // Only its own converter takes it.
        for (const Kind& other : Kinds) {
            if (&other == &kind) continue;
            // Each converter turns down the other kinds' bitmaps by their headers.
            EXPECT_FALSE(other.convert(input + ";" + dir.file("other"))) << other.name;
        }
    }
}

// ---- an output over its input -------------------------------------------------

// "input[;output]" with both names taken as in the folder.
std::string inFolder(const TempDir& dir, std::string_view argument)
{
    // Without ';' only the input is prefixed, so the converter falls back to its default output.
    const auto semicolon = argument.find(';');
    std::string out = dir.file(argument.substr(0, semicolon));
    if (semicolon != std::string_view::npos) out += ";" + dir.file(argument.substr(semicolon + 1));
    return out;
}

TEST(BmpConverters, OutputNeverReplacesItsInput)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* input;     // the bitmap's name in the folder
        const char* argument;  // names in the folder
        void (*prepare)(const fs::path& folder);
    };
    const Case cases[] = {
        {"PIC.DAT", "PIC.DAT", nullptr},  // the name made from the input is the input's
        {"icon", "icon", nullptr},        // "ICON" is looked up as "icon"
        {"icon", "ICON", nullptr},
        {"in.bmp", "in.bmp;in.bmp", nullptr},
        {"in.bmp", "in.bmp;IN.BMP", nullptr},
        {"in.bmp", "in.bmp;sub/../in.bmp", [](const fs::path& f) { fs::create_directory(f / "sub"); }},
        {"in.bmp", "in.bmp;soft.cgi", [](const fs::path& f) { fs::create_symlink("in.bmp", f / "soft.cgi"); }},
        {"in.bmp", "in.bmp;hard.cgi", [](const fs::path& f) { fs::create_hard_link(f / "in.bmp", f / "hard.cgi"); }},
        {"in.bmp", "soft.bmp;in.bmp", [](const fs::path& f) { fs::create_symlink("in.bmp", f / "soft.bmp"); }},
        {"in.bmp", "in.bmp;here/in.bmp", [](const fs::path& f) { fs::create_directory_symlink(".", f / "here"); }},
    };
    for (const Kind& kind : Kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.argument);
            TempDir dir;
            const std::string bytes = validBitmap(kind).bytes();
            dir.write(c.input, bytes);
            // prepare creates the links or folder that make the output name reach the input.
            if (c.prepare) c.prepare(dir.path());
            const std::vector<std::string> before = folderListing(dir.path());
            const std::string argument = inFolder(dir, c.argument);

            const ConverterNames names = ConverterNamesOf(argument);
            // Each case names the input by another spelling or path, and ConverterNamesOf with
            // OutputReplacesInput must see through it.
            EXPECT_TRUE(OutputReplacesInput(names)) << names.input << " <- " << names.output;
            // Such a case returns false rather than raising PatchError.
            EXPECT_FALSE(kind.convert(argument));
            // Nor does any other converter, run after run.
            EXPECT_FALSE(ConvertBitmap(argument));
            EXPECT_FALSE(ConvertBitmap(argument));
            // The input keeps its bytes and the folder gains no file.
            EXPECT_EQ(readFile(dir.file(c.input)), bytes);
            EXPECT_EQ(folderListing(dir.path()), before);
        }
    }
}

TEST(BmpConverters, OutputsThatOnlyLookLikeTheInputAreWritten)
{
    // Names alike in letters or in the last part, but other files.
    struct Case {
        const char *input, *argument, *output;
    };
    // Each output file exists before the run, so the name resolves to it and not to the input.
    const Case cases[] = {
        {"icon", "icon", "ICON"},  // an older output beside the input
        {"in.bmp", "in.bmp;IN.BMP", "IN.BMP"},
        {"in.bmp", "in.bmp;sub/in.bmp", "sub/in.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        const std::string bytes = bitmap24().bytes();
        const std::string input = dir.write(c.input, bytes);
        // Made for every case; only the last one writes into it.
        std::filesystem::create_directory(dir.path() / "sub");
        dir.write(c.output, "old");
        const std::string argument = inFolder(dir, c.argument);

        EXPECT_FALSE(OutputReplacesInput(ConverterNamesOf(argument)));
        // The old content is replaced by the converted picture.
        EXPECT_TRUE(ConvertBitmap(argument));
        EXPECT_EQ(toBytes(readFile(dir.file(c.output))), expectedPicture());
        EXPECT_EQ(readFile(input), bytes);
    }
}

}  // namespace
}  // namespace qm::patch
