// Reading project scripts: keywords, variables, option lists, include levels
// and the state that crosses them.

#include "project/project_fixture.h"
#include "kit/scoped_env.h"

namespace qm::project {
namespace {

using Script = ProjectTest;

TEST_F(Script, VariablesOptionListsAndComments)
{
    // Every one of these 13 lines counts toward lineCount, including the two comment lines, the
    // line without an equals sign and the bare PUSH, even though none of them sets anything.
    const std::string prj = script("a.prj", {
        "// a comment=with an equals sign", "\\\\ another=one", "no equals sign here", "PUSH",
        "NAME=value of $(OTHER)", "OTHER=later", "OPTION=-O2", "OPTION=-o2", "OPTION=-g",
        "LIB_OPT=x", "LIB_OPT=", "EMPTY=set", "EMPTY="});
    const ProjectState state = project.ProcessScript(prj);

    // The script ran to its end with no stop bit, so the state is the running bit plus the
    // finished bit.
    EXPECT_EQ(state, psRunning | psFinished);
    EXPECT_EQ(project.lineCount(), 13);
    // Values are expanded when read, so a later variable counts.
    EXPECT_EQ(project.variables().GetValue("NAME", true), "value of later");
    EXPECT_EQ(project.variables().GetValue("EMPTY", true), "");
    ASSERT_NE(project.optionList(optOPTION), nullptr);
    // "-o2" is dropped as a repeat of "-O2" because entries are compared without regard to case,
    // and the first spelling and the order of entries are kept.
    EXPECT_EQ(*project.optionList(optOPTION), (std::vector<std::string>{"-O2", "-g"})) << "no repeats, any case";
    EXPECT_EQ(project.optionList(optLIB_OPT), nullptr) << "an empty entry empties the list";
    // After the outermost script closes, the nesting level falls back to -1, below the level of
    // any open script.
    EXPECT_EQ(project.nestingLevel(), -1);
    // Each line but the option lists is echoed, expanded, after a separator.
    EXPECT_TRUE(reported("OTHER=later", false));
    EXPECT_FALSE(reported("OPTION=-O2", false));
    EXPECT_TRUE(reported("Script closed.", false));
    // The first report names the method and the script's full path, and it is logged rather than
    // shown.
    EXPECT_TRUE(reported("uProject.TProject.ProcessScript:" + prj, false));
}

TEST_F(Script, ProjectFolderAndSdkFolderDefaultToTheScriptsFolders)
{
    std::filesystem::create_directories(path("SDK/Proj"));
    project.ProcessScript(script("SDK/Proj/a.prj", {"X=1"}));
    // PROJECTDIR is the folder of the script and SDKDIR is that folder's parent, both stored with
    // double quotes around them.
    EXPECT_EQ(project.variables().GetValue("PROJECTDIR", false), "\"" + path("SDK/Proj") + "\"");
    EXPECT_EQ(project.variables().GetValue("SDKDIR", false), "\"" + path("SDK") + "\"");
}

TEST_F(Script, PushAndPopRestoreVariablesAndOptionLists)
{
    // Trace: PUSH saves A=1 and OPTION {-a}. A, B, OPTION and ASM_OPT then change, and the first
    // POP brings back A=1, no B and {-a}. The second POP finds the stack empty, so C=4 still runs.
    project.ProcessScript(script("a.prj", {"A=1", "OPTION=-a", "PUSH=", "A=2", "B=3", "OPTION=-b", "ASM_OPT=new",
                                           "POP=", "POP=", "C=4"}));
    EXPECT_EQ(project.variables().GetValue("A", true), "1");
    EXPECT_EQ(project.variables().GetValue("B", true), "");
    EXPECT_EQ(project.variables().GetValue("C", true), "4") << "a POP on an empty stack does nothing";
    EXPECT_EQ(*project.optionList(optOPTION), std::vector<std::string>{"-a"});
    // A list made after the PUSH has no saved text to go back to.
    ASSERT_NE(project.optionList(optASM_OPT), nullptr);
}

TEST_F(Script, ExitIfEndsOnlyTheIncludedScript)
{
    // On the first include DONE is unset, so the inner script runs through and sets DONE=TRUE. On
    // the second include EXIT_IF ends the inner script at its first line and reports it, and only
    // that level ends.
    const std::string inner = script("inner.prj", {"EXIT_IF=DONE", "DONE=TRUE", "COUNT=$(COUNT)x"});
    project.ProcessScript(script("outer.prj", {"COUNT=", "INCLUDE=" + inner, "INCLUDE=" + inner, "AFTER=yes"}));
    EXPECT_EQ(countReported("Already invoked."), 1u);
    EXPECT_EQ(project.variables().GetValue("AFTER", true), "yes");
    EXPECT_EQ(project.state(), psRunning | psFinished);
}

TEST_F(Script, ChkEnvRunsTheNextLineOnlyWhenTheSettingMatches)
{
    // The setting is lowercase while the script says "Windows_NT", so the match ignores case. A
    // failed CHKENV skips just the single line after it.
    testkit::ScopedEnv os("QM_TEST_OS", "windows_nt");
    project.ProcessScript(script("a.prj", {"CHKENV=QM_TEST_OS;Windows_NT", "MATCH=yes", "CHKENV=QM_TEST_OS;Linux",
                                           "MISMATCH=yes", "AFTER=yes"}));
    EXPECT_EQ(project.variables().GetValue("MATCH", true), "yes");
    EXPECT_EQ(project.variables().GetValue("MISMATCH", true), "");
    EXPECT_EQ(project.variables().GetValue("AFTER", true), "yes");
}

TEST_F(Script, AFailingExecuteStopsEveryLevelAMissingScriptNone)
{
    tool("fail.sh", "exit 3");
    const std::string failing = script("failing.prj", {"WORKDIR=" + dir.path().string(), "MAKEALL=TRUE",
                                                       "EXECUTE=" + path("fail.sh"), "NOT_REACHED=1"});
    const std::string missing = path("absent.prj");
    const std::string shows = script("shows.prj", {"BREAK=1", "LIBRARY=", "TOOLS=void f(void);"});

    ProjectState state = project.ProcessScript(
        script("top.prj", {"INCLUDE=" + missing, "INCLUDE=" + shows, "GOES_ON=1", "INCLUDE=" + failing, "TOP_AFTER=1"}));

    // The failing EXECUTE sets the stop bit, which ends the included script and every level above
    // it, so neither NOT_REACHED nor TOP_AFTER is set.
    EXPECT_NE(state & psStop, 0);
    EXPECT_EQ(project.variables().GetValue("GOES_ON", true), "1") << "a missing script stops nothing";
    EXPECT_EQ(project.variables().GetValue("NOT_REACHED", true), "");
    EXPECT_EQ(project.variables().GetValue("TOP_AFTER", true), "");
    EXPECT_EQ(project.lastExitCode(), 3);
    EXPECT_TRUE(reported(" Missing \"" + missing + "\"Use Tessel (File - Full setup - Save) to create the project scripts.",
                         true))
        << "one line, indented by its level";
    // The shown line of the included script carries one dot per level.
    const std::vector<std::string> log = sink().logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), ". Missing \"" + missing +
                                                    "\"Use Tessel (File - Full setup - Save) to create the project scripts."),
              log.end());
    EXPECT_EQ(project.nestingLevel(), -1);
}

TEST_F(Script, AScriptIncludingItselfEndsTheBuildInsteadOfTheProgram)
{
    const std::string self = path("self.prj");
    script("self.prj", {"INCLUDE=" + self});
    // Each INCLUDE opens the same file one level deeper until the depth limit is passed. The build
    // then returns the stop and finished bits instead of ending the program, and the nesting level
    // is back at -1.
    EXPECT_EQ(project.ProcessScript(self), psStop | psFinished);
    EXPECT_TRUE(reported("nested deeper than 64 levels", true)) << "said also without the trace";
    EXPECT_EQ(project.nestingLevel(), -1);
}

TEST(FunctionNameOf, PrototypesGiveTheirNames)
{
    // As these cases expect, the name is the identifier right before the first parenthesis, with
    // any leading '*' skipped. No parenthesis, or a space before it, gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"int *sys_foo(int x)", "sys_foo"}, {"void SysFoo(void)", "SysFoo"}, {"f(int)", "f"},
        {"int*g(void)", "g"}, {"no parenthesis", ""}, {"int (x)", ""}};
    for (const auto& [prototype, name] : cases) EXPECT_EQ(FunctionName(prototype), name) << prototype;
}

}  // namespace
}  // namespace qm::project
