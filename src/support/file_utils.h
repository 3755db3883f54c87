#pragma once
// File helpers with the Windows meanings the program was written against:
// wildcard searches and names that match without regard to case, and the
// read-only attribute, which on Linux is a file without any write permission
// bit. Hidden has no meaning here: it is never reported and cannot be set.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/datetime.h"

namespace qm::support {

constexpr unsigned faReadOnly = 0x01, faHidden = 0x02, faDirectory = 0x10;

struct FileEntry {
    std::string name;       // the name in its folder
    std::string path;       // the pattern's folder part followed by the name
    unsigned attributes;    // faReadOnly, faDirectory
    std::int64_t size;      // 0 for folders
    TDateTime modified;     // last write, local time
};

// "folder/pattern" with * and ? in the last part only, matched without regard
// to case; "*.*" matches every name, as on Windows. Sorted by the upper-cased
// name; "." and ".." are never listed. A pattern without a folder searches the
// current one.
std::vector<FileEntry> findFiles(std::string_view pattern);
bool IsDirectory(const FileEntry& entry);

TDateTime FileDateTime(std::string_view path);  // 0 when the file does not exist
// The first file (not folder) matching: "YYYYMMDDHHNNSS,size"; empty when none.
std::string FileStamp(std::string_view path);
std::int64_t FileSizeOf(std::string_view path);  // -1 when FileStamp is empty

// Empty when both files are equal, else what differs: a missing file, "Mismatch:
// Time,Size", and the first difference found reading both in 10000-byte blocks.
// A file that exists but cannot be opened or read is reported, never equal.
std::string CompareFiles(std::string_view first, std::string_view second, bool ignoreTime);

bool IsReadOnly(std::string_view path);  // false when the attributes cannot be read
// Only faReadOnly can be changed; any other bit gives false without change.
// Set: when not all bits are set, sets them; clear: when all are set, clears
// them (read-only clears every write bit; clearing it adds the owner's).
// True when a change was made and the system took it.
bool ChangeAttributes(std::string_view path, unsigned bits, bool set);

// A regular file (not a folder, device or pipe, which would hang a reader or
// take a writer's bytes).
bool isRegularFile(const std::string& path);
// Both names lead to one existing file (links and other spellings included).
bool sameFile(const std::string& a, const std::string& b);

// The path as written when it exists, else the first entry of its folder (in
// byte order) whose name matches the last part without regard to case, else
// the path as written.
std::string resolveCaseInsensitive(std::string_view path);

}  // namespace qm::support
