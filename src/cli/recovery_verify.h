#pragma once
// Proof of a recovery: once the calculator is back in receive mode, its
// flash is backed up into a temporary file and every sector the recovery
// wrote is compared with the image.

#include <string>
#include <vector>

#include "link/link_factory.h"
#include "maintenance/operation_flags.h"
#include "support/clock.h"

namespace qm::cli {

// Asks the user to set receive mode and tries the backup again until it
// comes, for at most RetrySeconds of clock (--yes answers every question).
// Prints one line per differing sector; true when every sector agrees.
// With FlagIgnoreID the calculator-ID bytes are not compared.
inline constexpr int RetrySeconds = 60;
bool verifyRecoveredFlash(const std::string& image, maintenance::OperationFlags flags,
                          const link::LinkFactory& makeLink, const std::vector<int>& sectors,
                          support::Clock& clock = support::systemClock());

}  // namespace qm::cli
