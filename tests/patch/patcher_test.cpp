/*
 * Runs patch scripts through TPatcher with PatchFixture and checks both the bytes left in the
 * target and the report lines. onZeros puts a TARGETFILE line before a test's body, for a fresh
 * zero-filled t.bin that the script edits in place. Failures come in two kinds. Script errors make
 * Run return false, with an "Error at lineNo" report and a final Ready line. Missing targets,
 * numbers that must convert and forbidden outputs throw a PatchError, with no Ready line.
 */
#include "patch/patcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/scoped_env.h"
#include "kit/scripted_sink.h"
#include "patch/patch_errors.h"
#include "patch_fixture.h"
#include "support/file_utils.h"

namespace qm::patch {
namespace {

using testkit::PatchFixture;
using Lines = std::vector<std::string>;

class PatcherTest : public PatchFixture {
protected:
    // A target of `size` zero bytes, opened in place (no source).
    Lines onZeros(std::size_t size, const Lines& body)
    {
        // The file is rewritten on every call, so each run inside a loop starts from zeros.
        dir.write("t.bin", std::string(size, '\0'));
        Lines lines{"TARGETFILE=t.bin"};
        lines.insert(lines.end(), body.begin(), body.end());
        return lines;
    }
    // Reads the target back from disk after the run; substr clips the range at the end of the
    // file.
    std::string at(std::size_t position, std::size_t count) { return bytesOf("t.bin").substr(position, count); }
};

TEST_F(PatcherTest, GotoWithoutTargetIsAnExceptionWithoutReadyLine)
{
    try {
        run({"GOTO=$10"});
        FAIL() << "no exception";
    } catch (const PatchError& e) {
        // GOTO needs an open target. With none, the run ends with this exception rather than a
        // script error.
        EXPECT_STREQ(e.what(), "TargetFile not open");
    }
    EXPECT_TRUE(reported("Start! test.psc"));
    EXPECT_FALSE(reported("Ready!"));
}

TEST_F(PatcherTest, MissingTargetWithoutSourceIsAScriptError)
{
    EXPECT_FALSE(run({"TARGETFILE=nothing.bin", "GOTO=$10"}));
    EXPECT_TRUE(reported("Error at lineNo: 1\r\nTarget missing and Source not defined!\r\nnothing.bin\r\nReady! "));
    EXPECT_FALSE(std::filesystem::exists(file("nothing.bin")));
}

TEST_F(PatcherTest, KeywordsIgnoreCaseButNotBlanks)
{
    // Keywords match in any case, but "GOTO = $10", with blanks around "=", is not recognised and
    // is skipped with a report. The count of four includes the TARGETFILE line.
    EXPECT_TRUE(run(onZeros(32, {"goto=$10", "GOTO = $10", "INSERTLIST=7"})));
    EXPECT_TRUE(reported("goto=$10 -> 00000010\r\n"));
    EXPECT_TRUE(reported("Unknown command at lineNo: 3(ignored)\r\nGOTO = $10\r\n"));
    EXPECT_EQ(at(0x10, 1), "\x07");
    EXPECT_TRUE(reported("4 lines processed.\r\nReady! "));
}

TEST_F(PatcherTest, ScriptPositionsAddFileOffsetAndSubtractCodeOffset)
{
    // Script position $10 becomes $10 + $100 - $80 = $90 in the file.
    EXPECT_TRUE(run(onZeros(0x100, {"FILEOFFSET=$100", "CODEOFFSET=$80", "GOTO=$10", "INSERTLIST=$AA"})));
    EXPECT_TRUE(reported("GOTO=$10 -> 00000090"));
    EXPECT_EQ(at(0x90, 1), "\xAA");
}

TEST_F(PatcherTest, ChecksumsSumBytesAndStoreThemInEitherOrder)
{
    // The bytes 1, 2 and $FF are written at positions 0 to 2. CHKSUM_CALC=0,2 includes both ends,
    // so it sums 1 + 2 + $FF = $102.
    const Lines sum{"GOTO=0", "INSERTLIST=1,2,$FF", "CHKSUM_INIT=0", "CHKSUM_CALC=0,2"};
    Lines big = sum, little = sum;
    big.push_back("CHKSUM_SAVE=4");
    little.insert(little.end(), {"BIGENDIAN=FALSE", "CHKSUM_SAVE=4"});
    EXPECT_TRUE(run(onZeros(16, big)));
    EXPECT_TRUE(reported("CHKSUM_CALC=0,2 -> 00000102"));
    // A checksum is stored in four bytes, big-endian unless BIGENDIAN=FALSE.
    EXPECT_EQ(at(4, 4), std::string("\x00\x00\x01\x02", 4));
    EXPECT_TRUE(run(onZeros(16, little)));
    EXPECT_EQ(at(4, 4), std::string("\x02\x01\x00\x00", 4));
    EXPECT_TRUE(reported("CHKSUM_SAVE=4 -> 00000004=02010000"));
}

TEST_F(PatcherTest, FileSizeWithAdjustmentNamesTheLastBytes)
{
    // FILESIZE as a position means the file size plus the adjustment: 4096 - 4 = 4092. The four
    // checksum bytes fill the last four bytes, and the size stays 4096.
    EXPECT_TRUE(run(onZeros(4096, {"ADJUSTMENT=-$4", "CHKSUM_INIT=$11223344", "CHKSUM_SAVE=FILESIZE"})));
    EXPECT_EQ(bytesOf("t.bin").size(), 4096u);
    EXPECT_EQ(at(4092, 4), "\x11\x22\x33\x44");

    // With ADJUSTMENT=0, FILESIZE is 4096, one past the last byte. An end position that includes
    // its own byte is then out of range.
    EXPECT_FALSE(run(onZeros(4096, {"ADJUSTMENT=0", "CHKSUM_CALC=0,FILESIZE"})));
    EXPECT_TRUE(reported("End-position exceeds filesize! CHKSUM_CALC=0,FILESIZE\r\n"));
    EXPECT_FALSE(reported("CHKSUM_CALC=0,FILESIZE ->"));  // position errors leave the line unreported
}

TEST_F(PatcherTest, ChecksumRangeThatEndsBeforeItStartsIsAnError)
{
    // An end before the start is refused, not read as an empty range.
    EXPECT_FALSE(run(onZeros(64, {"CHKSUM_CALC=$20,$10"})));
    EXPECT_TRUE(reported("End-position before Start-position! CHKSUM_CALC=$20,$10"));
}

// One write case: its name, the target size, the body that runs after TARGETFILE, where the
// expected bytes start, the bytes themselves and a fragment of the report.
struct WriteCase {
    const char* name;
    std::size_t targetSize;
    Lines body;
    std::size_t position;
    std::string bytes;
    std::string report;
};

TEST_F(PatcherTest, WritesPutTheirBytesAtThePosition)
{
    // With INVERT, the size $1234 is stored as its complement $FFFFEDCB. With ADJUSTMENT=1 it
    // becomes $1235, stored little-endian as 35 12 00 00. INSERTSTRING drops the quote and adds a
    // zero byte. INSERTCHAR=$141 keeps the low byte $41 and writes it once. A one-byte PASTE adds
    // the adjustment: $7F + 2 = $81, and $7F + $7FFFFFFF keeps $7E in the byte. A two-byte paste
    // ignores the adjustment.
    const std::vector<WriteCase> cases{
        {"filesize inverted", 0x1234, {"INVERT=TRUE", "INSERTFILESIZE"}, 0, "\xFF\xFF\xED\xCB",
         "INSERTFILESIZE -> 00000000=FFFFEDCB"},
        {"filesize little-endian", 0x1234, {"BIGENDIAN=FALSE", "ADJUSTMENT=1", "GOTO=8", "INSERTFILESIZE"}, 8,
         std::string("\x35\x12\x00\x00", 4), "INSERTFILESIZE -> 00000008=35120000"},
        {"string", 8, {"INSERTSTRING=A\"B"}, 0, std::string("AB\0", 3), "INSERTSTRING=A\"B -> \"AB\""},
        {"chars", 8, {"INSERTCHAR=$FF,3"}, 0, "\xFF\xFF\xFF", "INSERTCHAR=$FF,3 -> 3"},
        {"one char by default", 8, {"INSERTCHAR=$141"}, 0, std::string("\x41\0", 2), "INSERTCHAR=$141 -> 1"},
        {"list", 8, {"INSERTLIST=1,$10,255"}, 0, "\x01\x10\xFF", "INSERTLIST=1,$10,255 -> 3"},
        {"list with another delimiter", 8, {"DELIM=;;", "INSERTLIST=1;;2"}, 0, "\x01\x02", "DELIM=;; -> \";;\""},
        {"paste with adjustment", 8, {"INSERTLIST=$7F", "GOTO=0", "COPY=1", "ADJUSTMENT=2", "PASTE"}, 1, "\x81",
         "PASTE -> 1"},
        {"paste of a block ignores the adjustment", 8,
         {"INSERTLIST=1,2", "GOTO=0", "COPY=2", "ADJUSTMENT=2", "PASTE"}, 0, "\x01\x02\x01\x02", "COPY=2 -> 2"},
        {"paste with the largest adjustment", 8,
         {"INSERTLIST=$7F", "GOTO=0", "COPY=1", "ADJUSTMENT=$7FFFFFFF", "PASTE"}, 1, "\x7E", "PASTE -> 1"},
        {"copy of nothing", 8, {"COPY=0", "PASTE"}, 0, std::string(2, '\0'), "PASTE -> failed"},
        {"time", 8, {"INSERTTIME=yyyy-mm-dd 'at' hh:nn"}, 0, std::string("2026-12-12 at 15:30\0", 20),
         "\"2026-12-12 at 15:30\""},
        {"goto past the end lengthens with zeros", 4, {"GOTO=$10", "INSERTLIST=9"}, 4,
         std::string(12, '\0') + "\x09", "GOTO=$10 -> 00000010"},
    };
    support::TDateTime when = 0;
    ASSERT_TRUE(support::tryEncodeDate(2026, 12, 12, when));
    // TDateTime counts in days, so 15:30 is 930 minutes out of 1440 after midnight. The INSERTTIME
    // case prints it back as 15:30.
    clock.setNow(when + (15 * 60 + 30) / 1440.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // The empty copy reports "failed", yet the run still succeeds. A GOTO to $10 in a 4-byte
        // file pads it with zeros before the write.
        EXPECT_TRUE(run(onZeros(c.targetSize, c.body)));
        EXPECT_EQ(at(c.position, c.bytes.size()), c.bytes);
        EXPECT_TRUE(reported(c.report)) << allReports();
    }
}

TEST_F(PatcherTest, NumbersThatMustConvertEndTheRunAndKeepTheTarget)
{
    dir.write("src.bin", std::string(16, 'x'));
    // An empty list, a position that is not a number and a COPY longer than the 16-byte source
    // each throw.
    for (const Lines& body : {Lines{"INSERTLIST="}, Lines{"GOTO=ten"}, Lines{"COPY=17"}}) {
        EXPECT_THROW(run({"SOURCEFILE=src.bin", "TARGETFILE=t.bin", body[0]}), PatchError) << body[0];
        EXPECT_FALSE(reported("Ready!"));
        // The copied target survives the exception, unlike the removal after a script error tested
        // further down.
        EXPECT_TRUE(std::filesystem::exists(file("t.bin")));
    }
}

TEST_F(PatcherTest, MaximumSizeBoundsPositionsAndTheCopiedSource)
{
    dir.write("big.bin", std::string(0x2000, 'b'));
    // Only the first $1000 bytes of the $2000-byte source are copied into the target.
    EXPECT_TRUE(run({"MAXSIZE=$1000", "SOURCEFILE=big.bin", "TARGETFILE=t.bin"}));
    EXPECT_EQ(bytesOf("t.bin").size(), 0x1000u);

    EXPECT_FALSE(run({"MAXSIZE=$1000", "SOURCEFILE=big.bin", "TARGETFILE=t.bin", "GOTO=$1001"}));
    EXPECT_TRUE(reported("Error at lineNo: 4\r\nPosition exceeds max allowed size! GOTO=$1001"));

    // writes may not carry the target past it either
    for (const std::string line : {"INSERTCHAR=1,$7FFFFFFF", "INSERTLIST=1,2", "INSERTFILESIZE", "INSERTSTRING=x"}) {
        reports.clear();
        // From $FFF only one byte fits below $1000. Each of these lines writes more: INSERTCHAR
        // with a count of $7FFFFFFF, two list bytes, the four size bytes, and "x" plus its zero
        // byte.
        EXPECT_FALSE(run({"MAXSIZE=$1000", "SOURCEFILE=big.bin", "TARGETFILE=t.bin", "GOTO=$FFF", line})) << line;
        EXPECT_TRUE(reported("Position exceeds max allowed size! " + line)) << allReports();
    }
    // A single byte at $FFF ends exactly at the limit and is allowed.
    EXPECT_TRUE(run({"MAXSIZE=$1000", "SOURCEFILE=big.bin", "TARGETFILE=t.bin", "GOTO=$FFF", "INSERTLIST=1"}));
    EXPECT_EQ(bytesOf("t.bin").size(), 0x1000u);
}

TEST_F(PatcherTest, OverlongLineIsAScriptError)
{
    dir.write("t.bin", "abc");
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "// " + std::string(TPatcher::MaxLineLength, ','), "INSERTLIST=1"}));
    EXPECT_TRUE(reported("Error at lineNo: 2\r\nLine too long! "));
    EXPECT_EQ(bytesOf("t.bin"), "abc");
}

