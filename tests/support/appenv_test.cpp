/*
 * Tests the application environment held in TAppEnv. It covers the case-insensitive registry of
 * program and site variable names, setting and reading values with placeholder expansion, integer
 * access and protected names. It then covers start-up through PreLoadAppEnv, which layers machine
 * defaults, command-line words, the [AppEnv] section of a configuration file and a one-shot
 * parameter file, and ReadSetting's lookup in the process environment and then a registry file.
 * The StartUp fixture points every folder at a temporary directory and clears the environment
 * variables start-up consults, so each test begins from the same inputs. The last test covers the
 * process-wide instance made by StartAppEnv and released by ShutdownAppEnv.
 */
#include "support/appenv.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "support/errors.h"
#include "support/watched_fifo.h"

namespace qm::support {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::WatchedFifo;

TEST(AppEnvRegistry, RegistersProgramAndSiteNames)
{
    // Pinning both counts makes a name added to or dropped from either list fail here before the
    // loops below check that each one is registered.
    EXPECT_EQ(programVariableNames().size(), 26u);
    EXPECT_EQ(siteVariableNames().size(), 50u);
    TAppEnv env;
    for (auto name : programVariableNames()) EXPECT_TRUE(env.IsRegistered(name)) << name;
    for (auto name : siteVariableNames()) EXPECT_TRUE(env.IsRegistered(name)) << name;
    EXPECT_TRUE(env.IsRegistered("if"));  // names are found without regard to case
    EXPECT_FALSE(env.IsRegistered("NOPE"));

    try {
        // Pn differs from the registered PN only in case, so it counts as a duplicate and throws
        // SupportError with class and method in the message.
        env.RegisterID("Pn", false);
        FAIL() << "second registration accepted";
    } catch (const SupportError& e) {
        EXPECT_STREQ(e.what(), "BASE_00.TAppEnv.RegisterID: Pn already registered!");
    }
}

TEST(AppEnvValues, SetGetRemoveAndErrors)
{
    TAppEnv env;
    env.PSetValue("PD", "/opt/q");
    env.PSetValue("CD", "/home/u");
    // On reading, the upper-case placeholders are replaced by the values of PD and CD, while the
    // lower-case @programdir@ is left as is, so placeholder matching keeps case even though
    // variable names do not.
    env.PSetValue("IF", "@PROGRAMDIR@/a.ini;@CURRENTDIR@/b;@programdir@");
    EXPECT_EQ(env.PGetValue("if"), "/opt/q/a.ini;/home/u/b;@programdir@");

    env.PSetValue("FN", "Arial");
    // An empty value deletes the entry rather than storing an empty one, so the read gives an
    // empty string and Lines() no longer holds an FN= line.
    env.PSetValue("FN", "");
    EXPECT_EQ(env.PGetValue("FN"), "");
    for (const auto& line : env.Lines()) EXPECT_NE(line.rfind("FN=", 0), 0u) << "empty value must remove the line";

    try {
        env.PSetValue("XYZ", "1");
        FAIL();
    } catch (const SupportError& e) {
        EXPECT_STREQ(e.what(), "BASE_00.TAppEnv.PSetValue: XYZ not registered!");
    }
    // Each name in notEmptySiteVariableNames must hold a non-blank value: PSetValue accepts a
    // value of only space and tab, but PGetValue then throws and names the variable.
    for (auto name : notEmptySiteVariableNames()) {
        env.PSetValue(name, " \t");
        try {
            (void)env.PGetValue(name);
            FAIL() << name;
        } catch (const SupportError& e) {
            EXPECT_EQ(std::string(e.what()), "BASE_00.TAppEnv.PGetValue: " + std::string(name) + ":empty not allowed!");
        }
    }
    EXPECT_EQ(env.PGetValue("DB_HOST"), "");  // an ordinary site variable may be empty
}

TEST(AppEnvValues, Integers)
{
    TAppEnv env;
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"12", 12}, {"-7", -7}, {"", -1}, {"x1", -1}, {"1.5", -1}, {"$10", -1}, {" 5", -1}};
    for (const auto& c : cases) {
        env.PSetValue("FS", c.value);
        EXPECT_EQ(env.GetInteger("FS"), c.expected) << c.value;
    }
    // A blank name gives -1 rather than an error.
    EXPECT_EQ(env.GetInteger(" "), -1);
    env.SetInteger("NOT_REGISTERED", 42);  // stored directly, no checks
    EXPECT_EQ(env.GetInteger("NOT_REGISTERED"), 42);
}

