#pragma once
// A calculator on the USB cable: a UNIX stream socket in
// channels::virtualUsbFolder() (or SimulatorOptions::usbFolder) named
// "VID_07CF&PID_6101-sim-<pid>-<n>", so that the USB channel's vendor search
// finds it, or opens it when named as the device. One PC at a time: a second
// connection while one is open is closed at once. Bytes move unpaced, as
// USB bulk transfers do; output faults apply as on the serial line. After
// each answer the simulator looks for the PC's next packet for a moment
// without sleeping, so that transfers run at a real cable's pace.

#include <cstddef>
#include <memory>
#include <string>

#include "sim/simulator.h"

namespace qm::sim {

class UsbSimulator final : public Simulator {
public:
    explicit UsbSimulator(SimulatorOptions options = {});
    ~UsbSimulator() override;  // also removes the socket file

    const std::string& devicePath() const { return devicePath_; }

    // false closes the listening socket but keeps its file: the device is
    // then present but cannot be opened (a connection open now stays). true
    // listens on the same path again, also after cut-after pulled the cable.
    // Returns once the simulator has done it.
    void setAcceptingConnections(bool accepting);
    bool connected() const;
    std::size_t connectionsAccepted() const;

private:
    class Port;
    std::unique_ptr<Port> port_;
    std::string devicePath_;
};

}  // namespace qm::sim
