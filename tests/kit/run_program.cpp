/*
 * Runs the CLI as a child process. mergedEnvironment folds a test's variable changes into this
 * process's environment. runProgram forks, points stdin at /dev/null and stdout/stderr at files in
 * a temporary folder, then execs and waits. It returns the exit status with both outputs. cliPath
 * supplies the binary from QM_CLI.
 */
#include "kit/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kit/temp_dir.h"

extern char** environ;

namespace qm::testkit {

std::string cliPath()
{
    const char* p = std::getenv("QM_CLI");
    if (!p || !*p) throw std::runtime_error("QM_CLI is not set");
    return p;
}

// Inherited entries without '=' are dropped; the map leaves the lines sorted by name, with each
// name once.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        // An empty value removes the variable, so a test can hide one the test runner set.
        if (v.empty()) merged.erase(k);
        else merged[k] = v;
    }
    std::vector<std::string> lines;
    for (const auto& [k, v] : merged) lines.push_back(k + "=" + v);
    return lines;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workingFolder)
{
    TempDir io;
    const std::string outPath = io.file("out"), errPath = io.file("err");

    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The outputs go to files rather than pipes: the parent reads only after waitpid, and a full
    // pipe would block the child forever.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 reports a failed redirection or chdir, and 127 an execve that returned; both reach
        // the caller as exitCode.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult r;
    // A child ended by a signal reports 128 plus the signal: SIGKILL (9) gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

}  // namespace qm::testkit
