#include "patch/bmp_converters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "patch/output_file.h"
#include "patch/patch_errors.h"
#include "support/ansi.h"
#include "support/file_utils.h"
#include "support/files.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace qm::patch {
namespace {

constexpr std::size_t FileSizeOffset = 2, WidthOffset = 18, HeightOffset = 22, BitDepthOffset = 28,
                      ImageSizeOffset = 34, PaletteOffset = 54;

// What one converter accepts: the header fields it checks, and how many bytes
// it reads before and after them.
struct BitmapKind {
    std::size_t headerBytes;
    std::uint32_t fileSize;
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitDepth;
    std::uint32_t imageSize;
    std::size_t pixelBytes;
};

constexpr BitmapKind Bitmap256{1078, 0x1B36, 92, 64, 8, 0x1700, 0x1700};
constexpr BitmapKind Bitmap24{54, 0x4538, 92, 64, 24, 0x4502, 0x4500};
constexpr BitmapKind BitmapIcon{62, 0x8A, 30, 19, 1, 0x4C, 0x4C};

constexpr std::size_t PictureWidth = 92, PictureHeight = 64;
constexpr std::size_t IconRowBytes = 4, IconRows = 17;

// Where a name leads once its links are followed, for names that need not exist.
std::string resolvedPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::absolute(path, ec);
    if (!ec) resolved = std::filesystem::weakly_canonical(resolved, ec);
    return ec ? path : resolved.string();
}

