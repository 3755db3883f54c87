#include "support/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/errors.h"

namespace qm::support {
namespace {

// A symbolic link stays a link: the file it names is the one replaced.
std::string writeTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

std::string failurePrefix(const std::string& path)
{
    return "Cannot write " + path + ": ";
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, Options options) : path_(path), target_(writeTarget(path))
{
    namespace fs = std::filesystem;
    const fs::path targetPath(target_);
    fs::path folder = targetPath.parent_path();
    if (folder.empty()) folder = ".";
    folder_ = folder.string();
    if (options.createFolder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) fail(ec.value());
    }

    struct stat st {};
    const bool existed = ::stat(target_.c_str(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode)) fail("not a regular file");
        // The read-only attribute: root would pass access() and the rename
        // would replace the file regardless.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) fail("the file is read-only");
        if (options.checkAccess && ::access(target_.c_str(), W_OK) != 0) fail(errno);
        // What cannot be read must not be replaced by a file without it.
        if (options.checkAccess && ::access(target_.c_str(), R_OK) != 0) fail(errno);
    } else if (errno != ENOENT) {
        fail(errno);
    }

    static std::atomic<unsigned> counter{0};
    int error = 0;
    for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
        temporary_ = (folder / ("." + targetPath.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++)))
                         .string();
        // Created with the usual mode, so that a new file gets the umask's bits.
        fd_ = UniqueFd(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        error = errno;
        if (!fd_.valid() && error != EEXIST) break;
    }
    if (!fd_.valid()) {
        temporary_.clear();
        if (existed && options.inPlaceFallback && (error == EACCES || error == EROFS || error == EPERM)) {
            // The folder takes no new file, but the file itself may be written.
            fd_ = UniqueFd(::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (fd_.valid()) return;
            error = errno;
        }
        fail(error);
    }
    if (existed) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(fd_.get(), st.st_uid, st.st_gid);  // only root can, and that is enough
        if (::fchmod(fd_.get(), st.st_mode & 07777) != 0) fail(errno);
    }
}

ReplacingFile::~ReplacingFile()
{
    fd_.close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacingFile::fail(int error) const { fail(std::string(std::strerror(error))); }

void ReplacingFile::fail(const std::string& reason) const
{
    throw SupportError(failurePrefix(path_) + reason);
}

void ReplacingFile::write(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

void ReplacingFile::commit()
{
    if (temporary_.empty()) {
        if (!fd_.close()) fail(errno);
        return;
    }
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (::fsync(fd_.get()) != 0) fail(errno);
    if (!fd_.close()) fail(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    temporary_.clear();
    const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

bool replaceFile(const std::string& path, std::string_view bytes, ReplacingFile::Options options, std::string* reason)
{
    try {
        ReplacingFile file(path, options);
        file.write(bytes);
        file.commit();
        return true;
    } catch (const SupportError& e) {
        if (reason) {
            const std::string_view text = e.what();
            const std::string prefix = failurePrefix(path);
            *reason = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
        }
        return false;
    }
}

}  // namespace qm::support
