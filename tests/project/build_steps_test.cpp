// The build steps against small shell scripts standing in for the tools:
// up-to-date checks by file times, the subcommand file, the command lines,
// the environment and the captured output.

#include "project/project_fixture.h"

#include <unistd.h>

#include <csignal>
#include <fstream>

#include "kit/scoped_env.h"

namespace qm::project {
namespace {

// Alive and not merely waiting to be reaped (a container's first process may never reap).
bool running(pid_t pid)
{
    // Checks up to 200 times, 10 ms apart, about two seconds in all.
    for (int i = 0; i < 200; ++i) {
        // Signal 0 sends nothing; a failure means there is no such process.
        if (kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        // The third field of /proc/<pid>/stat is the state, and Z marks a process that has ended
        // but was not reaped.
        if (stat >> pidText >> name >> state && state == "Z") return false;
        usleep(10'000);
    }
    return true;
}

class BuildSteps : public ProjectTest {
protected:
    // A tool that records its arguments, its options and its folder, prints a
    // line and writes the target its options name.
    std::string recordingTool(const std::string& name, int exitCode = 0)
    {
        // Each argument goes on its own line in <name>.args, the subcommand file TEMP.TXT is
        // copied to <name>.options, "<name> ran" is printed, and the script exits with exitCode.
        return tool(name, "printf '%s\\n' \"$@\" > " + name + ".args\ncp TEMP.TXT " + name +
                              ".options\necho \"" + name + " ran\"\nexit " + std::to_string(exitCode));
    }
    std::vector<std::string> header() const
    {
        const std::string d = dir.path().string();
        // Every folder lies under the test folder, and the commands run the recording tools.
        // $(TARGETFILE), $(SOURCEFILE) and $(PROG) are filled in for each step.
        return {"WORKDIR=" + d, "SOURCEDIR=" + d + "/src", "OBJECTDIR=" + d + "/obj", "HEADERDIR=" + d + "/inc",
                "LIBDIR=" + d + "/lib", "TEMPLATEDIR=" + d + "/tpl", "LIBRARY=SAMPLE",
                "ASM_CMD=" + path("asm.sh"), "COMPILE_CMD=" + path("cc.sh"), "LNK_CMD=" + path("lib.sh"),
                "ASM_OPT=-o $(TARGETFILE) $(SOURCEFILE)", "OPTION=-cpp $(SOURCEFILE)", "LIB_OPT=-lib $(PROG)"};
    }
    ProjectState build(std::vector<std::string> lines)
    {
        // The shared header runs before the test's own lines, and reports from earlier builds are
        // cleared first.
        std::vector<std::string> all = header();
        all.insert(all.end(), lines.begin(), lines.end());
        reports.clear();
        return project.ProcessScript(script("p.prj", all));
    }
    void SetUp() override
    {
        ProjectTest::SetUp();
        // Creates the five folders the header names, then the three recording tools.
        for (const char* folder : {"src", "obj", "inc", "lib", "tpl"}) std::filesystem::create_directories(path(folder));
        recordingTool("asm.sh");
        recordingTool("cc.sh");
        recordingTool("lib.sh");
    }
    std::vector<std::string> lines(const std::string& name) const
    {
        std::vector<std::string> out;
        std::string text = read(name), line;
        // Splits at LF and drops a trailing CR, so CR LF and LF read the same. A final line
        // without an LF is not returned.
        for (char c : text) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }
};

TEST_F(BuildSteps, ToolsCompilesOnlyWhatChangedAndTheLibraryFollows)
{
    // touch sets a time relative to now, so a more negative value leaves a file older than one
    // touched later.
    touch("src/Foo.ASM", -100);
    touch("extra.h", -100);
    // A TOOLS line holding only a prototype names the function Foo. src/Foo.ASM is assembled into
    // obj/Foo.OBJ and put into a new library.
    build({"DEPENDENCY=" + path("extra.h"), "TOOLS=int Foo(void);"});
    // The assembler ran with the subcommand file, then the new library took the object in quotes.
    EXPECT_EQ(lines("asm.sh.args"), std::vector<std::string>{"-SUB=TEMP.TXT"});
    EXPECT_EQ(lines("asm.sh.options"),
              (std::vector<std::string>{"-o " + path("obj") + "/Foo.OBJ " + path("src") + "/Foo.ASM"}));
    EXPECT_EQ(lines("lib.sh.args"), (std::vector<std::string>{path("obj") + "/Foo.OBJ", "-SUB=TEMP.TXT"}))
        << "the outer pair of quotes is gone, the object is one argument";
    EXPECT_EQ(lines("lib.sh.options"), std::vector<std::string>{"-lib Foo"});
    EXPECT_EQ(project.variables().GetValue("LIBNEW", true), "TRUE");
    const std::vector<std::string> log = sink().logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "asm.sh ran"), log.end()) << "the tool's output is shown";
    EXPECT_NE(std::find(log.begin(), log.end(), "\"" + path("asm.sh") + "\" -SUB=TEMP.TXT Foo 00010000"), log.end());

    // The object is newer than everything it depends on: nothing to compile.
    touch("obj/Foo.OBJ", -10);
    touch("lib/SAMPLE.LIB", -5);
    std::filesystem::remove(path("asm.sh.args"));
    // LIBNEW= clears the value the previous build left.
    build({"LIBNEW=", "DEPENDENCY=" + path("extra.h"), "TOOLS=int Foo(void);"});
    EXPECT_FALSE(exists("asm.sh.args"));
    EXPECT_GE(countReported("No news!"), 2u) << "compile and library";

    // One file of the DEPENDENCY list is touched: it compiles again; an existing library is modified.
    touch("extra.h", 0);
    // With the library now present, LIB_MOD_OPT is given for the modify step.
    build({"LIBNEW=", "LIB_MOD_OPT=-replace", "DEPENDENCY=" + path("extra.h"), "TOOLS=int Foo(void);"});
    EXPECT_TRUE(exists("asm.sh.args"));
}

TEST_F(BuildSteps, ALibraryThatExistsIsModifiedWithoutTheExtraQuotes)
{
    touch("src/Foo.ASM", -100);
    touch("lib/SAMPLE.LIB", -50);
    touch("obj/Foo.OBJ", -10);  // compiled since the library was last made
    // An existing library older than the object is modified. The tool gets only the subcommand
    // file, whose lines are the modify options followed by LIB_OPT.
    build({"LIB_MOD_OPT=-replace $(PROG)", "TOOLS=int Foo(void);"});
    EXPECT_EQ(lines("lib.sh.args"), std::vector<std::string>{"-SUB=TEMP.TXT"});
    EXPECT_EQ(lines("lib.sh.options"), (std::vector<std::string>{"-replace Foo", "-lib Foo"}));
    // The logged command has no quoted object argument.
    EXPECT_TRUE(reported("cmd: \"" + path("lib.sh") + "\" -SUB=TEMP.TXT", false));
}

TEST_F(BuildSteps, ToolsFindsTheCppFileNamedAfterTheHeader)
{
    touch("src/tools.CPP", -100);
    // After the ";" comes a header name. The compiler gets tools.CPP, and the prototype is
    // gathered into inc/tools.h.TMP.
    build({"TOOLS=int Bar(int x);tools.h"});
    EXPECT_EQ(lines("cc.sh.options"), std::vector<std::string>{"-cpp " + path("src") + "/tools.CPP"});
    EXPECT_FALSE(exists("asm.sh.args"));
    EXPECT_EQ(lines("inc/tools.h.TMP"), std::vector<std::string>{"int Bar(int x);"});

    // With no source for Missing, the report names the path without an extension.
    build({"TOOLS=int Missing(void);"});
    EXPECT_TRUE(reported("Missing \"" + path("src") + "/Missing\"", true));
}

TEST_F(BuildSteps, SyscallWritesTheStubFromTheTemplateAndCollectsThePrototypeOnce)
{
    testkit::writeFile(path("tpl/SYSCALL_TEMPLATE.SRC"), "; <name>\r\n mov.l #<number>,r0 ; <name>\r\n");
    // Built twice. Each build fills <name> and <number> in the template, yet the prototype appears
    // only once in sys.h.TMP.
    for (int run = 0; run < 2; ++run)
        build({"MAKEALL=TRUE", "SYSCALL=0x1234;int SysFoo(void);sys.h;20240101000000"});

    EXPECT_EQ(lines("src/SysFoo.SRC"), (std::vector<std::string>{"; SysFoo", " mov.l #0x1234,r0 ; SysFoo"}));
    EXPECT_EQ(lines("inc/sys.h.TMP"), std::vector<std::string>{"int SysFoo(void);"});
    const std::vector<std::string> log = sink().logLines();
    const auto labelled = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("-SUB=TEMP.TXT 0x1234 SysFoo 0000000") != std::string::npos;
    });
    // Both builds log the assembler call with the syscall number and name.
    EXPECT_EQ(labelled, 2);
    EXPECT_EQ(project.variables().GetValue("FORCEUPDATE", true), "") << "removed after the library step";
}