TEST(AppEnvValues, ProtectedNamesKeepTheirValue)
{
    TAppEnv env;
    env.PSetValue("FN", "Courier");
    // Once a name is protected, later PSetValue calls on it are ignored without an error, so the
    // first value stays.
    env.protect("FN");
    env.PSetValue("FN", "Arial");
    EXPECT_EQ(env.PGetValue("FN"), "Courier");
    // PL lists the protected names, and protecting FN again under another case adds no second
    // entry.
    env.protect("fn");
    EXPECT_EQ(env.PGetValue("PL"), "FN");
}

// Fixture for start-up tests: the ScopedEnv members clear the three environment variables start-up
// reads for the length of each test, so settings on the machine running the tests cannot leak in.
class StartUp : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv noParam{"quillmark_PARAMETER", nullptr};
    ScopedEnv noAppData{"APPDATA", nullptr};
    ScopedEnv registry{"QUILLMARK_REGISTRY", nullptr};

    // Only home is created; cfg and cwd stay absent so a test can check that start-up writes no
    // configuration folder.
    void SetUp() override { std::filesystem::create_directories(dir.path() / "home"); }

    // Builds the start-up inputs with the given command-line words; the program file is written so
    // that it exists, and programFolder keeps a trailing slash so tests can see PD drop it while
    // UD keeps it.
    StartupInputs inputs(std::vector<std::string> args = {})
    {
        StartupInputs in;
        in.arguments = std::move(args);
        in.programPath = dir.write("quillmark.bin", "x");
        in.programFolder = dir.file("cfg") + "/";
        in.currentFolder = dir.file("cwd");
        in.homeFolder = dir.file("home");
        return in;
    }
};

TEST_F(StartUp, DefaultsFromTheVersionRecordAndTheMachine)
{
    TAppEnv env;
    PreLoadAppEnv(env, inputs(), false);
    EXPECT_EQ(env.PGetValue("PN"), "Quillmark");
    EXPECT_EQ(env.PGetValue("FV"), "2.0.3.26");
    EXPECT_EQ(env.PGetValue("IN"), "quillmark");
    EXPECT_EQ(env.PGetValue("PD"), dir.file("cfg"));  // trailing separator removed
    EXPECT_EQ(env.PGetValue("CD"), dir.file("cwd"));
    // IF is the program folder joined with the IN value plus .INI, and UI is the same folder with
    // USER.INI.
    EXPECT_EQ(env.PGetValue("IF"), dir.file("cfg") + "/quillmark.INI");
    EXPECT_EQ(env.PGetValue("UD"), dir.file("cfg") + "/");
    EXPECT_EQ(env.PGetValue("UI"), dir.file("cfg") + "/USER.INI");
    EXPECT_EQ(env.PGetValue("NLS_NC"), ".,");
    EXPECT_EQ(env.PGetValue("FN"), "Arial");
    EXPECT_EQ(env.PGetValue("FS"), "10");
    // STUID defaults to whatever value CN holds.
    EXPECT_EQ(env.PGetValue("STUID"), env.PGetValue("CN"));
    EXPECT_EQ(env.PGetValue("OS").rfind("Linux ", 0), 0u);
    EXPECT_GT(env.GetInteger("OS_MJV"), 0);
    EXPECT_EQ(env.PGetValue("FA").size(), 19u);  // DD.MM.YYYY HH:NN:SS
    EXPECT_EQ(env.PGetValue("LBT").size(), 19u);
    EXPECT_EQ(env.PGetValue("PL"), "");
    EXPECT_EQ(env.PGetValue("ERROR"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("cfg"))) << "start-up writes nothing";
}

TEST_F(StartUp, CommandLineWordsAreSetAndProtected)
{
    TAppEnv env;
    // Neither /X=1 nor a word without = stops the start, whereas an unregistered NAME=value does,
    // as the next test shows.
    PreLoadAppEnv(env, inputs({"FN=Courier", "/X=1", "FS=", "FS= ", "noequals", "UD=/data//q/", "OS=Plan9"}),
                  false);
    EXPECT_EQ(env.PGetValue("FN"), "Courier");  // the default did not replace it
    EXPECT_EQ(env.PGetValue("FS"), "10");       // blank values are not start parameters
    // The doubled slash in the folder value is collapsed, and the trailing one is kept.
    EXPECT_EQ(env.PGetValue("UD"), "/data/q/");
    // A start parameter even overrides a value that start-up would otherwise take from the
    // machine.
    EXPECT_EQ(env.PGetValue("OS"), "Plan9");
    // Start parameters are protected in command-line order; FS is missing because its blank values
    // were never set.
    EXPECT_EQ(env.PGetValue("PL"), "FN,UD,OS");
}

