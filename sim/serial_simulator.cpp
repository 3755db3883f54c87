#include "sim/serial_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "channels/baud_rates.h"
#include "channels/port_detection.h"
#include "sim/simulator_core.h"
#include "support/unique_fd.h"

namespace qm::sim {
namespace {

// The rates the simulated line runs at: a PC port set to any other rate is
// out of step with it.
constexpr std::uint32_t calculatorBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

bool calculatorRuns(std::uint32_t baud)
{
    return std::find(std::begin(calculatorBauds), std::end(calculatorBauds), baud) != std::end(calculatorBauds);
}

// 0 for a speed outside calculatorBauds.
std::uint32_t baudOf(speed_t speed)
{
    const std::uint32_t baud = channels::baudOfTerminalSpeed(speed);
    return calculatorRuns(baud) ? baud : 0;
}

speed_t speedOf(std::uint32_t baud)
{
    return calculatorRuns(baud) ? *channels::terminalSpeed(baud) : B9600;
}

// Time for count bytes at 10 bits each, computed whole so that long
// transmissions do not drift.
SteadyClock::duration lineTime(std::uint64_t count, std::uint32_t baud)
{
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::nanoseconds(count * 10'000'000'000ull / std::max<std::uint32_t>(baud, 1)));
}

// What a receiver at the wrong speed samples: start-bit edges smeared into
// runs of 0 and 1 bits. None is a hex digit, so garbage never forms a packet
// with a valid checksum by chance.
constexpr std::array<std::uint8_t, 9> garbageBytes = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// A slower receiver sees fewer bytes than were sent; a faster one about as many.
Bytes garble(const Bytes& sent, std::uint32_t senderBaud, std::uint32_t receiverBaud, Random& random)
{
    const double kept = senderBaud == 0 ? 1.0 : std::min(1.0, static_cast<double>(receiverBaud) / senderBaud);
    Bytes seen;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (random.chance(kept)) seen.push_back(garbageBytes[random.below(static_cast<std::uint32_t>(garbageBytes.size()))]);
    return seen;
}

[[noreturn]] void failSetup(const std::string& what)
{
    throw SimulatorError(what + ": " + std::strerror(errno));
}

int openMaster()
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failSetup("cannot open a pseudo-terminal");
    return fd;
}

}  // namespace

class SerialSimulator::Line {
public:
    Line(SimulatorCore& core, std::uint32_t startSpeed, std::uint64_t seed)
        : core_(core), master_(openMaster()), garbler_(seed ^ 0x6A7B1E5Dull)
    {
        char name[128];
        if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0 ||
            ::ptsname_r(master_.get(), name, sizeof name) != 0)
            failSetup("cannot set up the pseudo-terminal");
        path_ = name;
        // Ours, before anyone else opens the port: it keeps the terminal alive
        // between the PC's opens, and shows the speed the PC sets.
        slave_ = std::make_unique<support::UniqueFd>(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave_->get() < 0) failSetup("cannot open " + path_);
        termios raw{};
        if (::tcgetattr(slave_->get(), &raw) != 0) failSetup("cannot read the line settings of " + path_);
        ::cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::cfsetispeed(&raw, speedOf(startSpeed));
        ::cfsetospeed(&raw, speedOf(startSpeed));
        if (::tcsetattr(slave_->get(), TCSANOW, &raw) != 0) failSetup("cannot set up " + path_);
        const int flags = ::fcntl(master_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) failSetup("cannot set up the master");
    }

