// Running the external tools: a /bin/sh in the project's working folder, its
// output captured into MyOutPut.TXT there, and what it printed copied into
// the log.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "project/project.h"
#include "project/text_lines.h"
#include "support/ansi.h"
#include "support/file_utils.h"
#include "support/numbers.h"
#include "support/seam.h"
#include "support/text.h"
#include "support/unique_fd.h"

// The process's own environment, which the shell gets when no environment list is given.
extern char** environ;

namespace qm::project {

namespace {

// Deleted before each run that passes the length check, so what ShowOutput copies comes from that
// run.
constexpr std::string_view OutputFile = "MyOutPut.TXT";
// How long a cancelled tool has to end before it is killed.
constexpr std::int64_t TerminateGraceMs = 2000;

// A command whose text starts with a quote and holds more than two loses its
// outer pair, as the command interpreter the scripts were written for does.
std::string interpreterCommand(const std::string& command)
{
    // For example, "a b" "c" holds four quotes and becomes a b" "c, while "a b" x, with two
    // quotes, is passed unchanged.
    if (command.size() >= 2 && command.front() == '"' && support::CountOccurrences(command, "\"") > 2) {
        const auto last = command.find_last_of('"');
        return command.substr(1, last - 1) + command.substr(last + 1);
    }
    return command;
}

// Reports errno of a failed start through the pipe and ends the child.
[[noreturn]] void failChild(int pipeFd)
{
    // errno is saved first because write may change it. The parent takes the start result from the
    // pipe, not from this exit code.
    const int error = errno;
    [[maybe_unused]] const auto written = write(pipeFd, &error, sizeof error);
    _exit(127);
}

}  // namespace

ToolRun TProject::RunCommand(const std::string& command, const std::string& workDir,
                             const std::vector<std::string>* environment)
{
    ToolRun run;
    // The command line as it was handed to the interpreter had to fit its buffer.
    const std::size_t lineLength = std::string_view("CMD /C ").size() + command.size() + 3 + OutputFile.size();
    if (lineLength > MaxCommandLine) {
        run.startResult = ToolRefused;
        return run;
    }
    const std::string output = (workDir.empty() ? std::string(".") : workDir) + "/" + std::string(OutputFile);
    std::remove(output.c_str());
    // With runs disabled, the old output is already gone and a zero result is returned, as if the
    // tool had succeeded.
    if (!ToolRunsEnabled) return run;
    if (support::AbortState != 0) {
        run.startResult = ToolCancelled;
        return run;
    }

    std::vector<std::string> entries;
    if (environment)
        for (const std::string& entry : *environment) entries.push_back(support::ReplaceText(entry, ";", "=", true));
    std::vector<char*> envp;
    // envp and argv point into entries and the strings above, which must not change until execve.
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", dashC = "-c", text = interpreterCommand(command);
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};

    int report[2];
    // Close-on-exec makes a successful execve close the write end, so the parent's read sees end
    // of file; a failed start writes errno instead.
    if (pipe2(report, O_CLOEXEC) != 0) {
        run.startResult = errno;
        return run;
    }
    support::UniqueFd readEnd(report[0]), writeEnd(report[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        run.startResult = errno;
        return run;
    }
    if (pid == 0) {
        // Its own process group, so that a cancel reaches whatever the tool starts.
        setpgid(0, 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) failChild(report[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) failChild(report[1]);
        // The tool's standard input comes from /dev/null, so a read there gets end of file instead
        // of waiting on the terminal.
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) dup2(in, STDIN_FILENO);
        execve(shell.c_str(), argv, environment ? envp.data() : environ);
        failChild(report[1]);
    }
    setpgid(pid, pid);
    if (OnTool) OnTool(pid, true);
    // The parent's copy of the write end must close, or read would never see end of file.
    writeEnd.reset();
    int childError = 0;
    // A full int means the child failed at or before execve. A zero errno still counts as a
    // failure, by being mapped to EINVAL.
    if (read(readEnd.get(), &childError, sizeof childError) == static_cast<ssize_t>(sizeof childError)) {
        waitpid(pid, nullptr, 0);
        if (OnTool) OnTool(pid, false);
        run.startResult = childError != 0 ? childError : EINVAL;
        return run;
    }

    int status = 0;
    std::int64_t killAt = -1;
    // Polls every 10 ms instead of blocking, so that queued messages, and with them a cancel, are
    // handled while the tool runs.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            run.startResult = errno;
            if (OnTool) OnTool(pid, false);
            return run;
        }
        support::ProcessPendingMessages();
        // The first cancel sends SIGTERM to the whole group and sets a deadline 2000 ms ahead.
        // Once it passes, SIGKILL is sent on every pass until the tool ends.
        if (support::AbortState != 0 && killAt < 0) {
            kill(-pid, SIGTERM);
            killAt = clock_.monotonicMs() + TerminateGraceMs;
        }
        if (killAt >= 0 && clock_.monotonicMs() >= killAt) kill(-pid, SIGKILL);
        clock_.sleepMs(10);
    }
    if (killAt >= 0) {
        kill(-pid, SIGKILL);  // what the tool started, if it outlived it
        run.startResult = ToolCancelled;
    }
    if (OnTool) OnTool(pid, false);
    // A normal exit gives its own status, and a signal gives 128 plus its number; SIGKILL gives
    // 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
}