TEST_F(StartUp, UnregisteredStartParameterStopsTheStart)
{
    TAppEnv env;
    try {
        // FN=Courier is accepted first, but BOGUS stops PreLoadAppEnv with the PSetValue error,
        // which reaches the caller unchanged.
        PreLoadAppEnv(env, inputs({"FN=Courier", "BOGUS=1"}), false);
        FAIL();
    } catch (const SupportError& e) {
        EXPECT_STREQ(e.what(), "BASE_00.TAppEnv.PSetValue: BOGUS not registered!");
    }
}

TEST_F(StartUp, ConfigurationFileAppEnvSectionIsLoadedAndProtected)
{
    // The file has CRLF line ends and a [PROGRAM] section before [AppEnv]; only [AppEnv] entries
    // become variables, and the empty FN= entry is skipped, so FN keeps its default.
    const std::string ini = dir.write("x.ini", "[PROGRAM]\r\nCABLE=0\r\n[AppEnv]\r\nFS=12\r\nDB_HOST=db1\r\nFN=\r\n");
    TAppEnv env;
    PreLoadAppEnv(env, inputs({"IF=" + ini}), false);
    EXPECT_EQ(env.PGetValue("IF"), ini);
    EXPECT_EQ(env.PGetValue("FS"), "12");
    EXPECT_EQ(env.PGetValue("DB_HOST"), "db1");
    EXPECT_EQ(env.PGetValue("FN"), "Arial");
    // IF is protected as a command-line word, then FS and DB_HOST in file order; FN is absent
    // because its blank entry was never set.
    EXPECT_EQ(env.PGetValue("PL"), "IF,FS,DB_HOST");

    // Without IF as a start parameter the default file's section is not read.
    std::filesystem::create_directories(dir.path() / "cfg");
    dir.write("cfg/quillmark.INI", "[AppEnv]\nFS=99\n");
    TAppEnv plain;
    PreLoadAppEnv(plain, inputs(), false);
    EXPECT_EQ(plain.PGetValue("FS"), "10");
}

TEST_F(StartUp, ParameterFileIsUsedOnceAndWinsOverTheCommandLine)
{
    // A line beginning with # is ignored, and FS=12 from the file replaces the FS=14 given on the
    // command line.
    const std::string txt = dir.write("home/quillmark_PARAMETER.TXT", "FS=12\r\n# comment\r\nFN=Times\r\n");
    TAppEnv env;
    PreLoadAppEnv(env, inputs({"FS=14"}), false);
    EXPECT_EQ(env.PGetValue("FS"), "12");
    EXPECT_EQ(env.PGetValue("FN"), "Times");
    // After reading, the .TXT file is renamed to .OLD, so its parameters apply to a single start.
    EXPECT_FALSE(std::filesystem::exists(txt));
    EXPECT_TRUE(std::filesystem::exists(dir.file("home/quillmark_PARAMETER.OLD")));

    TAppEnv again;
    PreLoadAppEnv(again, inputs({"FS=14"}), false);
    EXPECT_EQ(again.PGetValue("FS"), "14") << "the .OLD file is not read again";

    // A new parameter file replaces the older .OLD and is the one read.
    dir.write("home/quillmark_PARAMETER.TXT", "FS=16\n");
    TAppEnv third;
    PreLoadAppEnv(third, inputs(), false);
    // The rename replaces the earlier .OLD file, and the new values take effect for this start.
    EXPECT_EQ(third.PGetValue("FS"), "16");
}

TEST_F(StartUp, ParameterFileNamedBySettingIsReadInPlace)
{
    const std::string named = dir.write("params.txt", "FS=11\n");
    // When this setting names a file, that file is read instead of the one in the home folder, and
    // it stays in place rather than being renamed.
    ScopedEnv setting{"quillmark_PARAMETER", named.c_str()};
    TAppEnv env;
    PreLoadAppEnv(env, inputs(), false);
    EXPECT_EQ(env.PGetValue("FS"), "11");
    EXPECT_TRUE(std::filesystem::exists(named));
}

