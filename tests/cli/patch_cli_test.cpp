/*
 * Runs the patch and bmp-to-cgi subcommands on files in the fixture folder and checks exit codes,
 * terminal output and the files they write or refuse to write. For patch, exit code 0 means the
 * script ran, 1 means it hit a script error, and 2 means it broke off or could not start. The
 * bitmap test builds a minimal BMP in memory, so no fixture file is needed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/cli_fixture.h"

namespace qm::testkit {
namespace {

class PatchCliTest : public CliFixture {};

TEST_F(PatchCliTest, ExitCodeTellsSuccessScriptErrorAndBreakOff)
{
    dir.write("src.bin", "ABCD");
    // The expected output aBCD shows that INSERTLIST=$61 put 0x61, ASCII 'a', over the first byte
    // of the copied source.
    dir.write("ok.psc", "SOURCEFILE=src.bin\r\nTARGETFILE=out.bin\r\nBIGENDIAN=FALSE\r\nINSERTLIST=$61\r\n");
    dir.write("fails.psc", "SOURCEFILE=src.bin\r\nTARGETFILE=bad.bin\r\nCHECKSTRING=0,X\r\n");
    // A GOTO with no target file open breaks the run off with exit code 2, and the message goes to
    // stderr, not stdout.
    dir.write("breaks.psc", "GOTO=$10\r\n");

    const auto ok = run({"patch", "ok.psc"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // every report line reaches the terminal, not only the ones a window would show
    EXPECT_NE(ok.out.find("Start! ok.psc\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("BIGENDIAN=FALSE -> FALSE\n"), std::string::npos) << ok.out;
    // The count of 4 is the four lines of ok.psc.
    EXPECT_NE(ok.out.find("4 lines processed.\nReady! ok.psc "), std::string::npos) << ok.out;
    EXPECT_EQ(readFile(dir.file("out.bin")), "aBCD");

    const auto fails = run({"patch", "fails.psc", "--report-all"});
    EXPECT_EQ(fails.exitCode, 1);
    EXPECT_NE(fails.out.find("Error at lineNo: 3\nCheck failed! CHECKSTRING=0,X vs. A\n"), std::string::npos)
        << fails.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.bin")));

    const auto breaks = run({"patch", "breaks.psc"});
    EXPECT_EQ(breaks.exitCode, 2);
    EXPECT_EQ(breaks.err, "TargetFile not open\n");

    // A script that does not exist is also exit code 2, with its name on stderr.
    const auto missing = run({"patch", "none.psc"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.psc"), std::string::npos);
}

TEST_F(PatchCliTest, BitmapConversionWritesTheIconOrFails)
{
    // a 30x19 one-bit bitmap, palette entry 0 black, every pixel black
    std::string bmp(138, '\0');
    auto put32 = [&](std::size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i) bmp[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // BMP header fields: the file size is 138 = 62 + 76. Pixel data starts at 62, after the
    // 14-byte file header, the 40-byte info header and two 4-byte palette entries. A 30-pixel
    // one-bit row pads to 4 bytes, so 19 rows need 76 bytes.
    put32(2, 138);
    put32(10, 62);
    put32(14, 40);
    put32(18, 30);
    put32(22, 19);
    // This one word holds planes = 1 and bits per pixel = 1.
    put32(26, 0x00010001);
    put32(34, 76);
    // Palette entry 1 at offset 58 is white. Entry 0 and every pixel bit stay zero, so the whole
    // image uses black.
    put32(58, 0x00FFFFFF);
    dir.write("icon.bmp", bmp);

    const auto written = run({"bmp-to-cgi", "icon.bmp"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const std::string icon = readFile(dir.file("ICON.CGI"));
    // With no output named, the result is ICON.CGI beside the input, and it must be exactly 68
    // bytes with these first four bytes.
    ASSERT_EQ(icon.size(), 68u);
    EXPECT_EQ(icon.substr(0, 4), "\xFF\xFF\xFF\xFC");

    dir.write("text.bmp", "not a bitmap");
    // The text after ';' names the output. A bad input ends with exit code 1, says nothing on
    // stderr and creates no output.
    const auto notABitmap = run({"bmp-to-cgi", "text.bmp;out.cgi"});
    EXPECT_EQ(notABitmap.exitCode, 1);
    EXPECT_EQ(notABitmap.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.cgi")));

    // An output that would be the input itself is refused, and said so; a
    // second run finds the bitmap as it was.
    dir.write("icon", bmp);
    // The same refusal runs twice to show the first run left the input intact. ICON versus icon
    // shows the names are compared regardless of letter case.
    const std::pair<const char*, const char*> refusals[] = {
        {"icon", "the output ICON would replace the input icon\n"},
        {"icon", "the output ICON would replace the input icon\n"},
        {"icon.bmp;ICON.BMP", "the output ICON.BMP would replace the input icon.bmp\n"},
    };
    for (const auto& [argument, message] : refusals) {
        const auto refused = run({"bmp-to-cgi", argument});
        EXPECT_EQ(refused.exitCode, 1) << argument;
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    }
    EXPECT_EQ(readFile(dir.file("icon")), bmp);
    EXPECT_EQ(readFile(dir.file("icon.bmp")), bmp);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ICON")));
}

}  // namespace
}  // namespace qm::testkit
