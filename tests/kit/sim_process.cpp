/*
 * Starts the CLI with the given arguments and a pipe on its stdout. firstLine reads the device
 * line, then starts a thread that reads and drops the rest. stop sends SIGTERM and reaps the
 * child. The destructor kills a child that was not stopped. The pipe's FILE is shared by
 * firstLine, the drain thread and the destructor, and it is closed only after the thread is
 * joined.
 */
#include "kit/sim_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "kit/run_program.h"

extern char** environ;

namespace qm::testkit {

SimProcess::SimProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> words{cliPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> variables;
    // An inherited variable is left out when env names it; env's non-empty values follow, so an
    // empty value removes a variable.
    for (char** e = environ; *e; ++e)
        if (!env.count(std::string(*e, std::strcspn(*e, "=")))) variables.emplace_back(*e);
    for (const auto& [name, value] : env)
        if (!value.empty()) variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    for (auto& v : variables) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    // The child sends stdout into the pipe and keeps this process's stdin and stderr.
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Closing the parent's write end lets the reader see end-of-file once the child exits, which
    // ends the drain thread.
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
}

SimProcess::~SimProcess()
{
    // A process already reaped by stop is not signalled again.
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();  // the pipe ends with the process
    if (stdout_) std::fclose(stdout_);
}

std::string SimProcess::firstLine()
{
    char line[4096] = {};
    // A second call finds the drain thread running and returns empty.
    if (!stdout_ || drain_.joinable() || !std::fgets(line, sizeof line, stdout_)) return {};
    // Reading on until end-of-file keeps a chatty simulator from blocking on a full pipe.
    drain_ = std::thread([file = stdout_] {
        char rest[4096];
        while (std::fread(rest, 1, sizeof rest, file) > 0) {
        }
    });
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int SimProcess::stop()
{
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (drain_.joinable()) drain_.join();
    // The same exit-code rule as runProgram: 128 plus the signal when killed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qm::testkit