TEST_F(BuildSteps, AStampLaterThanTheConstantDependencyForcesTheStub)
{
    testkit::writeFile(path("tpl/SYSCALL_TEMPLATE.SRC"), "<name>\r\n");
    touch("obj/SysFoo.OBJ", -10);
    touch("src/SysFoo.SRC", -20);
    touch("constant.txt", -1000);
    // Without MAKEALL only the stamp can make the stub run.
    build({"CONSTANT_DEPENDENCY_FILE=" + path("constant.txt"), "DEPENDANT=" + path("obj/SysFoo.OBJ"),
           "DEPENDENCY=" + path("src/SysFoo.SRC"), "SYSCALL=0x1;int SysFoo(void);sys.h;29991231000000"});
    EXPECT_TRUE(exists("asm.sh.args"));
}

TEST_F(BuildSteps, AMissingDependencyIsReportedAndSkipsTheStep)
{
    touch("out.bin", -100);
    // The target exists but a dependency is missing: the step is skipped without stopping the
    // build.
    build({"DEPENDANT=" + path("out.bin"), "DEPENDENCY=" + path("nowhere.c"), "EXECUTE=" + path("cc.sh")});
    EXPECT_TRUE(reported("Dependency: \"" + path("nowhere.c") + "\" does not exist!", true));
    EXPECT_FALSE(exists("cc.sh.args"));
    EXPECT_EQ(project.state() & psStop, 0);
}

