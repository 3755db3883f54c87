/*
 * Tests the file helpers. findFiles matches wildcard masks without regard to case and reports
 * name, path, size and attribute bits. The tests also cover FileStamp, FileSizeOf and FileDateTime
 * for a file's time and size, CompareFiles with its text results, read-only checks and changes
 * mapped onto POSIX mode bits, and resolveCaseInsensitive. Modification times are set with
 * utimensat and the time zone is forced to UTC, so the expected stamps do not depend on the
 * machine.
 */
#include "support/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "support/watched_fifo.h"

namespace qm::support {
namespace {

using testkit::TempDir;
using testkit::WatchedFifo;

constexpr std::int64_t Stamp = 1'700'000'000;  // 14.11.2023 22:13:20 UTC

// tzset makes the C library reread TZ at once, so local-time conversions in the code under test
// use UTC.
void useUtc()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// Sets both the access and modification times, the two timespec entries, to the same instant; a
// failed ASSERT_EQ here returns from this helper only, not from the calling test.
void setModified(const std::string& path, std::int64_t seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Searching resumes after the inserted text, so a replacement that itself contains from is not
// expanded again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(FindFiles, WildcardsWithoutRegardToCase)
{
    TempDir dir;
    dir.write("b.TXT", "bbb");
    dir.write("a.txt", "a");
    ::chmod(dir.write("C.dat", "cc").c_str(), 0444);
    dir.write(".hidden", "");
    std::filesystem::create_directory(dir.path() / "Dir");

    using Names = std::vector<std::string>;
    struct Case {
        std::string_view mask;
        Names names;
    };
    // Results are sorted by name without regard to case, so C.dat follows b.TXT; dot files match *
    // and *.*, *.* also matches Dir although it has no dot, and an empty mask, no match or a
    // missing folder gives an empty list.
    const Case cases[] = {
        {"*.txt", {"a.txt", "b.TXT"}},
        {"?.TXT", {"a.txt", "b.TXT"}},
        {"*", {".hidden", "a.txt", "b.TXT", "C.dat", "Dir"}},
        {"*.*", {".hidden", "a.txt", "b.TXT", "C.dat", "Dir"}},
        {"*a*t", {"a.txt", "C.dat"}},
        {"A.TXT", {"a.txt"}},
        {"d*", {"Dir"}},
        {".*", {".hidden"}},
        {"??", {}},
        {"x*", {}},
        {"", {}},
        {"missing/*", {}},
    };
    const std::string prefix = dir.path().string() + "/";
    for (const auto& c : cases) {
        Names names;
        for (const auto& e : findFiles(prefix + std::string(c.mask))) {
            names.push_back(e.name);
            // The path joins the folder with the name as stored, not as spelled in the mask.
            EXPECT_EQ(e.path, prefix + e.name);
        }
        EXPECT_EQ(names, c.names) << c.mask;
    }

    struct Entry {
        std::string name;
        unsigned attributes;
        std::int64_t size;
    };
    std::vector<Entry> entries;
    for (const auto& e : findFiles(prefix + "*")) entries.push_back({e.name, e.attributes, e.size});
    // Entries come in the sorted order above: index 2 is b.TXT with three bytes, 3 is C.dat and 4
    // is Dir.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].size, 3);
    // A writable regular file has no attribute bits set.
    EXPECT_EQ(entries[2].attributes, 0u);
    EXPECT_EQ(entries[3].attributes, faReadOnly);
    EXPECT_EQ(entries[4].attributes & faDirectory, faDirectory);
    EXPECT_TRUE(IsDirectory(findFiles(prefix + "DIR").at(0)));
    EXPECT_FALSE(IsDirectory(findFiles(prefix + "a.txt").at(0)));
}

TEST(FileStamp, TimeAndSizeOfTheFirstMatchingFile)
{
    useUtc();
    TempDir dir;
    const std::string file = dir.write("stamp.bin", "12345");
    setModified(file, Stamp, 500'000'000);
    std::filesystem::create_directory(dir.path() / "a_folder");

    struct Case {
        std::string path;
        std::string stamp;
        std::int64_t size;
    };
    // The stamp is the date and time digits, a comma and the fraction of a second, so the half
    // second set above appears as ,5; an empty stamp and size -1 mean no file.
    const Case cases[] = {
        {file, "20231114221320,5", 5},
        {dir.file("STAMP.BIN"), "20231114221320,5", 5},
        {dir.file("*"), "20231114221320,5", 5},  // the folder sorts first but is no file
        {dir.file("a_folder"), "", -1},
        {dir.file("missing"), "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileStamp(c.path), c.stamp) << c.path;
        EXPECT_EQ(FileSizeOf(c.path), c.size) << c.path;
    }

    TDateTime expected = 0;
    ASSERT_TRUE(tryEncodeDate(2023, 11, 14, expected));
    TDateTime time = 0;
    ASSERT_TRUE(tryEncodeTime(22, 13, 20, 500, time));
    // FileDateTime equals the encoded date plus the time of day to within 1e-9 days.
    EXPECT_NEAR(FileDateTime(file), expected + time, 1e-9);
    EXPECT_EQ(FileDateTime(dir.file("missing")), 0);
}

TEST(CompareFiles, FirstDifferenceFound)
{
    const std::string block(20000, 'x');
    // Copies the first size bytes of block and changes the byte at index at.
    const auto changed = [&](std::size_t at, std::size_t size) {
        std::string s = block.substr(0, size);
        s[at] = 'y';
        return s;
    };
    struct Case {
        std::optional<std::string> first, second;
        std::int64_t secondTime;  // the first file's time is Stamp
        bool ignoreTime;
        std::string result;  // {a} and {b} stand for the paths
    };
    // Mismatch positions count from 1, so a change at index 10000 reports 10001; a missing first
    // file is reported before the second, a size mismatch ends the comparison without reading
    // bytes, and a time mismatch alone still lets the bytes be compared.
    const Case cases[] = {
        {block, block, Stamp, false, ""},
        {"", "", Stamp, false, ""},
        {std::nullopt, block, Stamp, false, "{a} does not exist!"},
        {std::nullopt, std::nullopt, Stamp, false, "{a} does not exist!"},
        {block, std::nullopt, Stamp, false, "{b} does not exist!"},
        {block, changed(10000, 20000), Stamp, false, "Binary mismatch at 10001!"},
        {block, changed(0, 20000), Stamp, true, "Binary mismatch at 1!"},
        {block.substr(0, 10000), changed(9999, 10000), Stamp, false, "Binary mismatch at 10000!"},
        {block, block.substr(1), Stamp, false, "Mismatch: Size"},
        {block, changed(0, 19999), Stamp + 2, false, "Mismatch: Time,Size"},
        {block, block.substr(1), Stamp + 2, true, "Mismatch: Size"},
        {block, block, Stamp + 2, false, "Mismatch: Time"},
        {block, block, Stamp + 2, true, ""},
        {"abcd", "abXd", Stamp - 60, false, "Mismatch: Time; Binary mismatch at 3!"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder so that a file left from an earlier case cannot stand in
        // for a missing one.
        TempDir dir;
        const std::string a = dir.file("first.bin"), b = dir.file("Second.bin");
        if (c.first) {
            dir.write("first.bin", *c.first);
            setModified(a, Stamp);
        }
        if (c.second) {
            dir.write("Second.bin", *c.second);
            setModified(b, c.secondTime);
        }
        const std::string expected = replaceAll(replaceAll(c.result, "{a}", a), "{b}", b);
        EXPECT_EQ(CompareFiles(a, b, c.ignoreTime), expected) << c.result;
    }
}

TEST(CompareFiles, AFileThatCannotBeOpenedIsNeverEqual)
{
    TempDir dir;
    const std::string a = dir.file("one"), b = dir.file("two");
    std::filesystem::create_directory(a);
    std::filesystem::create_directory(b);
    // Folders exist but cannot be opened as files, and only the first path is named because the
    // comparison stops there.
    EXPECT_EQ(CompareFiles(a, b, true), "Cannot open " + a + "!");

    // Empty as far as stat can tell, but a FIFO is not waited on.
    WatchedFifo fifo(dir.file("pipe"));
    const std::string empty = dir.write("empty", "");
    // Whichever side the FIFO is on, its path is the one named.
    EXPECT_EQ(CompareFiles(fifo.path(), empty, true), "Cannot open " + fifo.path() + "!");
    EXPECT_EQ(CompareFiles(empty, fifo.path(), true), "Cannot open " + fifo.path() + "!");
    EXPECT_FALSE(fifo.heldUpAReader());
}

TEST(Attributes, ReadOnlyIsTheAbsenceOfEveryWriteBit)
{
    TempDir dir;
    struct Case {
        unsigned mode;
        bool readOnly;
    };
    // Read-only means no write bit for owner, group or others: 0555 counts as read-only, while a
    // lone group bit, 0020, does not.
    const Case cases[] = {{0444, true}, {0000, true}, {0555, true}, {0200, false}, {0020, false}, {0002, false}};
    for (const auto& c : cases) {
        const std::string path = dir.write("f", "");
        ::chmod(path.c_str(), c.mode);
        EXPECT_EQ(IsReadOnly(path), c.readOnly) << std::oct << c.mode;
    }
    // A missing file is not read-only.
    EXPECT_FALSE(IsReadOnly(dir.file("missing")));
}

TEST(Attributes, ChangeOnlyWhatNeedsChanging)
{
    struct Case {
        unsigned before, bits;
        bool set, changed;
        unsigned after;
    };
    // Setting faReadOnly clears every write bit, and clearing it adds only the owner's write bit,
    // so 0000 becomes 0200; a request that includes faHidden changes nothing, even with
    // faReadOnly, and the result reports whether the mode changed.
    const Case cases[] = {
        {0644, faReadOnly, true, true, 0444},
        {0664, faReadOnly, true, true, 0444},
        {0020, faReadOnly, true, true, 0000},
        {0444, faReadOnly, true, false, 0444},
        {0444, faReadOnly, false, true, 0644},
        {0000, faReadOnly, false, true, 0200},
        {0644, faReadOnly, false, false, 0644},
        {0644, faHidden, true, false, 0644},
        {0444, faReadOnly | faHidden, false, false, 0444},
        {0644, 0, true, false, 0644},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("f", "");
        ::chmod(path.c_str(), c.before);
        EXPECT_EQ(ChangeAttributes(path, c.bits, c.set), c.changed) << std::oct << c.before << " " << c.bits;
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()), c.after)
            << std::oct << c.before << " " << c.bits;
    }
    // A missing file gives false and is not created.
    EXPECT_FALSE(ChangeAttributes(dir.file("missing"), faReadOnly, true));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ResolveCaseInsensitive, FindsTheNameAsStored)
{
    TempDir dir;
    dir.write("Data.BIN", "");
    dir.write("ab", "");
    dir.write("AB", "");
    std::filesystem::create_directory(dir.path() / "Sub");
    dir.write("Sub/x.txt", "");
    const std::string p = dir.path().string() + "/";
    struct Case {
        std::string path, resolved;
    };
    // Only the last component is looked up without regard to case, inside the folder as written:
    // sub/X.TXT stays as given because no folder is spelled sub, while Sub/X.TXT resolves; where
    // ab and AB both exist an exact spelling is kept and Ab becomes AB.
    const Case cases[] = {
        {p + "data.bin", p + "Data.BIN"},
        {p + "Data.BIN", p + "Data.BIN"},
        {p + "Ab", p + "AB"},
        {p + "ab", p + "ab"},
        {p + "sub", p + "Sub"},
        {p + "Sub/X.TXT", p + "Sub/x.txt"},
        {p + "sub/X.TXT", p + "sub/X.TXT"},
        {p + "none", p + "none"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveCaseInsensitive(c.path), c.resolved) << c.path;
}

}  // namespace
}  // namespace qm::support
