#pragma once
// A FIFO for tests of readers that must not wait on one. A reader that blocks
// in opening it is let go after a grace time (a writer opens and closes the
// FIFO, so the reader sees an empty file) and the FIFO remembers that it held
// a reader up: such a test fails instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace qm::testkit {

class WatchedFifo {
public:
    explicit WatchedFifo(std::string path) : path_(std::move(path))
    {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
        watch_ = std::thread([this] { watch(); });
    }
    ~WatchedFifo() { stop(); }
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    const std::string& path() const { return path_; }

    // Ends the watch; true when some reader had to be let go.
    bool heldUpAReader()
    {
        stop();
        return heldUp_;
    }

private:
    static constexpr auto Grace = std::chrono::milliseconds(500);

    void watch()
    {
        const auto letGoAfter = std::chrono::steady_clock::now() + Grace;
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (std::chrono::steady_clock::now() < letGoAfter) continue;
            // Succeeds only while a reader has the FIFO open, or waits to.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                heldUp_ = true;
                ::close(fd);
            }
        }
    }

    void stop()
    {
        stopping_ = true;
        if (watch_.joinable()) watch_.join();
    }

    std::string path_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> heldUp_{false};
    std::thread watch_;
};

}  // namespace qm::testkit
