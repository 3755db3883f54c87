#pragma once
// The last stage of a recovery: with the recovery loader running under the
// boot code, erase the calculator's flash sector by sector and write the
// image into it. Each 64 KiB block goes into the loader's RAM buffer in
// pieces ("70") and is then programmed into its sector ("71"). Sector 0 (the
// boot code) is never touched; sector 1 (the OS marker) is written last, so
// that an interrupted recovery leaves no OS that looks valid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/fx9860sio.h"
#include "link/packet.h"
#include "support/mini_logger.h"

namespace qm::maintenance {

inline constexpr std::uint32_t FlashBase = link::LoaderFlashBase;
inline constexpr std::uint32_t SectorSize = link::LoaderSectorSize;
inline constexpr std::uint32_t RamBuffer = link::LoaderStagingAddress;  // one sector long
inline constexpr std::uint32_t RamPieceSize = link::LoaderMaxRamWrite;  // image bytes per "70"
inline constexpr int HighestSector = 63;

constexpr std::uint32_t sectorAddress(int sector)
{
    return FlashBase + static_cast<std::uint32_t>(sector) * SectorSize;
}

// Flash that keeps its content: the sectors whose start lies in it are
// neither erased nor written.
struct ProtectedArea {
    std::uint32_t start = 0;  // a flash address
    std::uint32_t length = 0;
    bool covers(std::uint32_t address) const { return address >= start && address - start < length; }
};
// The image check's backup area as flash; none when its offset is 0.
std::optional<ProtectedArea> protectedAreaOf(std::uint32_t backupAreaOffset, std::int32_t backupAreaBlocks);

struct FlashJob {
    std::string imagePath;
    int eraseLimit = 0;  // last sector erased
    int writeLimit = 0;  // last sector written; a longer image is cut there
    std::optional<ProtectedArea> protectedArea;
};

enum class FlashOutcome {
    Written,              // "79" sent: the calculator restarts with the new flash
    Cancelled,            // AbortState
    CommunicationFailed,  // an answer that was no acknowledgement, told to the user
    RamWriteFailed,       // a "70" went unanswered; runResult is 1
    InvalidImage,         // refused before anything was erased, told to the user
};

// Erases sectors 1 to eraseLimit, then writes sectors 2 up to writeLimit or
// the image's last block, then sector 1, and reboots the calculator. Every
// way out but Written leaves the link as it is, without "79". Raises, before
// anything is sent, std::invalid_argument for limits outside 1..63 or a
// sector to write beyond the erase limit (flash that is not erased cannot be
// written); ImageFileError when the image cannot be read (the file is closed
// first).
FlashOutcome programFlash(link::TFX9860sio& link, support::TMiniLogger* log, const FlashJob& job,
                          std::uint8_t& runResult);

// The sectors the write phase visits, in order: 2 up to the write limit or
// the image's last block, then 1. Protected ones are visited but not written.
std::vector<int> writeOrder(std::int64_t imageSize, int writeLimit);

}  // namespace qm::maintenance
