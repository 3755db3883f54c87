#include "maintenance/backup_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qm::maintenance {
namespace {

std::string folderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string partialFileName(const std::string& target) { return target + ".part"; }
std::string lockFileName(const std::string& target) { return target + ".lock"; }

void BackupTarget::fail(const std::string& file, const std::string& reason) const
{
    throw BackupError("Backup: " + file + " " + reason);
}

BackupTarget::BackupTarget(std::string target)
    : target_(std::move(target)), part_(partialFileName(target_)), lock_(lockFileName(target_))
{
    struct stat st {};
    // A link to a regular file is fine: the rename replaces the link, not its file.
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        fail(target_, "is not a regular file; choose a file name");

    for (;;) {
        // Never through a link, and a FIFO must not block the open.
        lockFd_ = support::UniqueFd(
            ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (!lockFd_.valid())
            fail(lock_, errno == ELOOP ? "is a symbolic link; remove it" : std::string("cannot be created: ") + std::strerror(errno));
        if (::fstat(lockFd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
            fail(lock_, "is not a regular file; remove it");
        if (::flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) fail(target_, "is being written by another backup; wait for it to end");
            fail(lock_, std::string("cannot be locked: ") + std::strerror(errno));
        }
        // The lock file may have been removed by the backup that held it
        // between our open and our lock: then ours is not the one others see.
        struct stat now {};
        if (::stat(lock_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) break;
    }

    if (::lstat(part_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ::unlink(lock_.c_str());  // the destructor does not run for us
        fail(part_, "is left over and is not a regular file; remove it");
    }
}

BackupTarget::~BackupTarget()
{
    if (partFd_.valid() && !committed_ && partSize() == 0) ::unlink(part_.c_str());
    partFd_.close();
    ::unlink(lock_.c_str());
    lockFd_.close();
}

int BackupTarget::createPart()
{
    partFd_.close();
    struct stat st {};
    if (::lstat(part_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) fail(part_, "is left over and is not a regular file; remove it");
        // Removed, not truncated: another name of the same file keeps its bytes.
        if (::unlink(part_.c_str()) != 0 && errno != ENOENT)
            fail(part_, std::string("cannot be replaced: ") + std::strerror(errno));
    }
    partFd_ = support::UniqueFd(
        ::open(part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!partFd_.valid()) fail(part_, std::string("cannot be created: ") + std::strerror(errno));
    return partFd_.get();
}

std::int64_t BackupTarget::partSize() const
{
    struct stat st {};
    if (!partFd_.valid() || ::fstat(partFd_.get(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void BackupTarget::commit()
{
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (::fsync(partFd_.get()) != 0) fail(part_, std::string("cannot be written: ") + std::strerror(errno));
    if (::rename(part_.c_str(), target_.c_str()) != 0)
        throw BackupError("Cannot rename " + part_ + " to " + target_ + ": " + std::strerror(errno));
    committed_ = true;
    partFd_.close();
    const support::UniqueFd dir(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace qm::maintenance
