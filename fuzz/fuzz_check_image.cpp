// The image check on damaged small images: a builder image of the scaled-down
// geometry (same rules, sixteenth of the size), resized and patched as the
// input says, checked and sometimes recorded in a repository.
//
// Input: byte 0 picks the base image (low 3 bits), the name (bit 5), the
// backup-area flag (bit 6) and recording (bit 7); bytes 1-2 are a signed size
// change; then patches of [where][length][bytes], where "where" below 16
// names a field and anything else is followed by a 3-byte offset.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"

namespace {

using namespace qm::maintenance;

const ImageGeometry& small()
{
    static const ImageGeometry geometry = ImageGeometry::scaledDown(4);
    return geometry;
}

const std::vector<std::string>& baseImages()
{
    static const std::vector<std::string> images = [] {
        const std::pair<const char*, int> kinds[] = {
            {"01.05.0000", 0}, {"01.02.0000", 3}, {"02.01.0000", 6}, {"03.00.0000", 9}, {"03.01.0000", 10},
        };
        std::vector<std::string> out;
        for (const auto& [version, row] : kinds) {
            ImageRecipe recipe;
            recipe.osVersion = version;
            recipe.biosRow = row;
            out.push_back(buildImage(recipe, small()));
        }
        return out;
    }();
    return images;
}

std::string& folderPath()
{
    static std::string path;
    return path;
}

void removeFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(folderPath(), ec);
}

const std::string& folder()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmfuzz-image-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folderPath() = pattern;
        std::atexit(removeFolder);
        return pattern + "/";
    }();
    return path;
}

std::uint32_t fieldOffset(unsigned where, std::uint32_t osEnd)
{
    const std::uint32_t fields[] = {
        TypeInfo1Offset,        BiosDateOffset,    CalcIdOffset,          BiosChecksumOffset,
        OsMarkerOffset,         OsVersionOffset,   SyscallAddressOffset,  osEnd - OsDateBeforeEnd,
        osEnd - 8,              osEnd - 4,         osEnd - 9,             BiosDateOffset + 10,
        OsVersionOffset + 8,    osEnd - 0x1000,    0x23000,               0x26000,
    };
    return fields[where % 16];
}

// Every line of the info text is KEY=VALUE ended by CR LF.
bool wellFormed(const std::string& info, std::size_t from)
{
    for (std::size_t pos = from; pos < info.size();) {
        const std::size_t end = info.find("\r\n", pos);
        if (end == std::string::npos) return false;
        const std::string_view line(info.data() + pos, end - pos);
        if (line.find_first_of("\r\n") != std::string_view::npos || line.find('=') == std::string_view::npos)
            return false;
        pos = end + 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::string& base = baseImages()[(data[0] & 7u) % baseImages().size()];
    const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[1] | data[2] << 8));
    const std::int64_t newSize = std::max<std::int64_t>(0, static_cast<std::int64_t>(base.size()) + delta);
    std::string image = base;
    image.resize(static_cast<std::size_t>(newSize), '\x5C');
    const std::uint32_t osEnd = small().layouts[data[0] % 4u].osEnd;

    for (std::size_t i = 3; i + 2 <= size;) {
        const unsigned where = data[i];
        std::size_t length = data[i + 1] % 17u;
        i += 2;
        std::uint32_t offset = 0;
        if (where < 16) {
            offset = fieldOffset(where, osEnd);
        } else {
            if (i + 3 > size) break;
            offset = static_cast<std::uint32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16);
            i += 3;
        }
        length = std::min(length, size - i);
        for (std::size_t k = 0; k < length; ++k)
            if (offset + k < image.size()) image[offset + k] = static_cast<char>(data[i + k]);
        i += length;
    }

    const std::string path = folder() + ((data[0] & 0x20) ? "a.fls" : "b.G1S");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    const OperationFlags flags = (data[0] & 0x40) ? FlagRecoverBackupArea : 0;
    std::uint32_t backupOffset = 0;
    std::int32_t backupBlocks = 0, biosType = 0;
    std::string info;
    const std::uint8_t result = checkImageWith(small(), path, flags, &backupOffset, &backupBlocks, biosType, info,
                                               nullptr, false, (data[0] & 0x80) != 0);

    if (result > CheckException || result == CheckUnknownError) std::abort();
    const std::size_t infoStart = info.find("FILESIZE=");
    if (infoStart != std::string::npos && !wellFormed(info, infoStart)) std::abort();
    // The two sums are the last lines; a patched field may hold the same text.
    if (result == CheckOK) {
        const std::size_t calc = info.rfind("\r\nOSCHKCALC="), save = info.rfind("\r\nOSCHKSAVE=");
        if (calc == std::string::npos || save == std::string::npos) std::abort();
        if (info.compare(calc + 12, 8, info, save + 12, 8) != 0) std::abort();
    }
    if ((flags & FlagRecoverBackupArea) && (backupOffset != 0 || backupBlocks != 0)) std::abort();
    return 0;
}
