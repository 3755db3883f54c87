/*
 * Tests the file classes. TBaseFile opens a path in a chosen mode and reports I/O failures as
 * errno codes. TTextFile, used here through TBaseFile's interface, adds reading lines ended by LF,
 * CRLF or a lone CR and writes CRLF lines at the same file position. TMemoryFile serves a
 * checksummed in-memory record as a read-only file. A blank name or a refused mode throws
 * SupportError instead, and readAll and expectError are helpers shared by all the tests.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "support/errors.h"
#include "support/watched_fifo.h"

namespace qm::support {
namespace {

using testkit::readFile;
using testkit::TempDir;
using testkit::WatchedFifo;
using namespace std::string_literals;

// Reads until a call returns no bytes; the seven-byte buffer forces several reads so that the
// position must carry over between calls, and every read must return 0.
std::string readAll(TBaseFile& file)
{
    std::string out;
    char buffer[7];
    std::size_t done = 0;
    do {
        EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), 0);
        out.append(buffer, done);
    } while (done > 0);
    return out;
}

// Long lines are shown by their length, so that a failure stays readable.
std::string describe(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += (line.size() > 40 ? "<" + std::to_string(line.size()) + " bytes>" : '"' + line + '"') + " ";
    return out;
}

// Passes only if action throws SupportError with exactly this text; no throw fails the test, and
// any other exception escapes to the test itself.
void expectError(const auto& action, std::string_view text)
{
    try {
        action();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const SupportError& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(TBaseFile, BlankNamesAreRefused)
{
    // Names made only of spaces, tabs or line breaks count as blank, so all three throw from the
    // constructor.
    for (const std::string name : {"", " ", "\t \r\n"})
        expectError([&] { TBaseFile f(name); }, "BASE_00.TBaseFile.Create");
}

TEST(TBaseFile, WriteReadSeekAndTheEnd)
{
    TempDir dir;
    TBaseFile file(dir.file("data.bin"));
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Write), 0);
    std::size_t done = 0;
    EXPECT_EQ(file.PWrite("0123456789", 10, done), 0);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(file.PClose(), 0);
    EXPECT_FALSE(file.isOpen());

    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Read), 0);
    EXPECT_EQ(file.PSize(), 10);
    char buffer[32] = {};
    EXPECT_EQ(file.PSeek(7), 0);
    EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), 0);
    EXPECT_EQ(std::string(buffer, done), "789");
    EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), 0);
    EXPECT_EQ(done, 0u);
    // Seeking past the end succeeds but leaves the position at the size, 10, whereas a negative
    // position returns EINVAL.
    EXPECT_EQ(file.PSeek(1000), 0);
    EXPECT_EQ(file.PPosition(), 10);
    EXPECT_EQ(file.PSeek(-1), EINVAL);
    EXPECT_EQ(file.PSeek(2), 0);
    EXPECT_EQ(readAll(file), "23456789");
    EXPECT_NE(file.PWrite("x", 1, done), 0);  // opened for reading
    EXPECT_EQ(readFile(file.name()), "0123456789");

    // Write empties, Append adds, ReadWrite overwrites in place.
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Append), 0);
    EXPECT_EQ(file.PWrite("AB", 2, done), 0);
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::ReadWrite), 0);
    EXPECT_EQ(file.PWrite("xy", 2, done), 0);
    EXPECT_EQ(file.PClose(), 0);
    EXPECT_EQ(readFile(file.name()), "xy23456789AB");
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Write), 0);
    EXPECT_EQ(file.PSize(), 0);
}

TEST(TBaseFile, FailuresComeBackAsCodes)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    const std::string plain = dir.write("plain", "x");
    struct Case {
        std::string name;
        TBaseFile::OpenMode mode;
        int code;
    };
    // Read and ReadWrite need an existing file, a folder gives EISDIR in either mode, and a path
    // below a regular file gives ENOTDIR.
    const Case cases[] = {
        {dir.file("missing"), TBaseFile::OpenMode::Read, ENOENT},
        {dir.file("missing"), TBaseFile::OpenMode::ReadWrite, ENOENT},
        {dir.file("folder"), TBaseFile::OpenMode::Read, EISDIR},
        {dir.file("folder"), TBaseFile::OpenMode::Write, EISDIR},
        {plain + "/below", TBaseFile::OpenMode::Write, ENOTDIR},
    };
    // After a failed open every operation reports EBADF or -1 and resets done to 0, while PClose
    // on the closed file still returns 0.
    for (const auto& c : cases) {
        TBaseFile file(c.name);
        EXPECT_EQ(file.POpen(c.mode), c.code) << c.name;
        EXPECT_FALSE(file.isOpen());
        std::size_t done = 1;
        char buffer[4];
        EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), EBADF);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file.PWrite("x", 1, done), EBADF);
        EXPECT_EQ(file.PSeek(0), EBADF);
        EXPECT_EQ(file.PPosition(), -1);
        EXPECT_EQ(file.PSize(), -1);
        EXPECT_EQ(file.PClose(), 0);
    }
}

TEST(TBaseFile, ReadsNoFifoOrDevice)
{
    TempDir dir;
    WatchedFifo fifo(dir.file("pipe"));
    // Only regular files may be opened: a FIFO or a character device fails with EINVAL, which is
    // also left in errno.
    std::vector<std::pair<std::string, TBaseFile::OpenMode>> cases{
        {fifo.path(), TBaseFile::OpenMode::Read},
        {fifo.path(), TBaseFile::OpenMode::ReadWrite},
    };
    // Device files are tested only where the system provides them.
    if (std::filesystem::exists("/dev/null")) cases.emplace_back("/dev/null", TBaseFile::OpenMode::Read);
    if (std::filesystem::exists("/dev/zero")) cases.emplace_back("/dev/zero", TBaseFile::OpenMode::ReadWrite);
    for (const auto& [name, mode] : cases) {
        TBaseFile file(name);
        errno = 0;
        EXPECT_EQ(file.POpen(mode), EINVAL) << name;
        EXPECT_EQ(errno, EINVAL) << name << ": callers report errno";
        EXPECT_FALSE(file.isOpen()) << name;
    }
    EXPECT_FALSE(fifo.heldUpAReader());
}

TEST(TBaseFile, AFullDeviceIsReportedNotLost)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TBaseFile file("/dev/full");
    // Writing to /dev/full fails with ENOSPC and done stays 0, so the failed write is not counted
    // as written.
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Write), 0);
    std::size_t done = 0;
    EXPECT_EQ(file.PWrite("block", 5, done), ENOSPC);
    EXPECT_EQ(done, 0u);
}

TEST(TTextFile, ReadsEveryKindOfLineBreak)
{
    // 65535 characters put the CR of a CRLF at the end of the first buffer.
    const std::string longLine(65535, 'x');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // LF, CRLF and a lone CR each end a line, CR CR LF yields an empty line in between, a final
    // break adds no empty line, and NUL and high bytes pass through; in the last case 65536
    // characters come before the CRLF, so the break starts the second buffer.
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb\n\nc", {"a", "", "b", "", "c"}},
        {"\xE4\x00\xFF\n"s, {"\xE4\x00\xFF"s}},
        {longLine + "\r\nnext", {longLine, "next"}},
        {longLine + "y\r\n" + longLine, {longLine + "y", longLine}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TTextFile file(dir.write("t.txt", c.text));
        ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Read), 0);
        // Eof is true straight after opening only for an empty file.
        EXPECT_EQ(file.Eof(), c.lines.empty());
        std::vector<std::string> lines;
        // line starts with stale text so the test sees that the final failing ReadLine clears it.
        std::string line = "stale";
        while (file.ReadLine(line)) lines.push_back(line);
        EXPECT_TRUE(lines == c.lines) << describe(lines) << "instead of " << describe(c.lines);
        EXPECT_TRUE(line.empty());
        EXPECT_TRUE(file.Eof());
        // lastError stays 0, so reaching the end is not an error.
        EXPECT_EQ(file.lastError(), 0);
    }
}

TEST(TTextFile, PositionAndRawReadsFollowTheLinesRead)
{
    TempDir dir;
    TTextFile file(dir.write("t.txt", "first\r\nsecond\nrest"));
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Read), 0);
    std::string line;
    ASSERT_TRUE(file.ReadLine(line));
    // After the CRLF the position is 7, just past the break, so a raw PRead continues with the
    // next line despite the text layer's buffering.
    EXPECT_EQ(file.PPosition(), 7);
    EXPECT_EQ(readAll(file), "second\nrest");
    // 14 is 7 plus the seven bytes of second and its LF, which is where rest begins.
    EXPECT_EQ(file.PSeek(14), 0);
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_EQ(line, "rest");
}

TEST(TTextFile, WritesAndAppendsLines)
{
    TempDir dir;
    TTextFile file(dir.file("out.txt"));
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Write), 0);
    EXPECT_EQ(file.WriteLine("one"), 0);
    // WriteText adds no break; the empty WriteLine after reopening supplies the CRLF that ends
    // two.
    EXPECT_EQ(file.WriteText("two"), 0);
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Append), 0);
    EXPECT_EQ(file.WriteLine(""), 0);
    EXPECT_EQ(file.WriteLine("\xE4"), 0);
    EXPECT_EQ(file.PClose(), 0);
    EXPECT_EQ(readFile(file.name()), "one\r\ntwo\r\n\xE4\r\n");

    // TTextFile refuses ReadWrite with SupportError rather than an error code.
    expectError([&] { file.POpen(TBaseFile::OpenMode::ReadWrite); }, "BASE_00.TTextFile.POpen");
    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Read), 0);
    // Writing to a file opened for reading returns a nonzero code.
    EXPECT_NE(file.WriteLine("x"), 0);
}

// ---- TMemoryFile ------------------------------------------------------------

MemoryFileRecord recordOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t sum = 0;
    for (const auto b : bytes) sum += b;
    return {static_cast<std::int32_t>(bytes.size()), 0xDEADBEEF, 0xFFFFFFFF, sum, bytes.data()};
}

TEST(TMemoryFile, RefusesABrokenRecord)
{
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const MemoryFileRecord good = recordOf(bytes);
    // Each copy breaks one rule: checksum off by one, negative size, null data with a non-zero
    // size, or a checksum taken over signed bytes; all fail with the same message.
    MemoryFileRecord wrongSum = good, negative = good, noData = good, signedSum = good;
    wrongSum.checksum += 1;
    negative.size = -1;
    noData.data = nullptr;
    const std::vector<std::uint8_t> high(3, 0xFF);
    signedSum.data = high.data();
    signedSum.checksum = static_cast<std::uint32_t>(-3);  // the sum if bytes were signed
    for (const auto& record : {wrongSum, negative, noData, signedSum})
        expectError([&] { TMemoryFile f(record); }, "BASE_00.TMemoryFile.Create:checksum");
}

TEST(TMemoryFile, ReadsTheRecordAsAReadOnlyFile)
{
    std::vector<std::uint8_t> bytes(300);
    // Bytes count down from 255, so positions within 256 hold distinct values and buffer[1] reads
    // 254.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - i % 256);
    TMemoryFile file(recordOf(bytes));
    // The record has no path, so name() gives a fixed marker.
    EXPECT_EQ(file.name(), "@MEMORY@");
    for (const auto mode : {TBaseFile::OpenMode::Write, TBaseFile::OpenMode::ReadWrite, TBaseFile::OpenMode::Append})
        expectError([&] { file.POpen(mode); }, "BASE_00.TMemoryFile.POpen");
    EXPECT_FALSE(file.isOpen());
    std::uint8_t buffer[400];
    std::size_t done = 1;
    // Before POpen, reading gives EBADF.
    EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), EBADF);

    ASSERT_EQ(file.POpen(TBaseFile::OpenMode::Read), 0);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.PSize(), 300);
    EXPECT_EQ(file.PSeek(290), 0);
    // From position 290 only 10 of the 300 bytes remain, so a 400-byte read returns 10.
    EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), 0);
    ASSERT_EQ(done, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10), std::vector<std::uint8_t>(bytes.begin() + 290, bytes.end()));
    EXPECT_EQ(file.PRead(buffer, sizeof buffer, done), 0);
    EXPECT_EQ(done, 0u);
    // Seeking is clamped to the size here as well, and a negative position gives EINVAL.
    EXPECT_EQ(file.PSeek(5000), 0);
    EXPECT_EQ(file.PPosition(), 300);
    EXPECT_EQ(file.PSeek(-1), EINVAL);
    EXPECT_EQ(file.PWrite(buffer, 1, done), EBADF);
    EXPECT_EQ(file.PSeek(0), 0);
    EXPECT_EQ(file.PRead(buffer, 2, done), 0);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(buffer[1], 254);
    EXPECT_EQ(file.PClose(), 0);
    EXPECT_FALSE(file.isOpen());

    // A zero-size record with null data has sum 0 and passes the check, and it opens and reads
    // nothing.
    const MemoryFileRecord empty{0, 0, 0, 0, nullptr};
    TMemoryFile none(empty);
    ASSERT_EQ(none.POpen(TBaseFile::OpenMode::Read), 0);
    EXPECT_EQ(none.PRead(buffer, sizeof buffer, done), 0);
    EXPECT_EQ(done, 0u);
}

}  // namespace
}  // namespace qm::support
