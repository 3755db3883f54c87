#pragma once
// The parts the transports share: the calculator behind a lock, the packet
// reader, the output faults and the counters (SimulatorCore), and a worker
// thread that can be woken and stopped from outside (Worker).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/packet.h"
#include "sim/faults.h"
#include "sim/simulator.h"
#include "sim/virtual_calculator.h"
#include "support/unique_fd.h"

namespace qm::sim {

using SteadyClock = std::chrono::steady_clock;

// Numbers the simulators of this process, for their names ("sim-<pid>-<n>").
unsigned nextSimulatorNumber();

class SimulatorCore {
public:
    // A half-read packet is dropped after this long without a byte, as a
    // calculator does, so that line noise cannot keep the reader out of step.
    static constexpr std::chrono::milliseconds InterByteGap{500};

    struct Response {
        std::vector<OutByte> bytes;  // the answer, faults applied; may be empty
        std::optional<std::uint32_t> lineSpeedAfter;
        bool pullCable = false;      // cut-after has been reached
    };

    explicit SimulatorCore(SimulatorOptions options);

    // A byte off the line; a response when it completed a packet.
    std::optional<Response> take(std::uint8_t byte, SteadyClock::time_point now);
    // Called when no byte came for a while.
    void lineQuiet(SteadyClock::time_point now);
    // A new connection: nothing half-read, and the calculator starts afresh.
    void restart();

    std::uint64_t faultSeed() const { return settings_.seed; }
    void setLineSpeed(std::uint32_t baud);
    void countSent(std::size_t bytes);
    void fail(std::string what);
    // The cable is out (cut-after reached, or 0 from the start) until plugged in again.
    bool cablePulled() const { return pulled_.load(); }
    void pullCable() { pulled_ = true; }
    void plugIn() { pulled_ = false; }

    CalculatorModel model() const;
    std::uint32_t lineSpeed() const;
    std::uint32_t restarts() const;
    std::size_t packetsReceived() const;
    std::vector<std::string> headersReceived() const;
    bool waitForPackets(std::size_t count, int timeoutMs) const;
    std::uint64_t bytesSent() const;
    std::optional<std::string> failure() const;
    FaultCounts faultCounts() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    VirtualCalculator calculator_;
    std::size_t packets_ = 0;
    std::vector<std::string> headers_;
    std::uint64_t sent_ = 0;
    std::optional<std::string> failure_;
    FaultCounts injected_;

    // Used by the simulator's thread only.
    const FaultSettings settings_;
    FaultInjector faults_;
    link::PacketReader reader_;
    SteadyClock::time_point lastByte_{};
    std::function<void(const std::string&)> log_;
    std::atomic<bool> pulled_{false};
};

// A thread that sleeps and polls on an event descriptor besides its own, so
// that stop() (and the destructor) can end any wait at once.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs body on the thread; an exception ends it and is handed to onFailure.
    void start(std::function<void()> body, std::function<void(std::string)> onFailure);
    // Idempotent: asks the thread to end and joins it.
    void stop();

    bool stopping() const { return stopping_.load(); }
    int wakeFd() const { return wakeFd_.get(); }
    void wake() const;
    void drainWake() const;
    // Sleeps until deadline; false when told to stop meanwhile.
    bool sleepUntil(SteadyClock::time_point deadline) const;
    // Waits until fd reports one of events (or an error); false when told to stop.
    bool waitFor(int fd, short events) const;

    enum class Written { All, Stopped, LineGone };
    // Hands all of bytes to writeSome (one ::write or ::send on fd), waiting
    // while the PC's queue is full; sent hears of every piece that left.
    Written writeAll(int fd, const link::Bytes& bytes,
                     const std::function<long(const std::uint8_t*, std::size_t)>& writeSome,
                     const std::function<void(std::size_t)>& sent) const;

private:
    support::UniqueFd wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace qm::sim
