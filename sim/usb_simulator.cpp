#include "sim/usb_simulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "channels/unix_socket.h"
#include "channels/usb_device_search.h"
#include "sim/simulator_core.h"
#include "support/unique_fd.h"

namespace qm::sim {
namespace {

bool isSocketFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

sockaddr_un addressOf(const std::string& path)
{
    const auto address = channels::unixSocketAddress(path);
    if (!address) throw SimulatorError("the socket path is too long for a UNIX socket: " + path);
    return *address;
}

}  // namespace

class UsbSimulator::Port {
public:
    Port(SimulatorCore& core, std::string path) : core_(core), path_(std::move(path)), address_(addressOf(path_))
    {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
        if (ec) throw SimulatorError("cannot create the folder of " + path_ + ": " + ec.message());
        if (!listen()) throw SimulatorError("cannot listen at " + path_ + ": " + std::strerror(errno));
        // Pulled from the start: the device is there but cannot be opened.
        if (core_.cablePulled()) listener_.reset();
        accepting_ = listener_.valid();
        wantAccepting_ = accepting_;
    }

    ~Port()
    {
        worker_.stop();
        connection_.reset();
        listener_.reset();
        if (isSocketFile(path_)) ::unlink(path_.c_str());
    }

    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void start()
    {
        worker_.start([this] { run(); }, [this](std::string what) {
            core_.fail(std::move(what));
            const std::lock_guard lock(mutex_);
            threadEnded_ = true;
            applied_.notify_all();
        });
    }

    void setAccepting(bool accepting)
    {
        std::unique_lock lock(mutex_);
        wantAccepting_ = accepting;
        const auto request = ++requested_;
        worker_.wake();
        // Bounded: a thread that stopped on an error would never answer.
        if (!applied_.wait_for(lock, std::chrono::seconds(5),
                               [&] { return appliedRequest_ >= request || threadEnded_; }) ||
            threadEnded_)
            throw SimulatorError("the USB simulator is not running");
        if (accepting && !accepting_) throw SimulatorError("cannot listen at " + path_ + " again");
    }

    bool connected() const { return connected_.load(); }
    std::size_t accepted() const { return accepted_.load(); }

private:
    bool listen()
    {
        // The file of a closed listener (or of a crashed run) is in the way of bind.
        if (isSocketFile(path_)) ::unlink(path_.c_str());
        support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return false;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
            ::listen(fd.get(), 4) != 0) {
            const int error = errno;
            fd.reset();
            errno = error;
            return false;
        }
        listener_ = std::move(fd);
        return true;
    }

    void applyRequest()
    {
        const std::lock_guard lock(mutex_);
        if (appliedRequest_ == requested_) return;
        if (wantAccepting_ && !listener_.valid()) {
            if (listen()) core_.plugIn();
        } else if (!wantAccepting_) {
            listener_.reset();  // the file stays: present, but nobody answers
        }
        accepting_ = listener_.valid();
        appliedRequest_ = requested_;
        applied_.notify_all();
    }

