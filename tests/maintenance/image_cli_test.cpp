/*
 * Drives the make-image and check-image commands through the program as a user would start it,
 * inside a fixture that gives each run its own folder. make puts the command and the output path
 * in front of the test's options, and flipByte changes one bit of a written image so the checker's
 * response to damage can be observed. The tests cover four image layouts and which bytes the
 * checksum covers, builder determinism and refused arguments, and check-image's early results, its
 * flags and the repository update.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kit/cli_fixture.h"
#include "kit/run_program.h"
#include "kit/temp_dir.h"
#include "maintenance/image_check.h"

namespace qm::maintenance {
namespace {

using testkit::readFile;
using testkit::TempDir;

// The program as a user starts it, with a home and configuration folder of its own.
class ImageCommands : public testkit::CliFixture {
protected:
    // options is taken by value, so inserting "make-image" and the path in front leaves the
    // caller's vector unchanged; the options then follow these two fixed arguments.
    testkit::ProgramResult make(const std::string& name, std::vector<std::string> options)
    {
        options.insert(options.begin(), {"make-image", dir.file(name)});
        return run(options);
    }
    void flipByte(const std::string& name, std::size_t offset)
    {
        std::string bytes = readFile(dir.file(name));
        // XOR with 0x01 always changes the byte, and a second flip at the same offset restores it;
        // the rest of the file is written back unchanged.
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
        testkit::writeFile(dir.file(name), bytes);
    }
};

TEST_F(ImageCommands, EachLayoutChecksOkAndOnlyTheChecksummedRangeCounts)
{
    struct Case {
        std::vector<std::string> options;
        std::size_t osEnd;
        std::size_t size;
    };
    // osEnd is the offset where the checksummed OS range ends, and size is the expected file
    // length. The last case shows these can differ: the file is 0x200000 bytes while the range
    // ends at 0x1E0000.
    const Case cases[] = {
        {{"--os", "01.05.0000"}, 0x270000, 0x270000},
        {{"--os", "02.01.0000", "--bios-row", "6", "--size", "0x400000"}, 0x250000, 0x400000},
        {{"--os", "01.02.0000", "--bios-row", "3"}, 0x270000, 0x270000},
        {{"--os", "03.00.0000", "--bios-row", "9"}, 0x1E0000, 0x200000},
    };
    for (const Case& c : cases) {
        // c.options[1] is always the OS version; it labels failures and must also appear in the
        // report's OSVERSION line.
        SCOPED_TRACE(c.options[1]);
        auto r = make("a.fls", c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(std::filesystem::file_size(dir.file("a.fls")), c.size);

        r = run({"check-image", dir.file("a.fls")});
        EXPECT_EQ(r.exitCode, CheckOK) << r.out << r.err;
        EXPECT_NE(r.out.find("\nresult: 0 OK\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("OSVERSION=" + c.options[1] + "\n"), std::string::npos) << r.out;

        flipByte("a.fls", c.osEnd - 3);  // one of the 4 bytes after the stored checksum
        // An unchanged result shows those bytes lie outside the sum.
        EXPECT_EQ(run({"check-image", dir.file("a.fls")}).exitCode, CheckOK);
        // For the first case this is 0x270000 - 0x100 = 0x26FF00, inside the summed range, so the
        // check must now fail with code 4; the earlier flip is still in place but does not affect
        // the result.
        flipByte("a.fls", c.osEnd - 0x100);
        r = run({"check-image", dir.file("a.fls")});
        EXPECT_EQ(r.exitCode, CheckChecksumError);
        EXPECT_NE(r.out.find("\nresult: 4 CHECKSUM_ERROR\n"), std::string::npos) << r.out;
    }
}

TEST_F(ImageCommands, BuilderOptionsShapeTheImage)
{
    // a and b differ only in the letter case of the calc-id hex digits, so identical files show
    // the digits are read without regard to case.
    ASSERT_EQ(make("a.fls", {"--os", "02.01.0000", "--seed", "5", "--calc-id", "514d3031000aFF7e"}).exitCode, 0);
    ASSERT_EQ(make("b.fls", {"--os", "02.01.0000", "--seed", "5", "--calc-id", "514D3031000AFF7E"}).exitCode, 0);
    // c gets another seed and --bad-checksum and no --calc-id; it is only checked, never compared.
    ASSERT_EQ(make("c.fls", {"--os", "02.01.0000", "--seed", "6", "--bad-checksum"}).exitCode, 0);
    const std::string a = readFile(dir.file("a.fls"));
    EXPECT_EQ(a, readFile(dir.file("b.fls"))) << "the same seed gives the same image";
    EXPECT_EQ(a.substr(CalcIdOffset, 8), std::string("QM01\x00\x0A\xFF\x7E", 8));
    EXPECT_EQ(a.substr(OsMarkerOffset, 8), "CASIOWIN");

    std::map<char, std::size_t> counts;
    // Counts the bytes at offsets 0x20000 to 0x23FFFF, which is 0x220000 bytes in all.
    for (std::size_t i = 0x20000; i < 0x240000; ++i) ++counts[a[i]];
    // Each of the three byte values must make up more than 1/16 of that range, i.e. more than
    // 0x22000 occurrences, so the seeded content is rich in bytes that need escaping.
    for (char escaped : {'\x00', '\x5C', '\xFF'}) EXPECT_GT(counts[escaped], 0x220000u / 16) << int(escaped);

    const auto r = run({"check-image", dir.file("c.fls")});
    EXPECT_EQ(r.exitCode, CheckChecksumError) << r.out;
    // Built without --calc-id, the image's CALCID line is reported as deactivated even when its
    // checksum fails.
    EXPECT_NE(r.out.find("CALCID=***deactivated***\n"), std::string::npos) << r.out;
}

TEST_F(ImageCommands, BuilderRefusesBadArgumentsWithoutWritingAFile)
{
    // Each entry must be refused: a version shorter than the NN.NN.NNNN form, two sizes the
    // builder does not take, bios row 11, a calc-id of the wrong length, one with a non-hex digit,
    // and a run with no --os at all.
    const std::vector<std::vector<std::string>> bad = {
        {"--os", "2.1"},
        {"--os", "02.01.0000", "--size", "0x123"},
        {"--os", "02.01.0000", "--size", "0x270001"},
        {"--os", "02.01.0000", "--bios-row", "11"},
        {"--os", "02.01.0000", "--calc-id", "12345"},
        {"--os", "02.01.0000", "--calc-id", "514D30313030303G"},
        {"--bios-row", "1"},
    };
    for (const auto& options : bad) {
        // The last option is the value that makes the case bad.
        SCOPED_TRACE(options.back());
        const auto r = make("bad.fls", options);
        EXPECT_NE(r.exitCode, 0);
        // A refusal must come before any output file is created.
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.fls")));
    }
    // "plain" is a regular file, so "plain/sub.fls" cannot be created; the builder must then exit
    // with 1 and say "cannot write".
    dir.write("plain", "x");
    const auto r = make("plain/sub.fls", {"--os", "02.01.0000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST_F(ImageCommands, CheckOptionsAndEarlyResults)
{
    dir.write("junk.fls", "junk");
    ASSERT_EQ(make("old.fls", {"--os", "01.05.0000"}).exitCode, 0);

    auto r = run({"check-image", dir.file("missing.fls")});
    EXPECT_EQ(r.exitCode, CheckFileDoesNotExist);
    // Everything from the message to the end of the output must be exactly the message and the
    // result line, so nothing follows the result.
    EXPECT_EQ(r.out.substr(r.out.find("File does not exist")),
              "File does not exist: " + dir.file("missing.fls") + "\nresult: 6 FILE_DOES_NOT_EXIST\n");

    r = run({"check-image", dir.file("junk.fls")});
    EXPECT_EQ(r.exitCode, CheckFileSizeError);
    // A 4-byte file gives result 3, with its size printed as eight hex digits.
    EXPECT_NE(r.out.find("Filesize error(1): 00000004\nresult: 3 FILESIZE_ERROR\n"), std::string::npos) << r.out;

    // With both flags given, even the 4-byte junk file is reported OK.
    r = run({"check-image", "--ignore-checksum", "--recover-backup-area", dir.file("junk.fls")});
    EXPECT_EQ(r.exitCode, CheckOK);
    EXPECT_NE(r.out.find("\nresult: 0 OK\n"), std::string::npos) << r.out;

    r = run({"check-image", "--update-repository", dir.file("old.fls")});
    EXPECT_EQ(r.exitCode, CheckOK) << r.out << r.err;
    // The index lands beside the image, uses CRLF line ends and writes FILESIZE as eight hex
    // digits.
    EXPECT_NE(readFile(dir.file("IMAGEINFO.INI")).find("[old.fls]\r\nFILESIZE=00270000\r\n"), std::string::npos);
    // "1 of 1" counts the folder's one unrecorded image, junk.fls, which is checked as part of the
    // update.
    EXPECT_NE(r.out.find("Image-Repository:1 of 1"), std::string::npos) << "junk.fls is checked too: " << r.out;
}

}  // namespace
}  // namespace qm::maintenance