TEST_F(BuildSteps, ExecuteUsesTheAssemblerOptionsWhenItNamesTheAssembler)
{
    // When EXECUTE names $(ASM_CMD), the assembler gets ASM_OPT. Another tool gets OPTION, whose
    // $(SOURCEFILE) is empty here.
    build({"MAKEALL=TRUE", "PROG=link", "EXECUTE=$(ASM_CMD)"});
    EXPECT_EQ(lines("asm.sh.options").size(), 1u);
    build({"MAKEALL=TRUE", "EXECUTE=" + path("cc.sh")});
    EXPECT_EQ(lines("cc.sh.options"), std::vector<std::string>{"-cpp "});
    ASSERT_NE(project.optionList(optOPTION), nullptr);
}

TEST_F(BuildSteps, SetEnvIsTheToolsWholeEnvironment)
{
    tool("env.sh", "env > env.txt");
    testkit::ScopedEnv secret("QM_SECRET", "leak");
    // The SETENV entries replace the inherited environment, so QM_SECRET never reaches the tool.
    build({"MAKEALL=TRUE", "SETENV=PATH;/usr/bin:/bin", "SETENV=ROOT;$(WORKDIR)", "EXECUTE=" + path("env.sh")});
    std::vector<std::string> env = lines("env.txt");
    std::sort(env.begin(), env.end());
    env.erase(std::remove_if(env.begin(), env.end(), [](const std::string& e) {
                  return e.rfind("PWD=", 0) == 0 || e.rfind("SHLVL=", 0) == 0 || e.rfind("_=", 0) == 0 ||
                         e.rfind("OLDPWD=", 0) == 0;  // what the shell adds of its own
              }),
              env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin:/bin", "ROOT=" + dir.path().string()}));
}

TEST_F(BuildSteps, MessagesToIgnoreHideOutputLinesUnlessSwitchedOff)
{
    tool("noisy.sh", "echo 'Warning W0001 unused'\necho 'real output'\necho 'note: harmless'");
    // Matching ignores case, so "w0001" hides the W0001 line. ";OFF" switches off the quoted
    // "harmless" entry.
    build({"MAKEALL=TRUE", "MESSAGE_TO_IGNORE=w0001", "MESSAGE_TO_IGNORE=\"harmless\";OFF",
           "EXECUTE=" + path("noisy.sh")});
    const std::vector<std::string> log = sink().logLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Warning W0001 unused"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "real output"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "note: harmless"), 1);
}

TEST_F(BuildSteps, ACommandLineTooLongForTheInterpreterIsRefusedAndStopsTheBuild)
{
    // The program path alone is over 520 characters long.
    const std::string longName = path(std::string(520, 'x'));
    const ProjectState state = build({"MAKEALL=TRUE", "PROG=huge", "EXECUTE=" + longName, "AFTER=1"});
    EXPECT_NE(state & psStop, 0);
    EXPECT_TRUE(reported("Command line too long", true));
    EXPECT_TRUE(reported("huge", true));
    // The step after the refused command never ran, so AFTER stays unset.
    EXPECT_EQ(project.variables().GetValue("AFTER", true), "");
}

TEST_F(BuildSteps, ACancelStopsAToolThatNeverEndsAndWhatItStarted)
{
    // The tool starts a background sleep, records both PIDs and waits, so only a cancel can end
    // it.
    tool("forever.sh", "sleep 300 &\necho $! > child.pid\necho $$ > tool.pid\nwait");
    // Once the tool has written its PID, the progress callback sets the global abort flag.
    sink().whileProcessing = [this](int) {
        if (exists("tool.pid") && !read("tool.pid").empty()) support::AbortState = 1;
    };
    const ProjectState state = build({"MAKEALL=TRUE", "EXECUTE=" + path("forever.sh")});
    // Reset so that later tests are not cancelled.
    support::AbortState = 0;
    EXPECT_NE(state & psStop, 0);
    EXPECT_TRUE(reported("Cancelled: the tool was stopped.", true));
    // The child the tool started must be gone as well, not only the tool.
    for (const char* file : {"tool.pid", "child.pid"}) {
        const pid_t pid = static_cast<pid_t>(std::stol(read(file)));
        EXPECT_FALSE(running(pid)) << file << " still runs";
    }
}

TEST_F(BuildSteps, AnIncludedBindFormRunsThePatchScriptFoundWhateverItsCase)
{
    testkit::writeFile(path("src.bin"), "ABCD");
    testkit::writeFile(path("fix.psc"), "SOURCEFILE=" + path("src.bin") + "\r\nTARGETFILE=" + path("out.bin") +
                                            "\r\nINSERTLIST=$62\r\n");
    // The current folder is switched so that the relative name fix.psc is found there.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Upper-cased, the name is FIX.PSC; the folder's file is fix.psc. An absolute path keeps its folders.
    const ProjectState state = build({"INCLUDE=/BIND:fix.psc"});
    std::filesystem::current_path(previous);
    // The include sets MAKEALL and stores the script name in BIND.
    EXPECT_EQ(project.variables().GetValue("MAKEALL", true), "TRUE");
    EXPECT_EQ(project.variables().GetValue("BIND", true), "fix.psc");
    EXPECT_NE(state & psPatched, 0);
    EXPECT_EQ(read("out.bin"), "bBCD");

    std::filesystem::remove(path("out.bin"));
    // The second run names the script by its absolute path.
    build({"INCLUDE=/BIND:" + path("fix.psc")});
    EXPECT_EQ(read("out.bin"), "bBCD");
}

TEST_F(BuildSteps, ACancelledBuildStartsNoFurtherTool)
{
    // An abort flag set before the build keeps any tool from starting.
    support::AbortState = 1;
    const ProjectState state = build({"MAKEALL=TRUE", "EXECUTE=" + path("cc.sh"), "AFTER=1"});
    support::AbortState = 0;
    EXPECT_NE(state & psStop, 0);
    EXPECT_FALSE(exists("cc.sh.args"));
    EXPECT_EQ(project.variables().GetValue("AFTER", true), "");
}

TEST_F(BuildSteps, BlankFoldersMeanTheCurrentFolderNotTheRoot)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(path("here"));
    std::filesystem::current_path(path("here"));
    // Notes whether the root already had TEMP.TXT, so an old file there cannot decide the check.
    const bool rootHadTemp = std::filesystem::exists("/TEMP.TXT");
    // HEADERDIR and UPDATEHEADERFILES are blank, and both must mean the current folder.
    project.ProcessScript(script("blank.prj", {"MAKEALL=TRUE", "EXECUTE=" + path("cc.sh"), "HEADERDIR=",
                                               "TOOLS=int Foo(void);x.h", "UPDATEHEADERFILES="}));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(exists("here/TEMP.TXT"));
    EXPECT_TRUE(exists("here/x.h")) << "the collected prototypes, moved into place in the current folder";
    EXPECT_EQ(std::filesystem::exists("/TEMP.TXT"), rootHadTemp);
    EXPECT_FALSE(std::filesystem::exists("/x.h.TMP"));
}