TEST_F(PatcherTest, OutputsNeverReplaceTheTarget)
{
    dir.write("t.bin", std::string(1024, '\0'));
    // Any output that names the target is refused. INSERTFILE's list file is a script error, while
    // TESTBITMAP and MAKECSOURCE, even with "./" in front, throw.
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "INSERTFILE=t.bin,4,0,t.bin"}));
    EXPECT_TRUE(reported(" -> File error"));
    EXPECT_THROW(run({"TARGETFILE=t.bin", "DISPLAYADDR=0", "TESTBITMAP=t.bin"}), PatchError);
    EXPECT_THROW(run({"TARGETFILE=t.bin", "MAKECSOURCE=./t.bin,0,4"}), PatchError);
    EXPECT_EQ(bytesOf("t.bin"), std::string(1024, '\0'));
}

TEST_F(PatcherTest, FailedRunRemovesOnlyACopiedTargetThatIsNotLocked)
{
    dir.write("src.bin", "ABCD");
    // The target is a fresh copy of the source, and the failed check makes the run remove that
    // copy.
    EXPECT_FALSE(run({"SOURCEFILE=src.bin", "TARGETFILE=t.bin", "CHECKSTRING=0,ABCX"}));
    EXPECT_TRUE(reported("CHECKSTRING=0,ABCX -> 00000000==ABCX\r\n"));
    EXPECT_TRUE(reported("Check failed! CHECKSTRING=0,ABCX vs. ABCD"));
    EXPECT_FALSE(std::filesystem::exists(file("t.bin")));

    // With TARGETLOCK, the copy is made read-only and kept after the failure.
    EXPECT_FALSE(run({"TARGETLOCK=TRUE", "SOURCEFILE=src.bin", "TARGETFILE=t.bin", "CHECKSTRING=0,X"}));
    ASSERT_TRUE(std::filesystem::exists(file("t.bin")));
    EXPECT_TRUE(support::IsReadOnly(file("t.bin")));

    // An existing file patched in place is the user's: it stays.
    dir.write("own.bin", "ABCD");
    EXPECT_FALSE(run({"TARGETFILE=own.bin", "CHECKSTRING=2,XY"}));
    EXPECT_EQ(bytesOf("own.bin"), "ABCD");
}

