/*
 * Edits one regular file through a POSIX descriptor while keeping the current position in
 * position_ rather than in the descriptor. Reads and writes go to that position through readAt and
 * writeAt and then advance it. size asks fstat every time, so it follows writes and resizes. read
 * insists the whole range exists; readSome clamps to the file's end. Every failure goes through
 * fail, which raises PatchError with the path and the system's error text.
 */
#include "patch/patch_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "patch/patch_errors.h"
#include "support/files.h"

namespace qm::patch {

PatchTarget::PatchTarget(std::string path, Mode mode) : path_(std::move(path))
{
    // Create truncates or makes the file, with 0666 before the umask. OpenExisting has no O_CREAT,
    // so a missing file fails to open.
    const int flags = O_RDWR | O_CLOEXEC | (mode == Mode::Create ? O_CREAT | O_TRUNC : 0);
    fd_ = support::UniqueFd(::open(path_.c_str(), flags, 0666));
    if (!fd_.valid()) fail("Cannot open", errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        fd_.close();
        // a device or pipe would take every byte we write and never give a size
        fail("Cannot open", S_ISREG(st.st_mode) ? error : EINVAL);
    }
}

PatchTarget::~PatchTarget() = default;

void PatchTarget::fail(const std::string& what, int error) const
{
    throw PatchError(what + " " + path_ + ": " + std::strerror(error));
}

std::int64_t PatchTarget::size() const
{
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) fail("Cannot get the size of", fd_.valid() ? errno : EBADF);
    return st.st_size;
}

// Only a negative position is refused. A position past the end is kept, and reads there return
// nothing.
void PatchTarget::seek(std::int64_t position)
{
    if (position < 0)
        throw PatchError("Position " + std::to_string(position) + " lies before the start of " + path_);
    position_ = position;
}

std::string PatchTarget::readUpTo(std::int64_t count)
{
    if (position_ < 0) seek(position_);
    const std::int64_t available = std::max<std::int64_t>(0, size() - position_);
    // The count is clamped to what lies between the position and the end. For example, size 100,
    // position 90 and count 16 read 10 bytes.
    std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, available)), '\0');
    std::size_t done = 0;
    if (const int rc = support::readAt(fd_.get(), bytes.data(), bytes.size(), position_, done); rc != 0)
        fail("Cannot read", rc);
    // readAt may deliver fewer bytes than asked, so the string and the position follow the count
    // actually done.
    bytes.resize(done);
    position_ += static_cast<std::int64_t>(done);
    return bytes;
}

std::string PatchTarget::read(std::int64_t count)
{
    const std::int64_t at = position_;
    // A count of zero or less skips the check and reads nothing.
    if (count > 0 && (at < 0 || at + count > size()))
        throw PatchError("Cannot read " + std::to_string(count) + " bytes at position " + std::to_string(at) +
                         " of " + path_ + ": the file has " + std::to_string(size()) + " bytes");
    return readUpTo(count);
}

std::string PatchTarget::readSome(std::int64_t count)
{
    return readUpTo(count);
}

void PatchTarget::write(std::string_view bytes)
{
    if (position_ < 0) seek(position_);
    if (const int rc = support::writeAt(fd_.get(), bytes.data(), bytes.size(), position_); rc != 0)
        fail("Cannot write", rc);
    position_ += static_cast<std::int64_t>(bytes.size());
}

void PatchTarget::writeRepeated(std::uint8_t byte, std::int64_t count)
{
    // The buffer holds at most 64 KiB however large the count. For example, 100000 bytes are
    // written as 65536 and then 34464; a count of zero or less writes nothing.
    const std::string block(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 65536)),
                            static_cast<char>(byte));
    for (std::int64_t left = count; left > 0;) {
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
        write(std::string_view(block).substr(0, static_cast<std::size_t>(n)));
        left -= n;
    }
}

void PatchTarget::resize(std::int64_t newSize)
{
    // The position is left as it was, even when it now lies past the new end.
    if (::ftruncate(fd_.get(), static_cast<off_t>(newSize)) != 0) fail("Cannot change the size of", errno);
}

void PatchTarget::close()
{
    // Only a descriptor that is still open is closed, so a second call does nothing.
    if (fd_.valid() && !fd_.close()) fail("Cannot close", errno);
}

}  // namespace qm::patch
