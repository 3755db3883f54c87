#pragma once
// The memories a simulated calculator serves: the sizes they have, the files
// they may come from, and the contents a simulator has when given none.
// Generated contents are the same on every run, so that transfers repeat.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/packet.h"
#include "support/flash_sizes.h"

namespace qm::sim {

using link::Bytes;

inline constexpr std::uint32_t FlashSize = support::FlashSizeWithStorage;
inline constexpr std::uint32_t RamSize = 0x80000;

// A memory file that cannot be used; the text names the file and says why.
class MemoryFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A flash image of 0x200000, 0x270000 or 0x400000 bytes, padded with 0xFF
// (erased flash) to FlashSize.
Bytes flashFromFile(const std::string& path);
// A RAM image of 1 to RamSize bytes, padded with 0x00 to RamSize.
Bytes ramFromFile(const std::string& path);

// The OS version and the calculator ID of the generated flash.
inline constexpr std::string_view GeneratedOsVersion = "02.02.0000";
inline constexpr std::string_view GeneratedCalcId = "QMSIM001";

// The OS version a flash image carries, when it is one to show; else empty.
std::string osVersionOf(const Bytes& flash);

// A synthetic flash image of FlashSize bytes that the image check accepts.
Bytes generatedFlash();
// RamSize pseudo-random bytes, about one in eight each 0x00, 0x5C and 0xFF.
Bytes generatedRam();

}  // namespace qm::sim
