/*
 * Runs the CLI's build command on generated project files whose EXECUTE line starts a small shell
 * script, and checks exit code, tool output and --trace lines. signalDuringTool forks and execs
 * the CLI itself, so it can send SIGINT or SIGTERM while the tool and a background sleep it
 * started are waiting. It then checks how the CLI ended and that both processes are gone. A Reaper
 * kills whatever is left when the helper returns or an assertion leaves early.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/cli_fixture.h"
#include "kit/run_program.h"


namespace qm::testkit {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& needle)
{
    int n = 0;
    // Counts non-overlapping matches by resuming after each one; e.g. "aaaa" with "aa" gives 2.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Polls every 5 ms; returns false only when done is still false at a check made after the
// deadline.
bool until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gone, or only a zombie that nobody has reaped yet.
bool processGone(pid_t pid)
{
    // Signal 0 only tests existence: ESRCH means gone, any other failure counts as still there.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows ") " after the command name in /proc/<pid>/stat; rfind copes with a
    // ')' inside the name, and 'Z' marks a zombie.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

class BuildCli : public CliFixture {
protected:
    // A project whose EXECUTE runs tool.sh with the given body in the test's folder.
    std::string project(const std::string& toolBody, const std::string& name = "app.prj")
    {
        // The tool is made executable so EXECUTE can run it directly; project lines end in CR LF.
        const std::string tool = dir.write("tool.sh", "#!/bin/sh\n" + toolBody + "\n");
        chmod(tool.c_str(), 0755);
        // Without MAKEALL an EXECUTE with nothing to compare counts as up to date.
        return dir.write(name, "WORKDIR=" + dir.path().string() + "\r\nMAKEALL=TRUE\r\nEXECUTE=" + tool + "\r\n");
    }
    void signalDuringTool(int sig);
};

TEST_F(BuildCli, ExitCodeAndOutputFollowTheBuild)
{
    struct Case {
        const char* name;
        std::string toolBody;
        bool trace;
        int exitCode;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // shown lists text that must appear on stdout and notShown text that must not; "Script
    // closed." and the result line appear only with --trace.
    const Case cases[] = {
        {"tool succeeds", "echo compiled fine", false, 0, {"compiled fine\n", "\" -SUB=TEMP.TXT"}, {"Script closed."}},
        {"tool fails", "echo syntax error; exit 3", false, 1, {"syntax error\n"}, {}},
        {"trace", "echo compiled fine", true, 0, {"Script closed.\n", "result: 0 0\n", "compiled fine\n"}, {}},
        {"trace of a failure", "exit 3", true, 1, {"result: 0 3\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"build", project(c.toolBody)};
        if (c.trace) args.push_back("--trace");
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        for (const std::string& text : c.shown) EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
        for (const std::string& text : c.notShown) EXPECT_EQ(result.out.find(text), std::string::npos) << result.out;
        // a shown line goes out once, also while the trace is on
        if (c.toolBody.find("compiled fine") != std::string::npos) {
            EXPECT_EQ(count(result.out, "compiled fine"), 1) << result.out;
        }
    }
}

TEST_F(BuildCli, MissingProjectNamesTheFileAndTheWayToMakeIt)
{
    const std::string script = dir.file("none.prj");
    const auto result = run({"build", script});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("Missing \"" + script + "\"Use Tessel (File - Full setup - Save) to create the "
                              "project scripts.\n"),
              std::string::npos)
        << result.out;
}

// Ctrl-C cancels the build; SIGTERM ends the program at once. Neither leaves
// the tool or what it started running.
void BuildCli::signalDuringTool(int sig)
{
    const std::string pids = dir.file("pids");
    fs::remove(pids);
    // The tool and a process of its own, both waiting for ever; the file appears once both run.
    const std::string script =
        project("sleep 1000 &\necho $$ $! > pids.tmp\nmv pids.tmp pids\nwait\n");

    // argv and envp are built before fork, so the child only sets up signals and streams and then
    // execs; the strings stay unchanged, keeping the pointers valid.
    std::vector<std::string> envStrings = testkit::mergedEnvironment(env);
    std::vector<std::string> argStrings = {cliPath(), "build", script};
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    for (auto& s : argStrings) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    const std::string log = dir.file("cli.log");
    const pid_t cli = fork();
    ASSERT_GE(cli, 0);
    if (cli == 0) {
        // As from a terminal: SIGINT not ignored or blocked, whatever started the test.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        // The signal mask is cleared too, since a blocked signal would stay pending and the CLI
        // would show no reaction.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 marks a setup failure and 127 a failed execve; _exit skips the test program's exit
        // handlers and buffered output in the child.
        if (out < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    pid_t tool = 0, child = 0;
    // Whatever happens below, nothing of this test stays behind.
    struct Reaper {
        pid_t cli;
        pid_t& tool;
        pid_t& child;
        // Kills the tool and its child by the numbers read from the pids file, skipping 0, then
        // kills the CLI and reaps it so no zombie stays.
        ~Reaper()
        {
            for (const pid_t pid : {tool, child})
                if (pid > 0) kill(pid, SIGKILL);
            if (kill(cli, SIGKILL) == 0) waitpid(cli, nullptr, 0);
        }
    } reaper{cli, tool, child};

    // The script renames pids.tmp to pids, so the file appears complete; 20 s leaves room for a
    // slow start.
    ASSERT_TRUE(until([&] { return fs::exists(pids); }, std::chrono::seconds(20))) << readFile(log);
    // First number is the tool shell's $$, second the background sleep's $!.
    std::istringstream(readFile(pids)) >> tool >> child;
    ASSERT_GT(tool, 0);
    ASSERT_GT(child, 0);

    kill(cli, sig);
    int status = 0;
    ASSERT_TRUE(until([&] { return waitpid(cli, &status, WNOHANG) == cli; }, std::chrono::seconds(5)))
        << "still running after the signal\n"
        << readFile(log);
    // SIGINT must be caught: the CLI exits with 1 and prints the cancel line. SIGTERM must end it
    // by that very signal.
    if (sig == SIGINT) {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(readFile(log).find("Cancelled: the tool was stopped."), std::string::npos) << readFile(log);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_TRUE(until([&] { return processGone(tool) && processGone(child); }, std::chrono::seconds(1)))
        << "tool " << tool << ", its child " << child;
    if (processGone(tool) && processGone(child)) tool = child = 0;  // their numbers may be someone else's soon
}

TEST_F(BuildCli, SignalsStopTheToolAndWhatItStarted)
{
    // Each signal gets its own CLI process and a fresh pids file.
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        signalDuringTool(sig);
    }
}

}  // namespace
}  // namespace qm::testkit