TEST_F(PatcherTest, ReadOnlyTargetNeedsUnlockAndIsLockedAgain)
{
    dir.write("t.bin", "ABCD");
    ASSERT_TRUE(support::ChangeAttributes(file("t.bin"), support::faReadOnly, true));
    // Without TARGETUNLOCK, a read-only target is refused and left as it was.
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "INSERTLIST=1"}));
    EXPECT_TRUE(reported("Target readonly! Not unlocked!\r\nt.bin"));
    EXPECT_EQ(bytesOf("t.bin"), "ABCD");

    dir.write("rw.bin", "rw");
    // The second TARGETFILE finishes t.bin and locks it again, so rw.bin stays writable.
    EXPECT_TRUE(run({"TARGETUNLOCK=TRUE", "TARGETFILE=t.bin", "INSERTLIST=$61", "TARGETFILE=rw.bin"}));
    EXPECT_EQ(bytesOf("t.bin"), "aBCD");
    EXPECT_TRUE(support::IsReadOnly(file("t.bin")));
    EXPECT_FALSE(support::IsReadOnly(file("rw.bin")));  // the lock was the first target's alone

    // a target that is unlocked but then refused is locked again
    EXPECT_FALSE(run({"TARGETUNLOCK=TRUE", "SOURCEFILE=t.bin", "TARGETFILE=t.bin"}));
    EXPECT_TRUE(support::IsReadOnly(file("t.bin")));
    EXPECT_FALSE(run({"TARGETUNLOCK=TRUE", "SOURCEFILE=gone.bin", "TARGETFILE=t.bin"}));
    EXPECT_TRUE(reported("Copy failed! "));
    EXPECT_TRUE(support::IsReadOnly(file("t.bin")));
    EXPECT_EQ(bytesOf("t.bin"), "aBCD");
}

