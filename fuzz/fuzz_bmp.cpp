// The bitmap converters on damaged bitmaps. Random bytes seldom pass the
// header checks, so most inputs are shaped into one of the three kinds.
//
// Input: byte 0 picks the kind (low 2 bits; 3 writes the rest of the input
// as the file unchanged), an explicit output name (bit 2) and a header field
// to overwrite with bytes 1-4 (bits 3-5, 0 and 7 for none). The rest follows a
// 54-byte header of the kind: palette and pixels, as short as it is.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "patch/bmp_converters.h"
#include "patch/patch_errors.h"

namespace {

namespace fs = std::filesystem;

std::string& folderPath()
{
    static std::string path;
    return path;
}

void removeFolder()
{
    std::error_code ec;
    fs::remove_all(folderPath(), ec);
}

const std::string& folder()
{
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "qmfuzz-bmp-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folderPath() = pattern;
        std::atexit(removeFolder);
        return pattern + "/";
    }();
    return path;
}

void putLE32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

std::string shapedFile(const std::uint8_t* data, std::size_t size)
{
    struct Fields {
        std::uint32_t fileSize, width, height, bitDepth, imageSize;
    };
    const Fields kinds[] = {{0x1B36, 92, 64, 8, 0x1700}, {0x4538, 92, 64, 24, 0x4502}, {0x8A, 30, 19, 1, 0x4C}};
    const std::size_t kind = data[0] & 3u;
    if (kind == 3) return {reinterpret_cast<const char*>(data + 1), size - 1};

    std::string file(54, '\0');
    file[0] = 'B';
    file[1] = 'M';
    putLE32(file, 2, kinds[kind].fileSize);
    putLE32(file, 18, kinds[kind].width);
    putLE32(file, 22, kinds[kind].height);
    putLE32(file, 28, kinds[kind].bitDepth);  // and no compression
    putLE32(file, 34, kinds[kind].imageSize);
    const std::size_t spoiled = (data[0] >> 3) & 7u;
    if (spoiled != 0 && spoiled != 7 && size >= 5) {
        // The signature, file size, width, height, bit depth and image size.
        const std::size_t offsets[] = {0, 0, 2, 18, 22, 28, 34};
        file.replace(offsets[spoiled], 4, reinterpret_cast<const char*>(data + 1), 4);
    }
    file.append(reinterpret_cast<const char*>(data + 1), size - 1);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::string input = folder() + "in.bmp";
    {
        const std::string file = shapedFile(data, size);
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        if (!out) std::abort();
    }
    const bool named = (data[0] & 4u) != 0;
    const std::string output = folder() + (named ? "out.bin" : "IN.CGI");

    bool converted = false;
    try {
        converted = qm::patch::ConvertBitmap(named ? input + ";" + output : input);
    } catch (const qm::patch::PatchError&) {
        // A truncated bitmap; it must have left nothing behind.
    }

    // Only a whole picture or icon may be left, and nothing besides it.
    std::error_code ec;
    if (converted) {
        const auto written = fs::file_size(output, ec);
        if (ec || (written != 11776 && written != 68)) std::abort();
    } else if (fs::exists(output, ec)) {
        std::abort();
    }
    fs::remove(output, ec);
    for (const auto& entry : fs::directory_iterator(folder())) {
        if (entry.path().filename() != "in.bmp") std::abort();
    }
    return 0;
}
