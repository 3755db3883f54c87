/*
 * Builds the recovery loader's memory-file record once, from a fixed byte image, and hands out a
 * reference to it.
 */
#include "link/loader_record.h"

#include <array>
#include <cstdint>
#include <numeric>

namespace qm::link {
namespace {

// PLACEHOLDER loader: 48-byte upload header, then SH code "rts; nop".
constexpr std::array<std::uint8_t, 52> PlaceholderLoader = {
    'Q', 'M', 'L', 'O', 'A', 'D', 'E', 'R', '-', 'P', 'L', 'A', 'C', 'E', 'H', 'O',  // 0..15 name
    'L', 'D', 'E', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 16..31
    0x00, 0x00, 0x00, 0x00,                                                              // 32: first-block value
    0x88, 0x02, 0x40, 0x00,                                                              // 36: load address
    0x88, 0x02, 0x40, 0x00,                                                              // 40: start address
    0x00, 0x00, 0x00, 0x00,                                                              // 44
    0x00, 0x0B, 0x00, 0x09,                                                              // rts; nop
};

}  // namespace

const support::MemoryFileRecord& recoveryLoaderRecord()
{
    // A function-local static is initialized once, on the first call, even with concurrent
    // callers, so every caller gets the same record for the whole run. The size field is the array
    // length, and the checksum is the plain byte sum of the image, added in 32 bits, which cannot
    // wrap for 52 bytes.
    static const support::MemoryFileRecord record{
        static_cast<std::int32_t>(PlaceholderLoader.size()),
        20260101,
        120000,
        std::accumulate(PlaceholderLoader.begin(), PlaceholderLoader.end(), std::uint32_t{0}),
        PlaceholderLoader.data(),
    };
    return record;
}

}  // namespace qm::link
