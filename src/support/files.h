#pragma once
// Named files whose operations report failures as an errno-style result code
// (0 = ok) instead of raising, so that long transfers can decide per block.
// Files are opened with O_CLOEXEC and never locked: other processes may read
// a file while it is written. Writes are unbuffered: a block reported as
// written has reached the system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.h"

namespace qm::support {

// A named file opened to be read (access O_RDONLY or O_RDWR) only when it is a
// regular file: a FIFO or device would block the open or every read. Invalid
// on failure, with errno telling why: EISDIR for a folder, EINVAL for anything
// else that is not a regular file.
UniqueFd openRegularFile(const std::string& path, int access);

// The whole of a regular file (see openRegularFile); 0 or the errno-style
// cause, ENOENT when there is no such file.
int readWholeFile(const std::string& path, std::string& out);

// Positioned reads and writes of an open descriptor, interrupted calls
// resumed; 0 or the errno-style cause. A read stops early only at the end of
// the file (done tells how far it came); a write is whole or fails.
int readAt(int fd, void* buffer, std::size_t count, std::int64_t offset, std::size_t& done);
int writeAt(int fd, const void* buffer, std::size_t count, std::int64_t offset);

class TBaseFile {
public:
    // Write creates or empties the file; Append creates a missing file and
    // writes at its end; ReadWrite needs an existing file.
    enum class OpenMode { Read, Write, ReadWrite, Append };

    explicit TBaseFile(std::string name);  // blank name: SupportError("BASE_00.TBaseFile.Create")
    virtual ~TBaseFile();
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    const std::string& name() const;
    virtual bool isOpen() const;

    // Opening an open file closes it first. A folder cannot be opened (EISDIR);
    // Read and ReadWrite take regular files only (see openRegularFile).
    virtual int POpen(OpenMode mode);
    virtual int PClose();  // closing a closed file is fine
    // Reads at most count bytes, fewer only at the end; at the end 0 bytes, result 0.
    virtual int PRead(void* buffer, std::size_t count, std::size_t& done);
    virtual int PWrite(const void* buffer, std::size_t count, std::size_t& done);
    // A position beyond the end stops at the end; a negative one is EINVAL.
    virtual int PSeek(std::int64_t position);
    virtual std::int64_t PPosition() const;  // -1 when not open
    virtual std::int64_t PSize() const;      // -1 when not open

protected:
    int handle() const { return fd_; }

private:
    std::string name_;
    int fd_ = -1;
};

// A text file read line by line (buffered), or written or appended.
class TTextFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;

    int POpen(OpenMode mode) override;  // ReadWrite: SupportError("BASE_00.TTextFile.POpen")
    int PClose() override;
    int PRead(void* buffer, std::size_t count, std::size_t& done) override;
    int PSeek(std::int64_t position) override;
    std::int64_t PPosition() const override;

    // The next line without its break (LF, CRLF or a lone CR); false at the
    // end or on a read error (see lastError).
    bool ReadLine(std::string& line);
    bool Eof();
    int WriteLine(std::string_view line);  // line + "\r\n"
    int WriteText(std::string_view text);
    int lastError() const { return lastError_; }

private:
    bool fill();  // false when nothing more can be read
    void dropBuffer();

    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    int lastError_ = 0;
};

// The in-memory file record carried by the program.
struct MemoryFileRecord {
    std::int32_t size;        // number of data bytes
    std::uint32_t buildDate;  // not read by the file class
    std::uint32_t buildTime;  // not read by the file class
    std::uint32_t checksum;   // sum of all data bytes as unsigned 0..255
    const std::uint8_t* data;
};

// The record as a read-only file named "@MEMORY@". The record's bytes are not
// copied: they must outlive the file.
class TMemoryFile : public TBaseFile {
public:
    // A wrong checksum, a negative size or missing data raise
    // SupportError("BASE_00.TMemoryFile.Create:checksum").
    explicit TMemoryFile(const MemoryFileRecord& record);

    bool isOpen() const override;
    int POpen(OpenMode mode) override;  // anything but Read: SupportError("BASE_00.TMemoryFile.POpen")
    int PClose() override;
    int PRead(void* buffer, std::size_t count, std::size_t& done) override;
    int PWrite(const void* buffer, std::size_t count, std::size_t& done) override;  // EBADF
    int PSeek(std::int64_t position) override;
    std::int64_t PPosition() const override;
    std::int64_t PSize() const override;

private:
    const std::uint8_t* data_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    bool open_ = false;
};

}  // namespace qm::support
