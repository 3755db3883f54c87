#pragma once
// The option word the window passes to the backup, recovery and image-check
// operations. Each operation reads only its own bits and passes the word on
// unchanged.

#include <cstdint>

#include "support/channel_kind.h"

namespace qm::maintenance {

using OperationFlags = std::uint16_t;

inline constexpr OperationFlags FlagCableUSB = 0x0001;
inline constexpr OperationFlags FlagCableSerial = 0x0002;
inline constexpr OperationFlags FlagIgnoreID = 0x0040;
inline constexpr OperationFlags FlagIgnoreChecksum = 0x0080;
inline constexpr OperationFlags FlagRecoverBackupArea = 0x0100;
inline constexpr OperationFlags FlagUploadAndRun = 0x0200;
inline constexpr OperationFlags FlagIncludeSMEM = 0x1000;
inline constexpr OperationFlags FlagDeleteSMEM = 0x2000;
inline constexpr OperationFlags FlagLogging = 0x8000;

// The cable bit for a cable.
constexpr OperationFlags cableFlag(support::ChannelKind cable)
{
    return cable == support::ckSerial ? FlagCableSerial : FlagCableUSB;
}

}  // namespace qm::maintenance
