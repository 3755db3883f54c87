#pragma once
// The files of one backup. The image is received into FILE.part, created
// fresh, and renamed to FILE only when it came whole, so that a failed or
// cancelled backup leaves an older FILE as it was. FILE.lock keeps a second
// backup off the same target meanwhile. A target or a leftover that is not a
// regular file is refused before anything is sent to the calculator.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/unique_fd.h"

namespace qm::maintenance {

// A target that cannot be used; the text names the file and the reason.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string partialFileName(const std::string& target);
std::string lockFileName(const std::string& target);

class BackupTarget {
public:
    // Takes the lock. Raises BackupError when the target or FILE.part is
    // there but no regular file, when another backup holds the lock, or when
    // the lock cannot be made.
    explicit BackupTarget(std::string target);
    // Removes a FILE.part that received nothing, then releases the lock.
    ~BackupTarget();
    BackupTarget(const BackupTarget&) = delete;
    BackupTarget& operator=(const BackupTarget&) = delete;

    const std::string& target() const { return target_; }
    const std::string& partPath() const { return part_; }

    // FILE.part, new and empty (a leftover regular file is removed first,
    // never written through), open for reading and writing.
    int createPart();
    int partFd() const { return partFd_.get(); }
    // The size of FILE.part as created by createPart, -1 before.
    std::int64_t partSize() const;
    // Puts FILE.part on disk and renames it over the target.
    void commit();

private:
    [[noreturn]] void fail(const std::string& file, const std::string& reason) const;

    std::string target_;
    std::string part_;
    std::string lock_;
    support::UniqueFd lockFd_;
    support::UniqueFd partFd_;
    bool committed_ = false;
};

}  // namespace qm::maintenance
