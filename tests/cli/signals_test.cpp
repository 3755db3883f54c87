/*
 * Tests the cleanup list (registerCleanup, unregisterCleanup, removeRegisteredPaths) directly. It
 * then runs quillmark-cli as a forked child doing a --sim USB backup and signals it. SIGTERM and
 * SIGHUP must remove the simulator's temporary folder and end the process by that same signal. A
 * first SIGINT only asks for cancellation and a second ends a blocking wait; a single SIGINT
 * during a transfer ends with exit code 1 and keeps the partial file. Child wraps fork, exec and
 * waitpid, and SignalledBackup points TMPDIR at a folder of its own so its emptiness can be
 * checked afterwards.
 */
#include "cli/signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "kit/cli_fixture.h"
#include "kit/run_program.h"
#include "kit/temp_dir.h"


namespace qm::cli {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

// Registered folders are removed with everything inside, including a nested tree and a symlink to
// a folder outside. A registered path that never existed does no harm, and a path whose handle was
// unregistered first is kept.
TEST(CleanupList, RemovesWhatIsRegisteredAndNothingBeyond)
{
    TempDir dir;
    const fs::path runtime = dir.path() / "runtime", outside = dir.path() / "outside";
    fs::create_directories(runtime / "quillmark-usb");
    fs::create_directories(runtime / "a" / "b" / "c");
    fs::create_directories(outside);
    writeFile((runtime / "quillmark-usb" / "VID_07CF&PID_6101-sim-1-1").string(), "");
    writeFile((runtime / "a" / "b" / "c" / "deep").string(), "x");
    for (int i = 0; i < 300; ++i) writeFile((runtime / ("f" + std::to_string(i))).string(), "x");  // many reads
    writeFile((outside / "keep").string(), "kept");
    fs::create_directory_symlink(outside, runtime / "link");
    const std::string part = dir.write("backup.fls.part", "data");
    const std::string unregistered = dir.write("other", "stays");

    const int handles[] = {registerCleanup(runtime.string()), registerCleanup(part),
                           registerCleanup(dir.file("never-made"))};
    const int dropped = registerCleanup(unregistered);
    for (const int h : handles) ASSERT_GE(h, 0);
    ASSERT_GE(dropped, 0);
    unregisterCleanup(dropped);

    removeRegisteredPaths();
    // Freeing the handles leaves the list empty for the test below, which fills every place.
    for (const int h : handles) unregisterCleanup(h);
    EXPECT_FALSE(fs::exists(runtime));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(readFile(unregistered), "stays");
    EXPECT_EQ(readFile((outside / "keep").string()), "kept") << "a link is removed, not followed";
}

TEST(CleanupList, RefusesWhatItCannotHoldAndReusesFreedPlaces)
{
    // Refused: an empty path, a relative path, and a path of MaxCleanupPathLength + 1 characters.
    // Exactly MaxCleanupPaths entries fit, the next one gets -1, and a freed place can be taken
    // again.
    EXPECT_EQ(registerCleanup(""), -1);
    EXPECT_EQ(registerCleanup("relative/folder"), -1) << "the handler cannot know the folder it was relative to";
    EXPECT_EQ(registerCleanup("/" + std::string(MaxCleanupPathLength, 'x')), -1);

    std::vector<int> handles;
    for (int i = 0; i < MaxCleanupPaths; ++i) handles.push_back(registerCleanup("/nonexistent/" + std::to_string(i)));
    for (const int h : handles) EXPECT_GE(h, 0);
    EXPECT_EQ(registerCleanup("/nonexistent/one-more"), -1);
    unregisterCleanup(handles[3]);
    handles[3] = registerCleanup("/nonexistent/again");
    EXPECT_GE(handles[3], 0);
    for (const int h : handles) unregisterCleanup(h);
}

// quillmark-cli running in the background, so that the test can signal it.
class Child {
public:
    // Builds argv and envp from strings owned by this frame before forking, so the child only
    // adjusts descriptors and calls execve. The child exits with 126 if its setup fails and 127 if
    // execve returns. Its stdin is /dev/null, and stdout and stderr both go to child.log in the
    // folder it runs in.
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& folder)
    {
        std::vector<std::string> envStrings = testkit::mergedEnvironment(env);
        std::vector<std::string> argStrings{testkit::cliPath()};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> envp, argv;
        // The pointers stay valid because neither string vector changes after this point.
        for (auto& s : envStrings) envp.push_back(s.data());
        for (auto& s : argStrings) argv.push_back(s.data());
        envp.push_back(nullptr);
        argv.push_back(nullptr);
        const std::string log = folder + "/child.log";
        pid_ = fork();
        if (pid_ == 0) {
            // As from a terminal, whatever started the test: nothing ignored or blocked.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
            // The signal mask is inherited across fork and execve, so it is cleared explicitly.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    // Kills and reaps only a child not yet reaped, so a failed assertion leaves no process behind
    // and a reaped pid is never signalled.
    ~Child()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(int sig) const { kill(pid_, sig); }
    bool running()
    {
        int status = 0;
        // Caches the status the first time waitpid reports the exit, so later calls, wait() and
        // the destructor never wait on a pid already reaped.
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    int wait()
    {
        if (!status_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }
    // Until a signal sent to the process has been taken by one of its threads.
    bool delivered(int sig) const
    {
        // Reads the child's /proc status. ShdPnd holds signals pending for the whole process and
        // SigPnd those pending for its main thread; for SIGINT (2) the bit is 1 << 1. It counts as
        // delivered once neither mask has the bit. If the file cannot be read, no line matches and
        // it also returns true.
        return until([&] {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
            const unsigned long long bit = 1ull << (sig - 1);
            // The prefixes are seven characters long, so substr(7) leaves the hexadecimal mask.
            for (std::string line; std::getline(in, line);)
                if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                    if (std::stoull(line.substr(7), nullptr, 16) & bit) return false;
            return true;
        });
    }
    // Polls; a child that has started answers within milliseconds.
    static bool until(const std::function<bool()>& done)
    {
        // Checks every 2 ms for up to 20 s and returns false only on timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    // Empty until the child has been reaped, then it holds its wait status.
    std::optional<int> status_;
};

// A --sim backup over USB: its virtual calculator's socket lives in a
// quillmark-sim-* folder under $TMPDIR, which the test points at a folder of its own.
class SignalledBackup : public testkit::CliFixture {
protected:
    std::string tmp;

    void SetUp() override
    {
        // The base SetUp runs first so dir exists. TMPDIR then goes into the environment each
        // Child is started with.
        CliFixture::SetUp();
        tmp = dir.file("tmp");
        fs::create_directories(tmp);
        env["TMPDIR"] = tmp;
    }
    // The quillmark-sim-* folder once the device socket is in it.
    std::optional<fs::path> simFolder() const
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp, ec))
            for (const auto& usb : fs::directory_iterator(e.path() / "quillmark-usb", ec))
                if (fs::is_socket(usb.path(), ec)) return e.path();
        return std::nullopt;
    }
    std::string listing() const
    {
        std::ostringstream s;
        std::error_code ec;
        // For failure messages only: every path left under tmp, followed by the child's log.
        for (const auto& e : fs::recursive_directory_iterator(tmp, ec)) s << e.path().string() << '\n';
        return s.str() + readFile(dir.file("child.log"));
    }
    static std::string describe(int status)
    {
        return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit code " + std::to_string(WEXITSTATUS(status));
    }
};

// A calculator that never answers: the program sits in a five-second wait
// for an answer, which does not look at the cancel request.
const std::vector<std::string> SilentBackup = {"backup-flash", "x.fls", "--sim", "--cable", "usb",
                                               "--sim-faults=silent-after=0"};

TEST_F(SignalledBackup, TermAndHangupRemoveTheFolderAndEndByTheSignal)
{
    // Each signal gets a fresh child. Waiting for the socket makes the signal arrive during the
    // silent wait and not during startup.
    for (const int sig : {SIGTERM, SIGHUP}) {
        Child child(SilentBackup, env, dir.path().string());
        ASSERT_TRUE(Child::until([&] { return simFolder().has_value(); })) << listing();
        child.send(sig);
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << describe(status);
        EXPECT_TRUE(fs::is_empty(tmp)) << "after signal " << sig << ":\n" << listing();
    }
}

TEST_F(SignalledBackup, SecondInterruptEndsAWaitTheFirstOnlyAsksToCancel)
{
    Child child(SilentBackup, env, dir.path().string());
    ASSERT_TRUE(Child::until([&] { return simFolder().has_value(); })) << listing();
    child.send(SIGINT);
    // Waiting for delivery first makes the running() check mean something: the child has taken the
    // first SIGINT and is still alive.
    ASSERT_TRUE(child.delivered(SIGINT));
    EXPECT_TRUE(child.running()) << "the first Ctrl-C asks the operation to end itself";
    child.send(SIGINT);
    const int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe(status);
    EXPECT_TRUE(fs::is_empty(tmp)) << listing();
}

TEST_F(SignalledBackup, OneInterruptCancelsTheTransferCleanly)
{
    // Every byte has a small chance of a pause: a transfer of some seconds.
    Child child({"backup-flash", "x.fls", "--sim", "--cable", "usb", "--sim-faults=delay=0.01:20"}, env,
                dir.path().string());
    const std::string part = dir.file("x.fls.part");
    // A .part file with data means the transfer is under way, so the interrupt lands mid-transfer.
    // It must end with exit code 1 and Manually cancelled!, leave tmp empty, and keep the bytes
    // already received.
    ASSERT_TRUE(Child::until([&] { return fs::exists(part) && fs::file_size(part) > 0; })) << listing();
    child.send(SIGINT);
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = readFile(dir.file("child.log"));
    EXPECT_NE(log.find("Manually cancelled!"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(tmp)) << listing();
    EXPECT_GT(fs::file_size(part), 0u) << "what arrived is kept";
}

}  // namespace
}  // namespace qm::cli
