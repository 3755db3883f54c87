#pragma once
// A calculator on a serial cable: a pseudo-terminal whose slave side is the
// PC's port (portPath()). The simulator keeps its own descriptor on the slave,
// so that the terminal survives the PC closing and reopening the port, and so
// that it sees the line speed the PC's port is set to.
//
// The line behaves like a UART: what the simulator sends is paced at its own
// line speed (10 bits a byte) and what the PC sends is taken at the PC's
// speed. When the two speeds differ, both directions arrive as garbage, as
// with real hardware at mismatched rates. The speed changes only when the
// link-settings command says so (after its acknowledgement is out).
//
// Not modelled: parity and stop bits (the line is 8N1), modem lines, and
// bytes the PC never read are not thrown away when it closes the port.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/simulator.h"

namespace qm::sim {

class SerialSimulator final : public Simulator {
public:
    // announce: also list the port as a link "sim-<pid>-<n>" in
    // channels::simulatorPortsFolder(), removed again on destruction.
    explicit SerialSimulator(SimulatorOptions options = {}, bool announce = false);
    ~SerialSimulator() override;

    const std::string& portPath() const { return portPath_; }
    const std::string& announcedPath() const { return announcedPath_; }  // empty unless announced
    // The speed the PC's port is set to now; 0 when it is none the line knows.
    std::uint32_t pcLineSpeed() const;

private:
    class Line;
    std::unique_ptr<Line> line_;
    std::string portPath_;
    std::string announcedPath_;
};

}  // namespace qm::sim
