#pragma once
// `quillmark-cli sim` started as a process of its own, as a user would run it
// beside the program; its first line on standard output names its port or
// device. What it prints after that line is read and dropped, so that a
// simulator logging every packet never blocks on a full pipe. The process is
// killed when the object goes.

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qm::testkit {

class SimProcess {
public:
    // env entries replace or add variables; an empty value removes one.
    explicit SimProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line it printed, without its newline; empty when it printed none.
    std::string firstLine();
    // Ends it with SIGTERM; its exit code, or 128 + the signal that ended it.
    int stop();

private:
    pid_t pid_ = -1;
    std::FILE* stdout_ = nullptr;
    bool waited_ = false;
    std::thread drain_;
};

}  // namespace qm::testkit
