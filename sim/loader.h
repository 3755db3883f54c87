#pragma once
// The recovery loader, as the calculator runs it: a model of what the
// calculator-side program does, standing in until the real one runs.
//
// Every program uploaded whole is taken for the loader (the calculator has
// no way to tell programs apart). From then on the loader answers the link:
// its commands below, check packets with an acknowledgement (the link's
// framing, resend requests and terminations work as in receive mode), and
// any other command with a negative acknowledgement "04". Numbers in the
// data are 32-bit big-endian; data parts arrive escaped.
//
//   76  acknowledgement, then at once a data packet 0x02 "761" with the
//       44-byte SystemInfo record, escaped; a resend request repeats the
//       record.
//   7A  contrast value (at most 0xFF): kept in the model; acknowledgement.
//   72  sector address: the 64 KiB sector becomes all 0xFF.
//   70  RAM address, count n (n <= 1020), n bytes: into the staging buffer
//       0x88030000..0x8803FFFF.
//   71  sector address, length 0x10000, source 0x88030000: the staging
//       buffer is programmed into the sector. Programming only clears bits
//       (new = old AND data), as on the NOR chip: an unerased sector comes
//       out corrupted.
//   77  no answer; the calculator restarts into its boot code, whose receive
//       mode takes a new upload; a loader started there reports InvokedBy 0.
//   78  acknowledgement, then a reboot.
//   79  no answer; a reboot.
// A reboot starts the OS when the flash holds its marker at 0x10000 (the
// device information then shows the flash's OS version) and stays in the
// boot code otherwise. Every restart brings a serial line back to 9600 baud.
//
// Refused with a negative acknowledgement: data of the wrong length,
// addresses outside the flash or the staging buffer or not on a sector's
// start, a length other than 0x10000 or another source, a count above 1020,
// erasing or programming a calculator without a flash.
//
// The boot code serves the link's start-up and the upload but no backup:
// flash and RAM requests get a negative acknowledgement "04".

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/packet.h"
#include "sim/virtual_calculator.h"

namespace qm::sim {

inline constexpr std::uint32_t FlashBase = link::LoaderFlashBase;
inline constexpr std::uint32_t SectorSize = link::LoaderSectorSize;
inline constexpr std::uint32_t StagingAddress = link::LoaderStagingAddress;
inline constexpr std::uint32_t StagingSize = link::LoaderSectorSize;  // one sector
inline constexpr std::uint32_t MaxRamWrite = link::LoaderMaxRamWrite;
inline constexpr std::size_t SystemInfoSize = 44;
// What the loader reports when it cannot tell the boot code.
inline constexpr std::uint16_t UnknownBiosType = 0xFFFF;

// Adds the loader's commands; VirtualCalculator does it for every calculator.
void registerLoaderCommands(VirtualCalculator& calculator);

// The SystemInfo record as the loader sends it (before escaping).
Bytes systemInfoRecord(const CalculatorModel& model);
// The boot code's type as the loader finds it in the flash.
std::uint16_t biosTypeInFlash(const Bytes& flash);

// Writes the whole flash to path; false with the reason in *reason on failure.
bool saveFlash(const CalculatorModel& model, const std::string& path, std::string* reason = nullptr);

}  // namespace qm::sim
