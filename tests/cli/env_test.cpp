/*
 * Tests how the front end sorts argv into start words, ignored slash words and command words, and
 * then how the built program behaves for env, --version, --help and usage errors. The StartWords
 * tests call splitCommandLine directly. The EnvCommand tests run the program through the CLI
 * fixture, which gives it a folder, home and configuration folder of its own, and check its exit
 * code, stdout, stderr and what it leaves on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/start_words.h"
#include "kit/cli_fixture.h"
#include "kit/run_program.h"
#include "kit/temp_dir.h"

namespace qm::cli {
namespace {

using testkit::cliPath;
using testkit::runProgram;
using testkit::TempDir;

// The cases show which words become start words: IF=/x.ini, a=b.fls and even FN= with an empty
// value do. A word with an empty name (=x), a leading dash (-o=1) or a path-like name (./c=d)
// stays a command word, and nothing after -- is taken, so FS=2 stays behind it.
TEST(StartWords, NameValueWordsAnywhereBeforeTheDoubleDash)
{
    const char* argv[] = {"quillmark-cli", "env", "IF=/x.ini", "--yes", "a=b.fls", "./c=d", "=x",
                          "-o=1", "FN=", "--", "FS=2"};
    const SplitCommandLine s = splitCommandLine(static_cast<int>(std::size(argv)), argv);
    EXPECT_EQ(s.startWords, (std::vector<std::string>{"IF=/x.ini", "a=b.fls", "FN="}));
    EXPECT_EQ(s.commandWords,
              (std::vector<std::string>{"quillmark-cli", "env", "--yes", "./c=d", "=x", "-o=1", "--", "FS=2"}));
}

TEST(StartWords, SlashWordsAreSkippedUnlessSuchAFileOrFolderExists)
{
    // The expectations rest on the real file system: /tmp must exist and /QM_NO_SUCH_ENTRY must
    // not. A machine where either fails stops here instead of failing the split checks below.
    ASSERT_TRUE(std::filesystem::exists("/tmp"));
    ASSERT_FALSE(std::filesystem::exists("/QM_NO_SUCH_ENTRY"));
    const char* argv[] = {"quillmark-cli", "/NOLOGO", "env", "/QM_NO_SUCH_ENTRY=1", "/DEBUG=", "/tmp", "/x.fls",
                          "/a/b", "/", "/=1", "/a-b", "FN=x", "--", "/LATER"};
    const SplitCommandLine s = splitCommandLine(static_cast<int>(std::size(argv)), argv);
    // Only switch-like slash words that name nothing on disk are dropped: /tmp exists and is kept,
    // and /x.fls, /a/b, /, /=1 and /a-b are kept too. A dropped word is not a start word either,
    // so /QM_NO_SUCH_ENTRY=1 never reaches startWords despite its '='.
    EXPECT_EQ(s.ignoredWords, (std::vector<std::string>{"/NOLOGO", "/QM_NO_SUCH_ENTRY=1", "/DEBUG="}));
    EXPECT_EQ(s.startWords, (std::vector<std::string>{"FN=x"}));
    EXPECT_EQ(s.commandWords, (std::vector<std::string>{"quillmark-cli", "env", "/tmp", "/x.fls", "/a/b", "/", "/=1",
                                                        "/a-b", "--", "/LATER"}));
}

// The program as a user starts it, with a home and configuration folder of its own.
class EnvCommand : public testkit::CliFixture {
protected:
};

TEST_F(EnvCommand, PrintsEveryVariableSortedByName)
{
    const auto r = run({"env"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("PN=Quillmark\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FV=2.0.3.26\n"), std::string::npos);
    // The default IF is quillmark/quillmark.INI under the fixture's config folder, and CD is the
    // fixture folder itself.
    EXPECT_NE(r.out.find("IF=" + dir.file("config") + "/quillmark/quillmark.INI\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CD=" + dir.path().string() + "\n"), std::string::npos) << r.out;
    std::vector<std::string> names;
    // Takes the text before the first '=' of each line; for "A=1\nB=2\n" it yields A, then B, and
    // pos steps past each newline until the end of the output.
    for (std::size_t pos = 0; pos < r.out.size();) {
        const auto end = r.out.find('\n', pos);
        names.push_back(r.out.substr(pos, r.out.find('=', pos) - pos));
        pos = end + 1;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // env only reads, so the default configuration folder must still be absent afterwards.
    EXPECT_FALSE(std::filesystem::exists(dir.file("config"))) << "env writes nothing";
}

// Three sources meet here. The parameter file in the fixture's home gives FS=12 and beats FS=14 on
// the command line. The command line's FN=Times beats FN=Courier from the [AppEnv] section of the
// IF file. DB_HOST comes only from the IF file.
TEST_F(EnvCommand, ConfigurationFileAndParameterFileAreStartParameters)
{
    const std::string ini = dir.write("x.ini", "[AppEnv]\nDB_HOST=db1\nFN=Courier\n");
    dir.write("home/quillmark_PARAMETER.TXT", "FS=12\n");
    const auto r = run({"env", "FS=14", "IF=" + ini, "FN=Times"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("FS=12\n"), std::string::npos) << "the parameter file wins: " << r.out;
    EXPECT_NE(r.out.find("FN=Times\n"), std::string::npos) << "the command line wins over AppEnv: " << r.out;
    EXPECT_NE(r.out.find("DB_HOST=db1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IF=" + ini + "\n"), std::string::npos) << r.out;
    // PL lists the names in the order they first appeared: the three command-line names in order,
    // then DB_HOST from the configuration file.
    EXPECT_NE(r.out.find("PL=FS,IF,FN,DB_HOST\n"), std::string::npos) << r.out;
}

TEST_F(EnvCommand, UnregisteredStartParameterEndsWithTwoAndChangesNothing)
{
    // FN=x is valid, yet the unknown BOGUS still leaves stdout empty and no configuration folder,
    // so nothing is applied before every name is checked.
    const auto r = run({"env", "FN=x", "BOGUS=1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "BASE_00.TAppEnv.PSetValue: BOGUS not registered!\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
}

TEST_F(EnvCommand, VersionAndUsage)
{
    const auto v = run({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, "Quillmark 2.0.3.26\n");
    const auto none = run({});
    EXPECT_NE(none.exitCode, 0);
    const auto unknown = run({"frobnicate"});
    EXPECT_NE(unknown.exitCode, 0);
}

TEST_F(EnvCommand, UsageErrorsEndWithTwoAndSayWhatIsWrong)
{
    // Each case must end with exit code 2, its message fragment and the --help hint on stderr, and
    // nothing on stdout.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "The following argument was not expected: frobnicate"},
        {{"--yes", "frobnicate", "now"}, "The following arguments were not expected: frobnicate now"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"env", "--bogus"}, "The following argument was not expected: --bogus"},
        {{"env", "/tmp"}, "The following argument was not expected: /tmp"},
        {{"backup-flash"}, "file is required"},
        {{"backup-flash", "x.fls", "--cable", "parallel"}, "parallel"},
        {{"backup-flash", "x.fls", "--sim-faults=flip=1"}, "--sim-faults requires --sim"},
    };
    for (const auto& c : cases) {
        std::string line;
        // Rebuilds the argument list as one string, only to label failures.
        for (const auto& a : c.args) line += " " + a;
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    // Help, for the whole program and for one subcommand, is not an error: exit code 0 and usage
    // text on stdout.
    const std::vector<std::string> helps[] = {{"--help"}, {"backup-flash", "--help"}};
    for (const auto& help : helps) {
        const auto r = run(help);
        EXPECT_EQ(r.exitCode, 0) << help.front();
        EXPECT_NE(r.out.find("Usage: quillmark-cli"), std::string::npos) << r.out;
    }
}

TEST_F(EnvCommand, SlashWordsAreIgnoredAsOnTheWindowsCommandLine)
{
    // /MODE=2 is dropped as a slash word, so it shows up neither as a start parameter nor as an
    // unexpected argument to env. /tmp in the table above is kept because it exists, which is why
    // env rejects it.
    const auto r = run({"/NOLOGO", "env", "/MODE=2", "FN=Times"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("FN=Times\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MODE"), std::string::npos) << "not a start parameter: " << r.out;
}

}  // namespace
}  // namespace qm::cli
