#pragma once
// Recovering a calculator's flash, and Upload'n'Run. Both connect, upload a
// program into the calculator's RAM and start it. Upload'n'Run ends there.
// A recovery uploads the recovery loader, asks it about the calculator,
// checks that the image fits, restarts the loader under the boot code when
// an OS started it, asks for confirmation and then rewrites the flash
// (flash_programming.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link_factory.h"
#include "maintenance/operation_flags.h"
#include "support/clock.h"

namespace qm::maintenance {

// What FXOSRecovery returns; the window has a message for most of them.
using RecoveryResult = std::uint8_t;
inline constexpr RecoveryResult RecoveryDone = 0;            // finished, or stopped after saying why
inline constexpr RecoveryResult RecoveryRamWriteFailed = 1;  // a RAM write failed while programming
inline constexpr RecoveryResult RecoveryBadChecksum = 2;
inline constexpr RecoveryResult RecoveryLoaderMissing = 3;   // the loader could not be uploaded
inline constexpr RecoveryResult RecoveryUploadFailed = 4;    // Upload'n'Run: the file could not be uploaded
inline constexpr RecoveryResult RecoveryUnknownOsVersion = 5;
inline constexpr RecoveryResult RecoveryImageError = 6;      // any other failed image check
inline constexpr RecoveryResult RecoveryImageMissing = 7;

// The message a front end shows for a result that has one (the window's
// error box), naming file where the result concerns it; empty for the others.
std::string recoveryResultMessage(RecoveryResult result, const std::string& file);

// The image check's verdict as a recovery's result (0 stays 0).
RecoveryResult recoveryResultOf(std::uint8_t checkResult);

// How far a run came, for a front end that must tell a finished run from
// one that stopped after saying why (both return RecoveryDone).
struct RecoveryReport {
    bool programStarted = false;    // Upload'n'Run: the file was uploaded and started
    bool flashWritten = false;      // every sector written and the restart sent
    std::vector<int> sectorsWritten;  // in the order written
};

struct RecoveryOptions {
    // An upload file (48-byte header with load and start address) sent
    // instead of the built-in loader; empty: [PROGRAM] LOADERFILE, and
    // when that is empty too, the built-in one.
    std::string loaderFile;
    RecoveryReport* report = nullptr;  // filled in when given
};

// The last flash sectors to erase and to write for an image of this size on
// a calculator with this boot code; nullopt for a size it cannot take.
struct FlashLimits {
    int eraseLimit = 0;
    int writeLimit = 0;
};
std::optional<FlashLimits> flashLimitsFor(std::int64_t imageSize, std::uint16_t biosType, OperationFlags flags);

// FlagUploadAndRun selects Upload'n'Run of fileName; otherwise fileName is
// the flash image to recover. The link comes from makeLink for the cable the
// flags name; "Cable error" is raised without a cable bit. Errors of the
// link and of file access reach the caller after the link and the log file
// have been ended.
RecoveryResult FXOSRecovery(const std::string& fileName, OperationFlags flags, const link::LinkFactory& makeLink,
                            const RecoveryOptions& options = {}, support::Clock& clock = support::systemClock());

}  // namespace qm::maintenance
