#pragma once
// The sizes a flash image comes in: the whole of a 2 MiB flash, a 4 MiB flash
// up to its storage memory, and the whole of a 4 MiB flash.

#include <cstdint>

namespace qm::support {

inline constexpr std::uint32_t SmallFlashSize = 0x200000;
inline constexpr std::uint32_t FlashSizeWithoutStorage = 0x270000;
inline constexpr std::uint32_t FlashSizeWithStorage = 0x400000;

constexpr bool isFlashImageSize(std::int64_t size)
{
    return size == SmallFlashSize || size == FlashSizeWithoutStorage || size == FlashSizeWithStorage;
}

}  // namespace qm::support
