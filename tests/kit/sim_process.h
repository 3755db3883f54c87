#pragma once
// `quillmark-cli sim` started as a process of its own, as a user would run it
// beside the program; its first line on standard output names its port or
// device. The process is killed when the object goes.

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qm::testkit {

class SimProcess {
public:
    // env entries replace or add variables; an empty value removes one.
    explicit SimProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The next line it printed, without its newline; empty at the end.
    std::string firstLine();
    // Ends it with SIGTERM; its exit code, or 128 + the signal that ended it.
    int stop();

private:
    pid_t pid_ = -1;
    std::FILE* stdout_ = nullptr;
    bool waited_ = false;
};

}  // namespace qm::testkit
