#pragma once
// The built-in 5x7 font the display commands draw with: 256 glyphs of 8 rows,
// row 0 on top, bit 7 the leftmost column. Ink lies in bits 6..2 and rows 0..6,
// so with a 6-pixel advance every glyph has one blank column on its left.

#include <array>
#include <cstdint>
#include <span>

namespace qm::patch {

using Glyph = std::span<const std::uint8_t, 8>;

extern const std::array<std::uint8_t, 2048> Font5x7;

inline Glyph glyphOf(unsigned char code)
{
    return Glyph(Font5x7.data() + 8u * code, 8);
}

}  // namespace qm::patch