std::uint16_t readLE16(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t readLE32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Up to count bytes; fewer only at the end of the file or on a read error.
std::vector<std::uint8_t> readUpTo(int fd, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes.data() + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

struct Bitmap {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> pixels;
};

// The bitmap when it is of the given kind; empty header when it is not (or
// cannot be opened), so that the next converter may try.
Bitmap readBitmap(const std::string& input, const BitmapKind& kind)
{
    const support::UniqueFd file = support::openRegularFile(input, O_RDONLY);
    if (!file.valid()) return {};
    Bitmap bitmap{readUpTo(file.get(), kind.headerBytes), {}};
    const std::vector<std::uint8_t>& h = bitmap.header;
    if (h.size() < kind.headerBytes || h[0] != 'B' || h[1] != 'M' || readLE32(h, FileSizeOffset) != kind.fileSize ||
        readLE32(h, WidthOffset) != kind.width || readLE32(h, HeightOffset) != kind.height ||
        readLE16(h, BitDepthOffset) != kind.bitDepth || readLE32(h, ImageSizeOffset) != kind.imageSize)
        return {};
    bitmap.pixels = readUpTo(file.get(), kind.pixelBytes);
    if (bitmap.pixels.size() < kind.pixelBytes)
        throw PatchError("Cannot read " + input + ": the bitmap is truncated");
    return bitmap;
}

// Written beside the output under a temporary name and renamed over it, so
// that a failed write never leaves a partial output.
void writeOutput(const std::string& output, const std::vector<std::uint8_t>& bytes)
{
    OutputFile file(output);
    file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    file.commit();
}

void putRgb565(std::vector<std::uint8_t>& out, std::size_t at, std::uint8_t blue, std::uint8_t green,
               std::uint8_t red)
{
    const auto pixel = static_cast<std::uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
    out[at] = static_cast<std::uint8_t>(pixel >> 8);
    out[at + 1] = static_cast<std::uint8_t>(pixel & 0xFF);
}

// Bitmap rows are stored bottom first; the picture is written top first.
template <typename PutPixel>
std::vector<std::uint8_t> picture(std::size_t bitmapRowBytes, PutPixel putPixel)
{
    std::vector<std::uint8_t> out(PictureWidth * PictureHeight * 2);
    for (std::size_t k = 0; k < PictureHeight; ++k) {
        const std::size_t outRow = (PictureHeight - 1 - k) * PictureWidth * 2;
        for (std::size_t x = 0; x < PictureWidth; ++x) putPixel(out, outRow + 2 * x, k * bitmapRowBytes, x);
    }
    return out;
}

template <typename Convert>
bool convert(std::string_view argument, const BitmapKind& kind, Convert toOutput)
{
    const ConverterNames names = ConverterNamesOf(argument);
    if (names.input.empty() || OutputReplacesInput(names)) return false;
    const Bitmap bitmap = readBitmap(names.input, kind);
    if (bitmap.header.empty()) return false;
    writeOutput(names.output, toOutput(bitmap));
    return true;
}

}  // namespace

ConverterNames ConverterNamesOf(std::string_view argument)
{
    const auto semicolon = argument.find(';');
    const std::string_view input = support::trimBlanks(argument.substr(0, semicolon));
    std::string_view output;
    if (semicolon != std::string_view::npos) output = support::trimBlanks(argument.substr(semicolon + 1));
    return {support::resolveCaseInsensitive(input),
            output.empty() ? ConverterOutputName(argument) : std::string(output)};
}

bool OutputReplacesInput(const ConverterNames& names)
{
    if (!support::isRegularFile(names.input)) return false;
    // The output is looked up the way an input would be, so "ICON" is the
    // file "icon" when no "ICON" exists.
    const std::string output = support::resolveCaseInsensitive(names.output);
    return support::sameFile(names.input, output) || resolvedPath(names.input) == resolvedPath(output);
}

std::string ConverterOutputName(std::string_view argument)
{
    const std::string_view input = support::trimBlanks(argument.substr(0, argument.find(';')));
    const auto slash = input.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string name(input.substr(nameStart));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(input.substr(0, nameStart)) + support::ReplaceText(name, ".BMP", ".CGI", false);
}

bool Bmp256ToCgi(std::string_view argument)
{
    return convert(argument, Bitmap256, [](const Bitmap& bitmap) {
        return picture(PictureWidth, [&](std::vector<std::uint8_t>& out, std::size_t at, std::size_t row,
                                         std::size_t x) {
            const std::size_t entry = PaletteOffset + 4 * std::size_t{bitmap.pixels[row + x]};
            putRgb565(out, at, bitmap.header[entry], bitmap.header[entry + 1], bitmap.header[entry + 2]);
        });
    });
}

bool Bmp24ToCgi(std::string_view argument)
{
    return convert(argument, Bitmap24, [](const Bitmap& bitmap) {
        return picture(PictureWidth * 3, [&](std::vector<std::uint8_t>& out, std::size_t at, std::size_t row,
                                             std::size_t x) {
            const std::uint8_t* p = &bitmap.pixels[row + 3 * x];
            putRgb565(out, at, p[0], p[1], p[2]);
        });
    });
}

bool BmpToIcon(std::string_view argument)
{
    return convert(argument, BitmapIcon, [](const Bitmap& bitmap) {
        // With palette entry 0 black a set bit must be a black pixel, which is
        // what the calculator shows for a set bit.
        const bool invert = readLE32(bitmap.header, PaletteOffset) == 0;
        std::vector<std::uint8_t> out(IconRows * IconRowBytes);
        // The bitmap's bottom and top rows are a frame the icon has no room for.
        for (std::size_t k = 1; k <= IconRows; ++k) {
            const std::size_t outRow = (IconRows - k) * IconRowBytes;
            for (std::size_t i = 0; i < IconRowBytes; ++i) {
                const std::uint8_t byte = bitmap.pixels[k * IconRowBytes + i];
                out[outRow + i] = invert ? static_cast<std::uint8_t>(~byte) : byte;
            }
            out[outRow + IconRowBytes - 1] &= 0xFC;  // the icon is 30 pixels wide
        }
        return out;
    });
}

bool ConvertBitmap(std::string_view argument)
{
    return Bmp256ToCgi(argument) || Bmp24ToCgi(argument) || BmpToIcon(argument);
}

}  // namespace qm::patch