    ~Line() { worker_.stop(); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void start()
    {
        worker_.start([this] { run(); }, [this](std::string what) { core_.fail(std::move(what)); });
    }

    const std::string& path() const { return path_; }

    std::uint32_t pcSpeed() const
    {
        termios t{};
        if (::tcgetattr(slave_->get(), &t) != 0) return 0;
        return baudOf(::cfgetospeed(&t));
    }

private:
    void run()
    {
        std::array<std::uint8_t, 256> buffer{};
        while (!worker_.stopping()) {
            pollfd p[2] = {{master_.get(), POLLIN, 0}, {worker_.wakeFd(), POLLIN, 0}};
            // A bound, so that a half-read packet is dropped after a pause.
            const int ready = ::poll(p, 2, 100);
            if (p[1].revents & POLLIN) worker_.drainWake();
            if (ready <= 0 || (p[0].revents & POLLIN) == 0) {
                core_.lineQuiet(SteadyClock::now());
                continue;
            }
            const ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
            if (n <= 0) continue;
            if (core_.cablePulled()) continue;  // nobody at the other end to hear it
            if (!receive(Bytes(buffer.begin(), buffer.begin() + n))) return;
        }
    }

    // Bytes the PC wrote; false when told to stop.
    bool receive(const Bytes& written)
    {
        const std::uint32_t pcBaud = pcSpeed();
        const std::uint32_t ourBaud = core_.lineSpeed();
        // They arrive one after another at the PC's speed.
        const auto due = std::max(SteadyClock::now(), inputFree_) + lineTime(written.size(), pcBaud ? pcBaud : ourBaud);
        if (!worker_.sleepUntil(due)) return false;
        inputFree_ = due;
        const Bytes heard = pcBaud == ourBaud ? written : garble(written, pcBaud, ourBaud, garbler_);
        for (const std::uint8_t byte : heard) {
            auto response = core_.take(byte, SteadyClock::now());
            if (!response) continue;
            if (!transmit(response->bytes)) return false;
            if (response->lineSpeedAfter) core_.setLineSpeed(*response->lineSpeedAfter);
            if (response->pullCable) {
                core_.pullCable();
                break;
            }
        }
        return true;
    }

    // Sends at our line speed, each chunk when its last byte would have left
    // the UART; false when told to stop.
    bool transmit(const std::vector<OutByte>& bytes)
    {
        const std::uint32_t baud = core_.lineSpeed();
        // About a millisecond of line time per write.
        const std::size_t chunkSize = std::max<std::size_t>(1, baud / 10'000);
        const auto start = std::max(SteadyClock::now(), outputFree_);
        SteadyClock::duration pauses{};
        std::uint64_t scheduled = 0;
        Bytes chunk;
        const auto flush = [&] {
            if (chunk.empty()) return true;
            scheduled += chunk.size();
            const auto due = start + pauses + lineTime(scheduled, baud);
            if (!worker_.sleepUntil(due)) return false;
            outputFree_ = due;
            const std::uint32_t pcBaud = pcSpeed();
            const Bytes line = pcBaud == baud ? chunk : garble(chunk, baud, pcBaud, garbler_);
            chunk.clear();
            return writeAll(line);
        };
        for (const OutByte& b : bytes) {
            if (b.delayMs > 0) {
                if (!flush()) return false;
                pauses += std::chrono::milliseconds(b.delayMs);
            }
            chunk.push_back(b.value);
            if (chunk.size() == chunkSize && !flush()) return false;
        }
        return flush();
    }

    // False only when stopped: on a line that is gone what was left is lost, as on a cable.
    bool writeAll(const Bytes& bytes)
    {
        const int fd = master_.get();
        return worker_.writeAll(
                   fd, bytes, [fd](const std::uint8_t* p, std::size_t n) { return static_cast<long>(::write(fd, p, n)); },
                   [this](std::size_t n) { core_.countSent(n); })
               != Worker::Written::Stopped;
    }

    SimulatorCore& core_;
    support::UniqueFd master_;
    std::unique_ptr<support::UniqueFd> slave_;
    std::string path_;
    Random garbler_;
    SteadyClock::time_point inputFree_{};
    SteadyClock::time_point outputFree_{};
    Worker worker_;  // last: stopped before anything it uses goes away
};

SerialSimulator::SerialSimulator(SimulatorOptions options, bool announce) : Simulator(std::move(options))
{
    line_ = std::make_unique<Line>(core(), core().lineSpeed(), core().faultSeed());
    portPath_ = line_->path();
    if (announce) {
        const std::filesystem::path folder = channels::simulatorPortsFolder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const auto link = folder / ("sim-" + std::to_string(::getpid()) + "-" + std::to_string(nextSimulatorNumber()));
        std::filesystem::create_symlink(portPath_, link, ec);
        if (ec) throw SimulatorError("cannot announce the port as " + link.string() + ": " + ec.message());
        announcedPath_ = link.string();
    }
    line_->start();
}

SerialSimulator::~SerialSimulator()
{
    line_.reset();
    if (!announcedPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(announcedPath_, ec);
    }
}

std::uint32_t SerialSimulator::pcLineSpeed() const
{
    return line_->pcSpeed();
}

}  // namespace qm::sim
