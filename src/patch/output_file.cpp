#include "patch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "patch/patch_errors.h"
#include "support/file_utils.h"

namespace qm::patch {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), finalPath_(path_)
{
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) throw PatchError("Cannot write " + path_ + ": not a regular file");
    if (support::IsReadOnly(path_)) throw PatchError("Cannot write " + path_ + ": the file is read-only");
    if (exists) {
        std::error_code ec;
        const auto real = std::filesystem::canonical(path_, ec);
        if (!ec) finalPath_ = real.string();
    }
    static std::atomic<unsigned> counter{0};
    const auto slash = finalPath_.rfind('/');
    temporary_ = finalPath_.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".qm-" +
                 std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 && exists) ::fchmod(fd_, st.st_mode & 07777);
    if (fd_ < 0 && exists && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // The folder takes no new file, but the file itself may be written.
        temporary_.clear();
        fd_ = ::open(finalPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd_ < 0) {
        temporary_.clear();
        throw PatchError("Cannot write " + path_ + ": " + std::strerror(errno));
    }
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::fail(int error)
{
    throw PatchError("Cannot write " + path_ + ": " + std::strerror(error));
}

void OutputFile::write(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::commit()
{
    const int fd = fd_;
    fd_ = -1;
    // On disk before the rename, so that a crash leaves the old file or the new one.
    const bool synced = temporary_.empty() || ::fsync(fd) == 0;
    const int syncError = errno;
    if (::close(fd) != 0) fail(errno);
    if (!synced) fail(syncError);
    if (!temporary_.empty() && ::rename(temporary_.c_str(), finalPath_.c_str()) != 0) fail(errno);
    temporary_.clear();
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace qm::patch