TEST_F(PatcherTest, FoldersAndPipesAreNeitherReadNorRemoved)
{
    std::filesystem::create_directory(file("folder"));
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    dir.write("src.bin", "data");
    // A folder or a FIFO is refused as target, as source and as inserted file, each as a script
    // error. Used as an output or as the script itself, it throws instead.
    const std::vector<std::pair<Lines, std::string>> cases{
        {{"TARGETFILE=folder"}, "Target missing and Source not defined!\r\nfolder"},
        {{"SOURCEFILE=src.bin", "TARGETFILE=folder"}, "Copy failed! "},
        {{"SOURCEFILE=src.bin", "TARGETFILE=pipe"}, "Copy failed! "},
        {{"SOURCEFILE=pipe", "TARGETFILE=new.bin"}, "Target and Source missing!\r\nnew.bin\r\npipe"},
        {{"SOURCEFILE=src.bin", "TARGETFILE=t.bin", "INSERTFILE=pipe"}, " -> File error"},
    };
    for (const auto& [lines, error] : cases) {
        reports.clear();
        EXPECT_FALSE(run(lines)) << lines.back();
        EXPECT_TRUE(reported(error)) << allReports();
    }
    EXPECT_THROW(run({"SOURCEFILE=src.bin", "TARGETFILE=t.bin", "MAKECSOURCE=folder,0,4"}), PatchError);
    EXPECT_THROW(patch::TPatcher(clock).Run(file("pipe")), PatchError);
    EXPECT_TRUE(std::filesystem::is_directory(file("folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(file("pipe")));
}

TEST_F(PatcherTest, TargetFileProtectsWhatItWouldDestroy)
{
    dir.write("t.bin", "keep");
    EXPECT_FALSE(run({"SOURCEFILE=t.bin", "TARGETFILE=t.bin"}));
    EXPECT_TRUE(reported("Source and target are the same file!"));
    EXPECT_EQ(bytesOf("t.bin"), "keep");

    dir.write("gone.bin", "x");
    std::filesystem::remove(file("gone.bin"));
    // When the target exists, a missing source is reported only as a failed copy, and the target
    // keeps its content.
    EXPECT_FALSE(run({"SOURCEFILE=gone.bin", "TARGETFILE=t.bin"}));
    EXPECT_TRUE(reported("Copy failed! "));
    EXPECT_EQ(bytesOf("t.bin"), "keep");

    // With neither file present, the message names both the target and the source.
    EXPECT_FALSE(run({"SOURCEFILE=gone.bin", "TARGETFILE=new.bin"}));
    EXPECT_TRUE(reported("Target and Source missing!\r\nnew.bin\r\ngone.bin"));
}

TEST_F(PatcherTest, SecondTargetFileFinishesTheFirst)
{
    dir.write("a.bin", "aaaa");
    dir.write("b.bin", "bbbb");
    // Both edits are on disk: a.bin's is saved when the second TARGETFILE switches to b.bin.
    EXPECT_TRUE(run({"TARGETFILE=a.bin", "INSERTLIST=1", "TARGETFILE=b.bin", "INSERTLIST=2"}));
    EXPECT_EQ(bytesOf("a.bin"), "\x01" "aaa");
    EXPECT_EQ(bytesOf("b.bin"), "\x02" "bbb");
}

TEST_F(PatcherTest, ChecksCompareBytesAndShowWhatWasFound)
{
    dir.write("t.bin", "\x01\x02\x03\x04\x05");
    // CHECKLIST takes a position and then the expected bytes. The quoted CHECKSTRING compares the
    // two bytes between the quotes.
    EXPECT_TRUE(run({"TARGETFILE=t.bin", "CHECKLIST=0,1,2,3,4,5", "CHECKSTRING=1,\"\x02\x03\"", "INSERTLIST=9"}));
    // The report gives the position and the number of bytes compared.
    EXPECT_TRUE(reported("CHECKLIST=0,1,2,3,4,5 -> 00000000 5"));
    EXPECT_EQ(bytesOf("t.bin")[0], '\x09');  // the checks put the position back

    // Each failure report shows what the file holds from the check's position. A list running past
    // the end shows only the bytes that exist, and $109 can match no byte.
    const std::vector<std::pair<std::string, std::string>> failing{
        {"CHECKLIST=0,9,2,3,4,6", "vs. 09020304"},
        {"CHECKLIST=3,4,6", "vs. 0405"},
        {"CHECKLIST=4,5,6", "vs. 05"},  // runs past the end
        {"CHECKLIST=0,$109", "vs. 09"},  // a number no byte can hold
        {"CHECKSTRING=3,\x04\x05\x06", "vs. \x04\x05"},
    };
    for (const auto& [line, found] : failing) {
        reports.clear();
        EXPECT_FALSE(run({"TARGETFILE=t.bin", line})) << line;
        EXPECT_TRUE(reported("Check failed! " + line + " " + found)) << allReports();
    }
    // Position 5 is the end of the 5-byte file, so nothing is left to compare.
    EXPECT_FALSE(run({"TARGETFILE=t.bin", "CHECKSTRING=5,x"}));
    EXPECT_TRUE(reported("Position exceeds filesize! CHECKSTRING=5,x"));
}

TEST_F(PatcherTest, InsertFileCopiesASliceAndCanListIt)
{
    std::string data;
    for (int i = 0; i < 40; ++i) data += static_cast<char>(i);
    dir.write("data.bin", data);
    // INSERTFILE takes a name, a size, a start offset and an optional list file. Twenty bytes from
    // offset 2 go to position 1, and list.txt receives them as INSERTLIST lines of at most 16
    // bytes.
    EXPECT_TRUE(run(onZeros(4, {"DIRECTORY=" + dir.path().string() + "/", "GOTO=1",
                                "INSERTFILE=\"data.bin\",20,2,list.txt"})));
    EXPECT_EQ(at(1, 20), data.substr(2, 20));
    EXPECT_TRUE(reported("\r\n -> " + dir.path().string() + "/data.bin"));
    EXPECT_EQ(bytesOf("list.txt"),
              "INSERTLIST=$02,$03,$04,$05,$06,$07,$08,$09,$0A,$0B,$0C,$0D,$0E,$0F,$10,$11\r\n"
              "INSERTLIST=$12,$13,$14,$15\r\n");

    // With a size of 0, the rest of the file from offset 30 is taken, ten bytes, which lengthen
    // the 4-byte target.
    EXPECT_TRUE(run(onZeros(4, {"INSERTFILE=data.bin,0,30"})));
    EXPECT_EQ(bytesOf("t.bin"), data.substr(30));

    // from the target into itself, overlapping: the slice as it was before the insert
    dir.write("t.bin", data.substr(0, 32));
    // Sixteen bytes from offset 0 are written at position 4, and they are the bytes as they stood
    // before the write began.
    EXPECT_TRUE(run({"TARGETFILE=t.bin", "GOTO=4", "INSERTFILE=t.bin,16,0,self.txt"}));
    EXPECT_EQ(bytesOf("t.bin"), data.substr(0, 4) + data.substr(0, 16) + data.substr(20, 12));
    EXPECT_EQ(bytesOf("self.txt"),
              "INSERTLIST=$00,$01,$02,$03,$04,$05,$06,$07,$08,$09,$0A,$0B,$0C,$0D,$0E,$0F\r\n");

    // Offset 2 plus 30 runs past the 40-byte file, and offset 40 leaves nothing to take. A missing
    // file is reported both on its own line and under the error heading.
    const std::vector<std::pair<std::string, std::string>> errors{
        {"INSERTFILE=data.bin,20,30", "Error at lineNo: 2\r\nSize exceeds filesize! INSERTFILE=data.bin,20,30"},
        {"INSERTFILE=data.bin,0,40", "Error at lineNo: 2\r\nSize missing! INSERTFILE=data.bin,0,40"},
        {"INSERTFILE=none.bin", "INSERTFILE=none.bin -> File error\r\n"},
        {"INSERTFILE=none.bin", "Error at lineNo: 2\r\n -> File error"},
    };
    for (const auto& [line, text] : errors) {
        reports.clear();
        EXPECT_FALSE(run(onZeros(4, {line})));
        EXPECT_TRUE(reported(text)) << allReports();
    }
}

TEST_F(PatcherTest, DirectoryTakesSettingsAndAlwaysEnds)
{
    // DIRECTORY replaces %NAME% with the environment value. An unset name and a lone % stay as
    // they are.
    testkit::ScopedEnv home("QM_PATCH_HOME", "/data/");
    testkit::ScopedEnv loop("QM_PATCH_LOOP", "%QM_PATCH_LOOP%x");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"DIRECTORY=\"%QM_PATCH_HOME%\"sub/", "\r\n -> /data/sub/"},
        {"DIRECTORY=%QM_PATCH_UNSET%a%b", "\r\n -> a%b"},
        {"DIRECTORY=50%", "\r\n -> 50%"},
    };
    for (const auto& [line, suffix] : cases) {
        reports.clear();
        EXPECT_TRUE(run({line}));
        EXPECT_TRUE(reported(line + suffix + "\r\n")) << allReports();
    }
    // This value names itself, so the expansion must stop rather than loop; the run only has to
    // return.
    EXPECT_TRUE(run({"DIRECTORY=%QM_PATCH_LOOP%"}));
}

TEST_F(PatcherTest, VariablesMustBeDeclaredBeforeTheyAreSet)
{
    dir.write("t.bin", "");
    // AUTOEXPAND is unknown until VARIABLES declares it. WHERE is set to 8 and then to 4 by "
    // WHERE =", so blanks around a variable name are accepted, unlike around a keyword.
    EXPECT_TRUE(run({"TARGETFILE=t.bin", "AUTOEXPAND=TRUE", "VARIABLES=AUTOEXPAND,WHERE", "WHERE=$8",
                     " WHERE =$4", "GOTO=$(WHERE)", "INSERTLIST=1"}));
    EXPECT_TRUE(reported("Unknown command at lineNo: 2(ignored)\r\nAUTOEXPAND=TRUE"));
    EXPECT_TRUE(reported("variable: VARIABLES=AUTOEXPAND,WHERE"));
    EXPECT_TRUE(reported("GOTO=$(WHERE) -> 00000004"));
    EXPECT_EQ(bytesOf("t.bin"), std::string("\0\0\0\0\x01", 5));
}

TEST_F(PatcherTest, LentVariablesStayTheCallersAndNeedNoDeclaration)
{
    channels::TParamlist params;
    params.SetValue("AT", "2");
    dir.write("t.bin", "abcd");
    {
        TPatcher patcher(params, clock);
        // AT comes from the caller's TParamlist without any declaration. The VARIABLES line is
        // stored in that list as well.
        EXPECT_TRUE(run({"TARGETFILE=t.bin", "GOTO=$(AT)", "INSERTLIST=$58", "VARIABLES=AT", "AT="}, patcher));
    }
    EXPECT_EQ(bytesOf("t.bin"), "abXd");
    EXPECT_EQ(params.GetValue("AT", false), "");  // removed by the script, in the caller's list
    EXPECT_EQ(params.GetValue("VARIABLES", false), "AT");
}

TEST_F(PatcherTest, SelfReferringVariableEndsTheRunWithItsName)
{
    channels::TParamlist params;
    // X expands to itself, so the error must name the variable and the script line.
    params.SetValue("X", "$(X)");
    TPatcher patcher(params, clock);
    try {
        run({"GOTO=$(X)"}, patcher);
        FAIL() << "no exception";
    } catch (const PatchError& e) {
        EXPECT_NE(std::string(e.what()).find("X"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
}

TEST_F(PatcherTest, WindowSeesMainLinesAndTheRestOnlyWithReportAll)
{
    testkit::ScriptedWindow window;
    // A bare "//" is silent everywhere. Other comments and settings reach the report handler, but
    // reach the window only after REPORTALL=TRUE, apart from the start line, errors and the
    // summary.
    EXPECT_TRUE(run({"//", "// a comment", "BIGENDIAN=TRUE", "nonsense", "REPORTALL=TRUE", "// shown"}));
    const auto lines = window.sink().logLines();
    auto shown = [&](const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(shown("Start! test.psc"));
    EXPECT_TRUE(shown("Unknown command at lineNo: 4(ignored)"));
    EXPECT_FALSE(shown("a comment"));
    EXPECT_FALSE(shown("BIGENDIAN=TRUE"));
    EXPECT_TRUE(shown("REPORTALL=TRUE -> TRUE"));
    EXPECT_TRUE(shown("// shown"));
    EXPECT_TRUE(shown("6 lines processed."));
    // the handler hears everything but the silent comment
    EXPECT_TRUE(reported("// a comment\r\n"));
    EXPECT_TRUE(reported("BIGENDIAN=TRUE -> TRUE\r\n"));
    EXPECT_FALSE(reported("//\r\n"));
    // The window also received a message to clear its log.
    EXPECT_FALSE(window.sink().textsOf(support::lmLogClear).empty());
}

}  // namespace
}  // namespace qm::patch
