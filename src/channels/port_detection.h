#pragma once
// The list of serial ports a user can pick. Ports are the tty devices a Linux
// user would use and the ports a running simulator announces; a port that
// cannot be opened exclusively (absent, or held by another program) is left out.

#include <string>
#include <vector>

#include "support/config.h"

namespace qm::channels {

// Where a simulator announces its ports: links to its pseudo-terminals in
// ${XDG_RUNTIME_DIR:-/tmp}/quillmark-ports/.
std::string simulatorPortsFolder();

// Glob patterns probed in this order; within a pattern, names sort by number.
struct PortProbe {
    std::vector<std::string> patterns;
    static PortProbe standard();  // ttyUSB*, ttyACM*, ttyS*, then the simulator's ports
};

// Opens the port exclusively and closes it at once; true when that worked.
bool portCanBeOpened(const std::string& path);

// Fills list and returns the port to select, following the configuration's
// AUTOCOMPORTDETECTION and COMPORT. Never fails.
std::string DetectComPorts(support::Configuration& config, std::vector<std::string>& list,
                           const PortProbe& probe = PortProbe::standard());

}  // namespace qm::channels