ToolRun TProject::RunTool(const std::string& command, const std::string& workDir,
                          const std::vector<std::string>* environment)
{
    Report("--- --- ---\r\n", false);
    Report("cmd: " + command + "\r\n", false);
    Report("wd: " + workDir + "\r\n", false);
    support::LinkMessage(support::lmLogPlain, command + " " + stepLabel_ + " " + support::hexText(stepCounter_, 8));
    // Each label serves one run only: it is used up here and named in the too-long message.
    const std::string label = stepLabel_;
    stepLabel_.clear();
    if (environment) {
        std::string text;
        for (const std::string& entry : *environment) text += entry + "\r\n";
        Report("ENV: \r\n" + text + "\r\n", false);
    }
    const ToolRun run = RunCommand(command, workDir, environment);
    Report("result: " + std::to_string(run.startResult) + " " + std::to_string(run.exitCode) + "\r\n", false);
    lastExitCode_ = run.exitCode;
    // The 22 added is the length of "CMD /C ", " > " and "MyOutPut.TXT", which matches the check
    // in RunCommand.
    if (run.startResult == ToolRefused)
        Report("Command line too long (" + std::to_string(command.size() + 22) + " characters, at most " +
                   std::to_string(MaxCommandLine) + "), not run: " + (label.empty() ? command.substr(0, 60) : label),
               true);
    if (run.startResult == ToolCancelled) Report("Cancelled: the tool was stopped.\r\n", true);
    // The captured output is copied to the log after every run, including refused and failed ones.
    ShowOutput((workDir.empty() ? std::string(".") : workDir) + "/" + std::string(OutputFile));
    support::ProcessPendingMessages();
    return run;
}

void TProject::ShowOutput(const std::string& file)
{
    if (!support::isRegularFile(file)) return;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (readLine(in, line)) {
        bool hidden = false;
        // Each MESSAGE_TO_IGNORE entry is "TEXT;FLAG;...", with its quotes removed. A line
        // containing TEXT, ignoring case, is hidden unless FLAG is OFF, so "unused;OFF" keeps the
        // line while "unused" hides it. An empty TEXT matches every line.
        if (const auto* ignore = optionList(optMESSAGE_TO_IGNORE)) {
            const std::string upperLine = support::ansiUpperCase(line);
            for (const std::string& entry : *ignore) {
                const std::string text = support::ReplaceText(entry, "\"", "", true);
                const auto semicolon = text.find(';');
                const std::string part = support::ansiUpperCase(text.substr(0, semicolon));
                const std::string second =
                    semicolon == std::string::npos ? std::string() : support::ansiUpperCase(text.substr(semicolon + 1));
                const auto end = second.find(';');
                if (upperLine.find(part) != std::string::npos && second.substr(0, end) != "OFF") hidden = true;
            }
        }
        if (!hidden) support::LinkMessage(support::lmLogPlain, line);
    }
}

}  // namespace qm::project
