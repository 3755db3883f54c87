/*
 * Builds a synthetic flash image in memory. A buffer of the chosen size is filled with seeded
 * pseudo-random bytes, and then the fixed header fields are written at their offsets: type info,
 * BIOS date and checksum, calculator ID, OS marker, version and syscall address. When the version
 * selects a layout and the buffer reaches that layout's OS end, the OS date and the stored
 * checksum are added too. The checksum uses the same addBytes range and the same backup-area skip
 * as the image check, so the check's verdict on the result can be predicted. layoutOf and
 * buildImage both resolve the BIOS row through biosOf.
 */
#include "maintenance/image_builder.h"

#include <cstring>

namespace qm::maintenance {
namespace {

constexpr std::string_view NoKnownBiosDate = "1999.0101.0000";
// The size check below uses the end of the syscall address field as the smallest allowed size. put
// and put32 do no bounds checks of their own.
constexpr std::uint32_t FixedFieldsEnd = SyscallAddressOffset + 4;
// 16 MiB, the upper bound on a requested size.
constexpr std::uint32_t LargestImage = 0x1000000;

// splitmix64: the same bytes from the same seed on every machine.
class Noise {
public:
    // The seed alone fixes the whole sequence, because each call only advances state_ by a fixed
    // increment.
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// About one byte in eight each is 0x00, 0xFF and 0x5C, the rest anything.
void fillNoise(std::string& bytes, std::uint64_t seed)
{
    Noise noise(seed);
    // Each group of eight bytes takes two draws: one gives the eight values and one gives eight
    // selector bytes. The bound i + j < size covers a final partial group; for size 20, the groups
    // start at 0, 8 and 16, and the last group writes only 4 bytes.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t values = noise.next(), selectors = noise.next();
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j) {
            const auto selector = static_cast<std::uint8_t>(selectors >> (8 * j));
            auto value = static_cast<std::uint8_t>(values >> (8 * j));
            // Each band is 32 of the 256 selector values, one in eight. Selectors from 96 up keep
            // the drawn value, which can itself be 0x00, 0xFF or 0x5C.
            if (selector < 32) value = 0x00;
            else if (selector < 64) value = 0xFF;
            else if (selector < 96) value = 0x5C;
            bytes[i + j] = static_cast<char>(value);
        }
    }
}

// Overwrites text.size() bytes in place, so the string keeps its length when the field lies inside
// it.
void put(std::string& bytes, std::uint32_t offset, std::string_view text) { bytes.replace(offset, text.size(), text); }

void put32(std::string& bytes, std::uint32_t offset, std::uint32_t value)
{
    // Stores big-endian, most significant byte first: 0x80010070 becomes 80 01 00 70.
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Adds the half-open range [from, to) onto sum, so calls can be chained across pieces with a gap
// between them.
std::uint32_t sumOf(const std::string& bytes, std::uint32_t from, std::uint32_t to, std::uint32_t sum)
{
    return addBytes(sum, reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, to - from);
}

const KnownBios* biosOf(const ImageRecipe& recipe)
{
    // Only -1 means "no known BIOS". Any other row outside the table throws instead of falling
    // back.
    if (recipe.biosRow == -1) return nullptr;
    if (recipe.biosRow < 0 || static_cast<std::size_t>(recipe.biosRow) >= KnownBiosTable.size())
        throw ImageRecipeError("BIOS row " + std::to_string(recipe.biosRow) + " is not in the table of known BIOS");
    return &KnownBiosTable[static_cast<std::size_t>(recipe.biosRow)];
}

}  // namespace

std::optional<ImageLayout> layoutOf(const ImageRecipe& recipe)
{
    const KnownBios* bios = biosOf(recipe);
    // With no row, UnknownBiosType is passed, so an OS 2 version selects LayoutOS2 and never
    // Layout7400GII.
    return imageLayoutFor(recipe.osVersion, bios ? bios->type : UnknownBiosType);
}

std::string buildImage(const ImageRecipe& recipe, const ImageGeometry& geometry)
{
    if (recipe.osVersion.size() != OsVersionSize)
        throw ImageRecipeError("the OS version must have exactly 10 characters: " + recipe.osVersion);
    if (recipe.osDate.size() != DateSize)
        throw ImageRecipeError("the OS date must have exactly 14 characters: " + recipe.osDate);
    const KnownBios* bios = biosOf(recipe);
    const std::optional<ImageLayout> layout = layoutOf(recipe);
    // An explicit recipe size wins. Otherwise the layout's minimum is used, or the general image
    // minimum when the version selects no layout.
    const std::uint32_t size =
        recipe.size.value_or(layout ? geometry.of(*layout).minimumSize : geometry.minimumImageSize);
    if (size < FixedFieldsEnd || size > LargestImage)
        throw ImageRecipeError("image size out of range: " + std::to_string(size));

    std::string bytes(size, '\0');
    fillNoise(bytes, recipe.seed);
    put32(bytes, TypeInfo1Offset, recipe.typeInfo1);
    put32(bytes, TypeInfo2Offset, recipe.typeInfo2);
    // Written as the BIOS date when the recipe names no row. Its BIOS checksum is then 0.
    put(bytes, BiosDateOffset, bios ? bios->date : NoKnownBiosDate);
    // Without an ID, eight 0xFF bytes are written, which the check shows as deactivated.
    if (recipe.calcId) put(bytes, CalcIdOffset, std::string_view(reinterpret_cast<const char*>(recipe.calcId->data()), CalcIdSize));
    else put(bytes, CalcIdOffset, std::string(CalcIdSize, '\xFF'));
    put32(bytes, BiosChecksumOffset, bios ? bios->checksum : 0);
    put(bytes, OsMarkerOffset, OsMarker);
    put(bytes, OsVersionOffset, recipe.osVersion);
    put32(bytes, SyscallAddressOffset, recipe.syscallAddress);

    // Without a layout the image gets no OS date or checksum, only the header fields.
    if (!layout) return bytes;
    const LayoutGeometry& shape = geometry.of(*layout);
    // Only an explicit recipe.size can fall short of the OS end. Both trailing fields sit just
    // before that end, so they are left out.
    if (size < shape.osEnd) return bytes;
    put(bytes, shape.osEnd - OsDateBeforeEnd, recipe.osDate);
    const std::uint32_t checksumAt = shape.osEnd - OsChecksumBeforeEnd;
    std::uint32_t sum = 0;
    // Jumping from backupAreaOffset to backupAreaEnd matches sumOsBlocks, so both sides sum the
    // same bytes.
    if (shape.sumSkipsBackupArea) {
        sum = sumOf(bytes, ChecksumStart, shape.backupAreaOffset, sum);
        sum = sumOf(bytes, geometry.backupAreaEnd(*layout), checksumAt, sum);
    } else {
        sum = sumOf(bytes, ChecksumStart, checksumAt, sum);
    }
    // sum + 1 wraps to 0 at 0xFFFFFFFF, which still differs from the right value, so the check
    // reports a checksum error.
    put32(bytes, checksumAt, recipe.badChecksum ? sum + 1 : sum);
    return bytes;
}

}  // namespace qm::maintenance
