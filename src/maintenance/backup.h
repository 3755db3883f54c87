#pragma once
// Copying the calculator's flash or RAM into a file. A flash backup is
// received into target + ".part" and only renamed over the target when the
// whole image came: a failed or cancelled backup never spoils an older file.

#include <optional>
#include <string>

#include "maintenance/operation_flags.h"
#include "support/clock.h"

namespace qm::maintenance {

struct BackupOptions {
    // The serial port to use instead of the configured one (a simulator's pty).
    std::optional<std::string> comPort;
};

// 1 when the image was received, 0 otherwise (also when the user declined to
// unlock a read-only target). Raises "Cable error" without a cable bit.
int FlashBackup(const std::string& target, OperationFlags flags, const BackupOptions& options = {},
                support::Clock& clock = support::systemClock());

// The value of the RAM transfer: non-zero when the image was received.
int RamBackup(const std::string& target, OperationFlags flags, const BackupOptions& options = {},
              support::Clock& clock = support::systemClock());

std::string partialFileName(const std::string& target);

}  // namespace qm::maintenance