TEST_F(StartUp, SecondStartUpNotesTheError)
{
    TAppEnv env;
    PreLoadAppEnv(env, inputs(), false);
    // Running start-up again on the same environment records the function name in ERROR; after two
    // repeats it still holds a single entry.
    PreLoadAppEnv(env, inputs(), true);
    PreLoadAppEnv(env, inputs(), true);
    EXPECT_EQ(env.PGetValue("ERROR"), "BASE_00.PreLoadAppEnv");
}

TEST_F(StartUp, ReadSettingPrefersTheProcessEnvironmentThenTheRegistryFile)
{
    // Key names match without regard to case, and only the program's own section is searched, so
    // X, which sits in another section, reads as empty.
    const std::string reg = dir.write("registry.ini", "[SOFTWARE\\Quillmark]\nDEVELOP=8092\nOTHER=r\n[SoftWare\\other]\nX=1\n");
    ScopedEnv registryFile{"QUILLMARK_REGISTRY", reg.c_str()};
    ScopedEnv develop{"DEVELOP", nullptr};
    ScopedEnv other{"OTHER", "env"};
    EXPECT_EQ(ReadSetting("DEVELOP"), "8092");
    EXPECT_EQ(ReadSetting("develop"), "8092");
    // A non-blank value in the process environment wins over the registry file.
    EXPECT_EQ(ReadSetting("OTHER"), "env");
    EXPECT_EQ(ReadSetting("X"), "");
    {
        // An environment value of only blanks counts as unset, so the registry file's value is
        // used.
        ScopedEnv blank{"OTHER", "  "};
        EXPECT_EQ(ReadSetting("OTHER"), "r");
    }
    // Pointing the registry setting at an absent file makes every lookup empty without an error.
    ScopedEnv missing{"QUILLMARK_REGISTRY", dir.file("absent.ini").c_str()};
    EXPECT_EQ(ReadSetting("DEVELOP"), "");
}

TEST_F(StartUp, AFifoInPlaceOfAFileReadsAsNoFile)
{
    // Every file that start-up may read is replaced by a FIFO, which a plain read would block on;
    // each must be treated as if no file were there.
    WatchedFifo registryFile(dir.file("registry.ini"));
    WatchedFifo parameterFile(dir.file("params.txt"));
    WatchedFifo homeParameterFile(dir.file("home/quillmark_PARAMETER.TXT"));
    WatchedFifo configuration(dir.file("x.ini"));
    ScopedEnv registryPath{"QUILLMARK_REGISTRY", registryFile.path().c_str()};
    ScopedEnv develop{"DEVELOP", nullptr};
    EXPECT_EQ(ReadSetting("DEVELOP"), "");

    TAppEnv env;
    PreLoadAppEnv(env, inputs({"IF=" + configuration.path()}), false);
    EXPECT_EQ(env.PGetValue("FS"), "10");
    EXPECT_TRUE(std::filesystem::is_fifo(homeParameterFile.path())) << "not taken as the parameter file";
    {
        ScopedEnv setting{"quillmark_PARAMETER", parameterFile.path().c_str()};
        TAppEnv named;
        PreLoadAppEnv(named, inputs(), false);
        EXPECT_EQ(named.PGetValue("FS"), "10");
    }
    // Checked after all start-ups have run, so a reader held up by any of the four shows here.
    for (WatchedFifo* fifo : {&registryFile, &parameterFile, &homeParameterFile, &configuration})
        EXPECT_FALSE(fifo->heldUpAReader()) << fifo->path();
}

TEST_F(StartUp, ProcessEnvironmentIsCreatedOnFirstUseAndReleased)
{
    // Shuts down first so the test starts without a process-wide environment, whatever earlier
    // tests left behind.
    ShutdownAppEnv();
    EXPECT_FALSE(AppEnvExists());
    StartAppEnv(inputs());
    EXPECT_TRUE(AppEnvExists());
    EXPECT_EQ(AppEnv().PGetValue("ERROR"), "");
    // A second start finds the existing instance, so its ERROR notes the repeated start-up instead
    // of starting empty.
    StartAppEnv(inputs());
    EXPECT_EQ(AppEnv().PGetValue("ERROR"), "BASE_00.PreLoadAppEnv");
    ShutdownAppEnv();
    EXPECT_FALSE(AppEnvExists());
}

}  // namespace
}  // namespace qm::support
