/*
 * Wraps POSIX file descriptors in the TBaseFile family, whose open, close, read, write and seek
 * methods return 0 or an errno value. TBaseFile owns one descriptor and reads or writes it in
 * loops that retry on EINTR. TTextFile puts a 64 KiB read buffer in front of it for ReadLine and
 * Eof and drops that buffer on open, close and seek. TMemoryFile serves a checked byte record
 * without any descriptor. SupportError is thrown here only for an empty name, a refused open mode
 * or a bad record.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/ansi.h"
#include "support/errors.h"

namespace qm::support {
namespace {

constexpr std::size_t TextBufferSize = 65536;

int openFlags(TBaseFile::OpenMode mode)
{
    switch (mode) {
    case TBaseFile::OpenMode::Read: return O_RDONLY;
    // Write empties an existing file; Append keeps it and writes at its end.
    case TBaseFile::OpenMode::Write: return O_WRONLY | O_CREAT | O_TRUNC;
    case TBaseFile::OpenMode::ReadWrite: return O_RDWR;
    case TBaseFile::OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

}  // namespace

UniqueFd openRegularFile(const std::string& path, int access)
{
    // Sets errno because callers report errno: EISDIR for a folder, EINVAL for any other kind that
    // is not a regular file.
    const auto refuse = [](const struct stat& st) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    };
    // Looked at before opening, since opening a device can already act on it;
    // O_NONBLOCK covers a FIFO put in its place meanwhile.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) return refuse(st);
    UniqueFd file(::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return file;
    int flags = 0;
    // The opened descriptor is checked again, since the path may have been replaced between stat
    // and open, and blocking mode is restored for ordinary reads.
    if (::fstat(file.get(), &st) != 0 || (flags = ::fcntl(file.get(), F_GETFL)) < 0 ||
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // close may change errno, so the error of the failed call is kept and put back for the
        // caller.
        const int error = errno;
        file.close();
        errno = error;
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.close();
        return refuse(st);
    }
    return file;
}

int readWholeFile(const std::string& path, std::string& out)
{
    const UniqueFd file = openRegularFile(path, O_RDONLY);
    if (!file.valid()) return errno;
    // out is cleared only once the open succeeded; on failure it keeps its previous contents.
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int readAt(int fd, void* buffer, std::size_t count, std::int64_t offset, std::size_t& done)
{
    auto* bytes = static_cast<char*>(buffer);
    done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // The end of the file stops the loop and still returns 0, so done can be less than count.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int writeAt(int fd, const void* buffer, std::size_t count, std::int64_t offset)
{
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes gives EIO instead of looping forever.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// ---- TBaseFile --------------------------------------------------------------

TBaseFile::TBaseFile(std::string name) : name_(std::move(name))
{
    // A name that trimControls leaves empty is refused when the object is made.
    if (trimControls(name_).empty()) throw SupportError("BASE_00.TBaseFile.Create");
}

TBaseFile::~TBaseFile()
{
    if (fd_ >= 0) ::close(fd_);
}

const std::string& TBaseFile::name() const { return name_; }

bool TBaseFile::isOpen() const { return fd_ >= 0; }

int TBaseFile::POpen(OpenMode mode)
{
    // An open file is closed first; if that close fails, its error is returned and nothing new is
    // opened.
    if (fd_ >= 0) {
        if (const int rc = TBaseFile::PClose(); rc != 0) return rc;
    }
    if (mode == OpenMode::Read || mode == OpenMode::ReadWrite) {
        // Read and ReadWrite go through openRegularFile, so a folder, device or pipe is refused.
        UniqueFd file = openRegularFile(name_, openFlags(mode));
        if (!file.valid()) return errno;
        fd_ = file.release();
        return 0;
    }
    // Write and Append may create the file, with mode 0666 reduced by the process umask.
    const int fd = ::open(name_.c_str(), openFlags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int rc = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return rc;
    }
    fd_ = fd;
    return 0;
}

int TBaseFile::PClose()
{
    if (fd_ < 0) return 0;
    const int fd = fd_;
    // fd_ is reset before closing, so the descriptor is never closed twice, even after a failed
    // close.
    fd_ = -1;
    // A failed close can be the only report of a lost write.
    return ::close(fd) == 0 ? 0 : errno;
}

int TBaseFile::PRead(void* buffer, std::size_t count, std::size_t& done)
{
    done = 0;
    if (fd_ < 0) return EBADF;
    auto* out = static_cast<char*>(buffer);
    // Loops until count bytes are in or the file ends; done holds what was read even when an error
    // is returned.
    while (done < count) {
        const ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int TBaseFile::PWrite(const void* buffer, std::size_t count, std::size_t& done)
{
    done = 0;
    if (fd_ < 0) return EBADF;
    const auto* in = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // As in writeAt, a write of zero bytes gives EIO.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int TBaseFile::PSeek(std::int64_t position)
{
    if (fd_ < 0) return EBADF;
    if (position < 0) return EINVAL;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    // A position past the end is clamped: in a 100-byte file, PSeek(250) lands at 100.
    const auto target = std::min<std::int64_t>(position, st.st_size);
    return ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0 ? errno : 0;
}

std::int64_t TBaseFile::PPosition() const
{
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

std::int64_t TBaseFile::PSize() const
{
    if (fd_ < 0) return -1;
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

// ---- TTextFile --------------------------------------------------------------

int TTextFile::POpen(OpenMode mode)
{
    // ReadWrite is refused by an exception, not by an error code.
    if (mode == OpenMode::ReadWrite) throw SupportError("BASE_00.TTextFile.POpen");
    // Bytes buffered from the previous file must not be served after reopening.
    dropBuffer();
    lastError_ = TBaseFile::POpen(mode);
    return lastError_;
}

int TTextFile::PClose()
{
    dropBuffer();
    return TBaseFile::PClose();
}

void TTextFile::dropBuffer()
{
    pos_ = 0;
    len_ = 0;
}

bool TTextFile::fill()
{
    if (buffer_.size() < TextBufferSize) buffer_.resize(TextBufferSize);
    std::size_t done = 0;
    // A read error is kept in lastError_, and the buffer holds what was read before it.
    lastError_ = TBaseFile::PRead(buffer_.data(), buffer_.size(), done);
    pos_ = 0;
    len_ = done;
    return len_ > 0;
}

int TTextFile::PRead(void* buffer, std::size_t count, std::size_t& done)
{
    // Buffered bytes come first, in file order, and the rest is read straight from the descriptor.
    const std::size_t fromBuffer = std::min(count, len_ - pos_);
    if (fromBuffer > 0) std::memcpy(buffer, buffer_.data() + pos_, fromBuffer);
    pos_ += fromBuffer;
    std::size_t rest = 0;
    const int rc = TBaseFile::PRead(static_cast<char*>(buffer) + fromBuffer, count - fromBuffer, rest);
    done = fromBuffer + rest;
    return rc;
}

int TTextFile::PSeek(std::int64_t position)
{
    dropBuffer();
    return TBaseFile::PSeek(position);
}

std::int64_t TTextFile::PPosition() const
{
    const std::int64_t position = TBaseFile::PPosition();
    // The descriptor is ahead of the reader by the unread buffered bytes: at descriptor position
    // 65536 with pos_ 100 and len_ 65536, the reader is at 100.
    return position < 0 ? position : position - static_cast<std::int64_t>(len_ - pos_);
}

bool TTextFile::ReadLine(std::string& line)
{
    line.clear();
    if (pos_ == len_ && !fill()) return false;
    for (;;) {
        const char* start = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_;
        const char* brk = std::find_if(start, end, [](char c) { return c == '\n' || c == '\r'; });
        line.append(start, brk);
        pos_ = static_cast<std::size_t>(brk - buffer_.data());
        if (brk != end) {
            ++pos_;
            // A \r\n pair is one break even when the \n starts the next block, which fill loads
            // here.
            if (*brk == '\r' && (pos_ < len_ || fill()) && buffer_[pos_] == '\n') ++pos_;
            return true;
        }
        // At the end of the file the text gathered so far counts as a line unless a read failed.
        if (!fill()) return lastError_ == 0;  // a last line without a break
    }
}

// May load the next block, which is why this is not const.
bool TTextFile::Eof() { return pos_ == len_ && !fill(); }

int TTextFile::WriteLine(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 2);
    // Every written line ends with \r\n.
    text.append(line).append("\r\n");
    return WriteText(text);
}

int TTextFile::WriteText(std::string_view text)
{
    std::size_t done = 0;
    lastError_ = PWrite(text.data(), text.size(), done);
    return lastError_;
}

// ---- TMemoryFile ------------------------------------------------------------

namespace {

const MemoryFileRecord& checkedRecord(const MemoryFileRecord& record)
{
    bool valid = record.size >= 0 && (record.size == 0 || record.data != nullptr);
    if (valid) {
        std::uint32_t sum = 0;
        // The sum wraps at 32 bits and must equal the record's checksum.
        for (std::int32_t i = 0; i < record.size; ++i) sum += record.data[i];
        valid = sum == record.checksum;
    }
    // A negative size, missing data or a wrong checksum throws.
    if (!valid) throw SupportError("BASE_00.TMemoryFile.Create:checksum");
    return record;
}

}  // namespace

// The record is checked in the initializer list, so a bad record throws before any member takes
// its data; "@MEMORY@" passes the name check of TBaseFile.
TMemoryFile::TMemoryFile(const MemoryFileRecord& record)
    : TBaseFile("@MEMORY@"), data_(checkedRecord(record).data), size_(record.size)
{
}

bool TMemoryFile::isOpen() const { return open_; }

int TMemoryFile::POpen(OpenMode mode)
{
    // Only reading is allowed; opening again starts over at position 0.
    if (mode != OpenMode::Read) throw SupportError("BASE_00.TMemoryFile.POpen");
    open_ = true;
    position_ = 0;
    return 0;
}

int TMemoryFile::PClose()
{
    open_ = false;
    return 0;
}

int TMemoryFile::PRead(void* buffer, std::size_t count, std::size_t& done)
{
    done = 0;
    if (!open_) return EBADF;
    // Copies what is left, up to count; at the end done is 0 and 0 is still returned.
    done = std::min(count, static_cast<std::size_t>(size_ - position_));
    if (done > 0) std::memcpy(buffer, data_ + position_, done);
    position_ += static_cast<std::int64_t>(done);
    return 0;
}

int TMemoryFile::PWrite(const void*, std::size_t, std::size_t& done)
{
    done = 0;
    return EBADF;
}

int TMemoryFile::PSeek(std::int64_t position)
{
    if (!open_) return EBADF;
    if (position < 0) return EINVAL;
    // Clamped to the size, as in TBaseFile::PSeek.
    position_ = std::min(position, size_);
    return 0;
}

std::int64_t TMemoryFile::PPosition() const { return open_ ? position_ : -1; }

std::int64_t TMemoryFile::PSize() const { return open_ ? size_ : -1; }

}  // namespace qm::support
