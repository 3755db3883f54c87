#pragma once
// Synthetic flash images with known content, for tests, the simulator and
// anyone who needs an image that the check accepts (or rejects on purpose).
// Everything in them is made up: the fixed fields are set as asked and the
// rest is pseudo-random from a seed, rich in 0x00, 0x5C and 0xFF bytes so
// that a transfer of the image has plenty to escape.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "maintenance/image_check.h"

namespace qm::maintenance {

struct ImageRecipe {
    std::string osVersion = "02.01.0000";  // exactly 10 characters
    int biosRow = 0;                       // row of KnownBiosTable; -1: a date no row has
    // File size; none: the smallest the layout accepts (the image minimum
    // when the version selects no layout). At least the fixed fields.
    std::optional<std::uint32_t> size;
    std::optional<std::array<std::uint8_t, 8>> calcId;  // none: no ID set (eight 0xFF)
    std::uint64_t seed = 1;
    bool badChecksum = false;  // store a checksum one above the right one
    std::string osDate = "2012.0315.1030";  // exactly 14 characters
    std::uint32_t typeInfo1 = 0x514D3031;
    std::uint32_t typeInfo2 = 0xFFAA0100;
    std::uint32_t syscallAddress = 0x80010070;
};

class ImageRecipeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The image's bytes. The OS date and the stored checksum are written when the
// version selects a layout and the file reaches its OS end. Raises
// ImageRecipeError for a recipe that cannot be built.
std::string buildImage(const ImageRecipe& recipe, const ImageGeometry& geometry = ImageGeometry::standard());

// The layout the recipe's version and BIOS row select, if any.
std::optional<ImageLayout> layoutOf(const ImageRecipe& recipe);

}  // namespace qm::maintenance
