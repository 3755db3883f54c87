/*
 * Opens a pseudo-terminal master, grants and unlocks it, and records the slave's name, so that
 * code under test can open that path while the test plays the far end on the master.
 */
#include "kit/pty.h"

#include <fcntl.h>
#include <stdlib.h>

#include <stdexcept>

namespace qm::testkit {

Pty::Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
{
    char name[128];
    if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0 ||
        ::ptsname_r(master_.get(), name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = name;
}

support::UniqueFd Pty::openSlave() const
{
    support::UniqueFd slave(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) throw std::runtime_error("cannot open " + path_);
    return slave;
}

}  // namespace qm::testkit
