#include "patch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "patch/patch_errors.h"
#include "support/file_utils.h"

namespace qm::patch {

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw PatchError("Cannot write " + path_ + ": not a regular file");
    if (support::IsReadOnly(path_)) throw PatchError("Cannot write " + path_ + ": the file is read-only");
    static std::atomic<unsigned> counter{0};
    const auto slash = path_.rfind('/');
    temporary_ = path_.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".qm-" + std::to_string(::getpid()) +
                 "-" + std::to_string(counter++) + ".tmp";
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    if (::close(fd) != 0) fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
    temporary_.clear();
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace qm::patch
