#pragma once
// Copying the calculator's flash or RAM into a file. A backup is received
// into target + ".part" and only renamed over the target when the whole image
// came (and, when asked, was confirmed by reading it again): a failed or
// cancelled backup never spoils an older file. See backup_target.h for the
// files and the lock, backup_verify.h for the verification.

#include <string>

#include "link/link_factory.h"
#include "maintenance/backup_target.h"
#include "maintenance/operation_flags.h"
#include "support/clock.h"

namespace qm::maintenance {

struct BackupOptions {
    // Read the memory again and settle every block two readings disagree on.
    bool verify = false;
};

// 1 when the image was received, 0 otherwise (also when the user declined to
// unlock a read-only target). The link comes from makeLink for the cable the
// flags name. Raises "Cable error" without a cable bit, and BackupError when
// the target cannot be used (before anything is sent).
int FlashBackup(const std::string& target, OperationFlags flags, const link::LinkFactory& makeLink,
                const BackupOptions& options = {}, support::Clock& clock = support::systemClock());

// The value of the RAM transfer: non-zero when the image was received (and
// renamed into place). The same read-only question and refusals as above.
int RamBackup(const std::string& target, OperationFlags flags, const link::LinkFactory& makeLink,
              const BackupOptions& options = {}, support::Clock& clock = support::systemClock());

}  // namespace qm::maintenance
