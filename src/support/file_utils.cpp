/*
 * Implements file searches, stamps, comparisons and the read-only attribute on top of POSIX calls.
 * A path is split into its folder part and its last part; findFiles and resolveCaseInsensitive
 * open the folder through DirHandle, which closes it on every return, and match names without
 * regard to case through ansiUpperChar or sameTextIgnoringCase. FileStamp and FileSizeOf are built
 * on findFiles. CompareFiles checks the stat data first and reads both files through TBaseFile
 * only when their sizes agree.
 */
#include "support/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "support/ansi.h"
#include "support/files.h"

namespace qm::support {
namespace {

// A file counts as read-only when none of these three bits is set.
constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr std::size_t CompareBlockSize = 10000;

class DirHandle {
public:
    explicit DirHandle(const std::string& path) : dir_(::opendir(path.c_str())) {}
    ~DirHandle()
    {
        if (dir_) ::closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

struct SplitPath {
    std::string prefix;  // folder part as written, with its trailing '/'
    std::string folder;  // what to open
    std::string last;
};

// Examples: "a/b/c" gives prefix "a/b/", folder "a/b" and last "c"; "/c" gives prefix and folder
// "/"; a bare "c" opens ".".
SplitPath splitPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", ".", std::string(path)};
    std::string prefix(path.substr(0, slash + 1));
    std::string folder = slash == 0 ? "/" : std::string(path.substr(0, slash));
    return {std::move(prefix), std::move(folder), std::string(path.substr(slash + 1))};
}

bool isDotEntry(std::string_view name) { return name == "." || name == ".."; }

// '*' any run of characters, '?' exactly one; backtracks only to the last '*',
// so that no pattern takes more than quadratic time.
bool wildcardMatch(std::string_view mask, std::string_view name)
{
    // "*.*" matches every name, also one without a dot, which the general matcher below would
    // reject.
    if (mask == "*.*") return true;
    std::size_t m = 0, n = 0;
    std::optional<std::size_t> star;
    std::size_t starName = 0;
    // Trace "a*c" against "abbc": "a" matches, "*" records star, "c" fails against "b" twice so
    // the star takes one more name character each time, then "c" matches and the mask is used up.
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || ansiUpperChar(mask[m]) == ansiUpperChar(name[n]))) {
            ++m;
            ++n;
        } else if (star) {
            m = *star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Stars left at the end of the mask match an empty rest, so "ab*" matches "ab".
    return m == mask.size();
}

std::optional<struct stat> statPath(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

TDateTime modifiedOf(const struct stat& st)
{
    // Nanoseconds are cut to whole milliseconds.
    return dateTimeFromUnix(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1'000'000));
}

std::int64_t modifiedMs(const struct stat& st)
{
    // Milliseconds since the epoch, so that two times are compared as integers, free of TDateTime
    // rounding.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

FileEntry entryOf(const std::string& prefix, std::string name, const struct stat& st)
{
    // Folders keep size 0; of the attributes only read-only and folder are ever set.
    FileEntry e{name, prefix + name, 0, 0, modifiedOf(st)};
    if (S_ISDIR(st.st_mode)) e.attributes |= faDirectory;
    else e.size = st.st_size;
    if ((st.st_mode & AnyWriteBit) == 0) e.attributes |= faReadOnly;
    return e;
}

void addFinding(std::string& result, std::string_view finding)
{
    if (!result.empty()) result += "; ";
    result += finding;
}

// The first difference found reading both files block by block.
std::string compareContents(const std::string& first, const std::string& second)
{
    TBaseFile a(first), b(second);
    if (a.POpen(TBaseFile::OpenMode::Read) != 0) return "Cannot open " + first + "!";
    if (b.POpen(TBaseFile::OpenMode::Read) != 0) return "Cannot open " + second + "!";
    std::vector<unsigned char> bufA(CompareBlockSize), bufB(CompareBlockSize);
    std::int64_t total = 0;
    for (;;) {
        std::size_t na = 0, nb = 0;
        if (a.PRead(bufA.data(), bufA.size(), na) != 0) return "Cannot read " + first + "!";
        if (b.PRead(bufB.data(), bufB.size(), nb) != 0) return "Cannot read " + second + "!";
        // The sizes were found equal beforehand, so the first file ending ends the comparison with
        // no finding.
        if (na == 0) return {};
        if (nb == 0) return "Unexpected eof after reading " + std::to_string(total) + " bytes!";
        if (na != nb) return "Size mismatch while reading!";
        const auto diff = std::mismatch(bufA.begin(), bufA.begin() + static_cast<std::ptrdiff_t>(na), bufB.begin());
        // The position is 1-based: a difference at offset 5 of the second block is reported at
        // 10006.
        if (diff.first != bufA.begin() + static_cast<std::ptrdiff_t>(na))
            return "Binary mismatch at " + std::to_string(total + (diff.first - bufA.begin()) + 1) + "!";
        total += static_cast<std::int64_t>(na);
    }
}

}  // namespace

std::vector<FileEntry> findFiles(std::string_view pattern)
{
    const SplitPath split = splitPath(pattern);
    std::vector<FileEntry> entries;
    const DirHandle dir(split.folder);
    // A folder that cannot be opened gives an empty list, the same as no match.
    if (!dir.get()) return entries;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view name = d->d_name;
        if (isDotEntry(name) || !wildcardMatch(split.last, name)) continue;
        struct stat st {};
        // A dangling link is still listed, as the link itself.
        if (::fstatat(dirFd, d->d_name, &st, 0) != 0 && ::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.push_back(entryOf(split.prefix, std::string(name), st));
    }
    // Names equal without case are then ordered by bytes, so "A" precedes "a" and the result does
    // not depend on readdir order.
    std::sort(entries.begin(), entries.end(), [](const FileEntry& x, const FileEntry& y) {
        const std::string ux = ansiUpperCase(x.name), uy = ansiUpperCase(y.name);
        return ux != uy ? ux < uy : x.name < y.name;
    });
    return entries;
}

bool IsDirectory(const FileEntry& entry) { return (entry.attributes & faDirectory) != 0; }

TDateTime FileDateTime(std::string_view path)
{
    const auto st = statPath(std::string(path));
    return st ? modifiedOf(*st) : 0;
}

std::string FileStamp(std::string_view path)
{
    // In "yyyymmddhhnnss" the "mm" follows "yyyy", not "hh", so it prints the month.
    for (const FileEntry& e : findFiles(path))
        if (!IsDirectory(e)) return formatDateTime("yyyymmddhhnnss", e.modified) + "," + std::to_string(e.size);
    return {};
}

std::int64_t FileSizeOf(std::string_view path)
{
    const std::string stamp = FileStamp(path);
    const auto comma = stamp.find(',');
    // No stamp, such as for a missing file or one matching only folders, gives -1.
    if (comma == std::string::npos) return -1;
    std::int64_t size = -1;
    const char* begin = stamp.data() + comma + 1;
    const char* end = stamp.data() + stamp.size();
    return std::from_chars(begin, end, size).ec == std::errc{} ? size : -1;
}

std::string CompareFiles(std::string_view first, std::string_view second, bool ignoreTime)
{
    const std::string a(first), b(second);
    const auto sa = statPath(a);
    if (!sa) return a + " does not exist!";
    const auto sb = statPath(b);
    if (!sb) return b + " does not exist!";

    std::string mismatch;
    // Times are compared to the millisecond, so a difference below one millisecond does not count.
    if (!ignoreTime && modifiedMs(*sa) != modifiedMs(*sb)) mismatch = "Time";
    const bool sizeDiffers = sa->st_size != sb->st_size;
    if (sizeDiffers) mismatch += mismatch.empty() ? "Size" : ",Size";
    std::string result = mismatch.empty() ? std::string() : "Mismatch: " + mismatch;
    // Files of different size are not read; equal sizes go on to a byte comparison, whose finding
    // is appended after "; ".
    if (sizeDiffers) return result;

    const std::string finding = compareContents(a, b);
    if (!finding.empty()) addFinding(result, finding);
    return result;
}

bool IsReadOnly(std::string_view path)
{
    const auto st = statPath(std::string(path));
    return st && (st->st_mode & AnyWriteBit) == 0;
}

bool ChangeAttributes(std::string_view path, unsigned bits, bool set)
{
    // Hidden and any other bit cannot be changed.
    if (bits != faReadOnly) return false;
    const std::string p(path);
    const auto st = statPath(p);
    if (!st) return false;
    const bool readOnly = (st->st_mode & AnyWriteBit) == 0;
    // When the file is already in the requested state, nothing is changed and false is returned.
    if (set == readOnly) return false;
    // Keeps the permission, set-user-ID, set-group-ID and sticky bits and drops the file type
    // bits.
    const mode_t mode = st->st_mode & 07777;
    return ::chmod(p.c_str(), set ? mode & ~AnyWriteBit : mode | S_IWUSR) == 0;
}

std::string resolveCaseInsensitive(std::string_view path)
{
    std::string written(path);
    struct stat st {};
    // lstat finds a link even when it points nowhere, and such a path is taken as written.
    if (::lstat(written.c_str(), &st) == 0) return written;
    const SplitPath split = splitPath(path);
    if (split.last.empty()) return written;
    const DirHandle dir(split.folder);
    if (!dir.get()) return written;
    std::optional<std::string> found;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view name = d->d_name;
        // Among several matching spellings the smallest in byte order wins, whatever order readdir
        // gives.
        if (!isDotEntry(name) && sameTextIgnoringCase(name, split.last) && (!found || name < *found))
            found = std::string(name);
    }
    return found ? split.prefix + *found : written;
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    // The same device and inode number mean the same file.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace qm::support
