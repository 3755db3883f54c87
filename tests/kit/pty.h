#pragma once
// A pseudo-terminal standing in for a serial port or a device: the test plays
// the far end on the master, the code under test opens path().

#include <string>

#include "support/unique_fd.h"

namespace qm::testkit {

class Pty {
public:
    Pty();  // raises std::runtime_error when none can be had

    int master() const { return master_.get(); }
    const std::string& path() const { return path_; }  // the slave's
    // Opens the slave once more, as any other program could; raises when it cannot.
    support::UniqueFd openSlave() const;
    // The far end goes away: the slave sees a hang-up.
    void hangUp() { master_.reset(); }

private:
    support::UniqueFd master_;
    std::string path_;
};

}  // namespace qm::testkit