    void run()
    {
        std::array<std::uint8_t, 4096> buffer{};
        while (!worker_.stopping()) {
            applyRequest();
            if (std::exchange(answered_, false)) {
                const ssize_t n = recvSoon(buffer.data(), buffer.size());
                if (n > 0) {
                    if (!receive(buffer.data(), static_cast<std::size_t>(n))) return;
                    continue;
                }
            }
            pollfd p[3] = {{worker_.wakeFd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}, {connection_.get(), POLLIN, 0}};
            // A bound, so that a half-read packet is dropped after a pause.
            if (::poll(p, 3, 100) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
            if (p[0].revents & POLLIN) worker_.drainWake();
            if (p[1].revents & POLLIN) acceptOne();
            if (p[2].revents == 0) {
                core_.lineQuiet(SteadyClock::now());
                continue;
            }
            const ssize_t n = ::recv(connection_.get(), buffer.data(), buffer.size(), 0);
            if (n > 0) {
                if (!receive(buffer.data(), static_cast<std::size_t>(n))) return;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                dropConnection();
            }
        }
    }

    // The PC turns an answer round in tens of microseconds; sleeping in poll
    // until then costs a wake-up on top, and a transfer, one packet each way
    // per block, would move half as much. So look for the next packet without
    // sleeping for a moment first; -1 when nothing came.
    ssize_t recvSoon(std::uint8_t* buffer, std::size_t size)
    {
        constexpr auto busyWait = std::chrono::microseconds(200);
        const auto until = SteadyClock::now() + busyWait;
        for (;;) {
            if (!connection_.valid()) return -1;
            const ssize_t n = ::recv(connection_.get(), buffer, size, MSG_DONTWAIT);
            if (n > 0) return n;
            // The end of the connection and errors are poll's to report.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
            if (SteadyClock::now() >= until || worker_.stopping()) return -1;
        }
    }

    void acceptOne()
    {
        support::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;
        // A PC that closes and opens the device again at once: its old
        // connection may have ended without poll having said so yet.
        if (connection_.valid()) takeTheRest();
        if (connection_.valid()) return;  // one PC at a time: the new one is closed
        connection_ = std::move(fd);
        connected_ = true;
        ++accepted_;
        core_.restart();
    }

    // Whatever the connection still holds, and its end if it has ended.
    void takeTheRest()
    {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(connection_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (!receive(buffer, static_cast<std::size_t>(n))) return;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) dropConnection();
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

    void dropConnection()
    {
        connection_.reset();
        connected_ = false;
        core_.restart();
    }

    void pullCable()
    {
        core_.pullCable();
        dropConnection();
        const std::lock_guard lock(mutex_);
        listener_.reset();
        accepting_ = false;
        wantAccepting_ = false;
    }

    // False when told to stop.
    bool receive(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count && connection_.valid(); ++i) {
            auto response = core_.take(bytes[i], SteadyClock::now());
            if (!response) continue;
            if (!transmit(response->bytes)) return false;
            answered_ = true;
            if (response->lineSpeedAfter) core_.setLineSpeed(*response->lineSpeedAfter);
            if (response->pullCable) pullCable();
        }
        return true;
    }

    // Pauses from faults split the answer; the rest goes out in one piece.
    bool transmit(const std::vector<OutByte>& bytes)
    {
        Bytes piece;
        piece.reserve(bytes.size());
        for (const OutByte& b : bytes) {
            if (b.delayMs > 0) {
                if (!sendAll(piece)) return !worker_.stopping();
                piece.clear();
                if (!worker_.sleepUntil(SteadyClock::now() + std::chrono::milliseconds(b.delayMs))) return false;
            }
            piece.push_back(b.value);
        }
        return sendAll(piece) || !worker_.stopping();
    }

    // False when the bytes did not all go out (stopped, or the PC went away).
    bool sendAll(const Bytes& bytes)
    {
        if (!connection_.valid()) return bytes.empty();
        const int fd = connection_.get();
        // MSG_NOSIGNAL: a PC that went away must not end the simulator.
        const auto written = worker_.writeAll(
            fd, bytes,
            [fd](const std::uint8_t* p, std::size_t n) { return static_cast<long>(::send(fd, p, n, MSG_NOSIGNAL)); },
            [this](std::size_t n) { core_.countSent(n); });
        if (written == Worker::Written::LineGone) dropConnection();
        return written == Worker::Written::All;
    }

    SimulatorCore& core_;
    const std::string path_;
    const sockaddr_un address_;
    support::UniqueFd listener_;    // the thread's, once started
    support::UniqueFd connection_;  // the thread's
    bool answered_ = false;  // the thread's: an answer went out since the last wait
    std::atomic<bool> connected_{false};
    std::atomic<std::size_t> accepted_{0};

    std::mutex mutex_;
    std::condition_variable applied_;
    bool wantAccepting_ = true;
    bool accepting_ = true;
    std::uint64_t requested_ = 0;
    std::uint64_t appliedRequest_ = 0;
    bool threadEnded_ = false;

    Worker worker_;  // last: stopped before anything it uses goes away
};

UsbSimulator::UsbSimulator(SimulatorOptions options)
    : Simulator(options), devicePath_(options.usbFolder.empty() ? channels::virtualUsbFolder() : options.usbFolder)
{
    devicePath_ += "/VID_07CF&PID_6101-sim-" + std::to_string(::getpid()) + "-" +
                  std::to_string(nextSimulatorNumber());
    port_ = std::make_unique<Port>(core(), devicePath_);
    port_->start();
}

UsbSimulator::~UsbSimulator() = default;

void UsbSimulator::setAcceptingConnections(bool accepting)
{
    port_->setAccepting(accepting);
}

bool UsbSimulator::connected() const
{
    return port_->connected();
}

std::size_t UsbSimulator::connectionsAccepted() const
{
    return port_->accepted();
}

}  // namespace qm::sim
