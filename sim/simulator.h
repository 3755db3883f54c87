#pragma once
// What every simulated calculator offers, whichever cable it sits behind: the
// options it starts with and thread-safe views of what it has seen. Each
// transport (serial_simulator.h, usb_simulator.h) runs the calculator on its
// own thread from construction to destruction.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/virtual_calculator.h"

namespace qm::sim {

struct SimulatorOptions {
    CalculatorModel model = CalculatorModel::standard();
    FaultSettings faults;
    // Where the USB simulator puts its socket; empty: channels::virtualUsbFolder(),
    // where a search for the calculator finds it.
    std::string usbFolder;
    // One line per packet received and what it got as an answer; called on
    // the simulator's thread.
    std::function<void(const std::string& line)> log;
};

// The simulator cannot be set up (no pseudo-terminal, a socket path that
// cannot be used...).
class SimulatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimulatorCore;

class Simulator {
public:
    virtual ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // A copy of the calculator as it is now.
    CalculatorModel model() const;
    std::uint32_t lineSpeed() const;
    // How often the loader restarted the calculator (CalculatorModel::restarts),
    // without copying its memories.
    std::uint32_t restarts() const;
    // Every packet read from the line, well-formed or not, while the cable was in.
    std::size_t packetsReceived() const;
    // Their headers: type byte, subtype and extension flag (link::Packet::header()).
    std::vector<std::string> headersReceived() const;
    // True once at least count packets were received; waits at most timeoutMs.
    bool waitForPackets(std::size_t count, int timeoutMs) const;
    // Bytes that left the simulator (after faults).
    std::uint64_t bytesSent() const;
    // Set when the simulator's thread stopped on an error.
    std::optional<std::string> failure() const;
    // What the line's faults did so far.
    FaultCounts faultCounts() const;

protected:
    explicit Simulator(SimulatorOptions options);
    SimulatorCore& core() { return *core_; }
    const SimulatorCore& core() const { return *core_; }

private:
    std::unique_ptr<SimulatorCore> core_;
};

}  // namespace qm::sim
