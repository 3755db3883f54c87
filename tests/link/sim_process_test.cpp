#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "channels/serial_channel.h"
#include "kit/run_program.h"
#include "kit/scripted_sink.h"
#include "link/fx9860sio.h"

namespace qm::link {
namespace {

// `quillmark-cli sim` started as its own process, as a user would run it next
// to the program; its first line names the port.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> words{testkit::cliPath()};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
    }
    ~SimProcess()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_) std::fclose(stdout_);
    }
    std::string firstLine()
    {
        char line[4096] = {};
        if (!std::fgets(line, sizeof line, stdout_)) return {};
        std::string s(line);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int stop()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    std::FILE* stdout_ = nullptr;
    bool waited_ = false;
};

TEST(SimProcess, StartUpFromAnotherProcessReaches115200)
{
    SimProcess sim({"sim", "--serial"});
    const std::string port = sim.firstLine();
    ASSERT_FALSE(port.empty());
    ASSERT_TRUE(std::filesystem::exists(port)) << port;

    support::ScaledClock clock{10};
    testkit::ScriptedWindow window{clock};
    TFX9860sio link(channels::ckSerial, port, clock);
    EXPECT_EQ(link.FStart(false, 0), 0);
    ASSERT_NE(link.channel()->serial(), nullptr);
    EXPECT_EQ(link.channel()->serial()->settings().baudRate, 115200u);
    EXPECT_TRUE(window.sink().logContains("switching to 115200 baud..."));
    EXPECT_FALSE(window.sink().logContains("9600 baud not successful"));
    link.FStop(false);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, BadFaultListIsRefused)
{
    const auto r = testkit::runProgram(testkit::cliPath(), {"sim", "--usb", "--faults=flip=2"}  /* NAME=VALUE words are start parameters */);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("flip=2"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qm::link
