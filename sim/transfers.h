#pragma once
// The transfers of a calculator in receive mode (subtypes as named in link::sub):
//   FlashRequest / RamRequest  the PC asks for the flash / the RAM of device
//                "fls0". Once the PC hands over the active role, the
//                calculator sends its own command (FlashImage / RamImage,
//                the memory's size in the field block) and then, one per
//                acknowledgement, every 256 bytes of the memory as a numbered
//                data block (link::blockPart); after the last one it hands the
//                role back. The PC may stop it sooner with a termination.
//   Upload       the PC uploads a program: size, load and start address,
//                then numbered data blocks; the whole program is kept in the
//                model and runs as the recovery loader (loader.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/memories.h"
#include "sim/virtual_calculator.h"

namespace qm::sim {

inline constexpr std::size_t BlockSize = 256;
inline constexpr std::string_view FlashDeviceName = "fls0";
// The most blocks four hexadecimal digits can count.
inline constexpr std::uint32_t MaxBlocks = 0xFFFF;
// The largest program an upload may bring: it has to fit the RAM.
inline constexpr std::uint32_t MaxUploadSize = RamSize;

// Adds the three requests; VirtualCalculator does it for every calculator.
void registerTransferCommands(VirtualCalculator& calculator);

}  // namespace qm::sim