TEST_F(BuildSteps, UpdateHeaderFilesReplacesOnlyChangedHeaders)
{
    testkit::writeFile(path("inc/same.h"), "int A(void);\r\n");
    testkit::writeFile(path("inc/same.h.TMP"), "int A(void);\r\n");
    testkit::writeFile(path("inc/new.h"), "old\r\n");
    testkit::writeFile(path("inc/new.h.TMP"), "int B(void);\r\n");
    // same.h is backdated, so a rewrite of it would show in its time.
    touch("inc/same.h", -100);
    const auto before = std::filesystem::last_write_time(path("inc/same.h"));
    // Each .TMP file is removed. A header that differs from its .TMP is replaced, and an identical
    // one is left untouched.
    build({"UPDATEHEADERFILES=" + path("inc")});
    EXPECT_FALSE(exists("inc/same.h.TMP"));
    EXPECT_EQ(std::filesystem::last_write_time(path("inc/same.h")), before);
    EXPECT_EQ(read("inc/new.h"), "int B(void);\r\n");
    EXPECT_FALSE(exists("inc/new.h.TMP"));
}

TEST_F(BuildSteps, BindRunsAPatchScriptThatSeesTheProjectsVariables)
{
    testkit::writeFile(path("src.bin"), "ABCD");
    testkit::writeFile(path("fix.psc"), "SOURCEFILE=" + path("src.bin") + "\r\nTARGETFILE=" + path("out.bin") +
                                            "\r\nBIGENDIAN=FALSE\r\nINSERTLIST=$(MARK)\r\n");
    // MARK, set in the project, is expanded inside the patch script as $61.
    const ProjectState state = build({"MARK=$61", "MAKEALL=TRUE", "BIND=" + path("fix.psc")});
    EXPECT_NE(state & psPatched, 0);
    EXPECT_EQ(read("out.bin"), "aBCD");
}

}  // namespace
}  // namespace qm::project
