#pragma once
// Which calculator a command talks to: the cable and port options (or the
// configured ones), and the virtual calculator a --sim run starts inside the
// program, attached by its pty or socket exactly as a real device is named.

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/loader_options.h"
#include "link/link_factory.h"
#include "maintenance/operation_flags.h"
#include "sim/simulator.h"
#include "support/channel_kind.h"

namespace qm::cli {

struct CalculatorChoice {
    std::string cable;  // "usb", "serial" or empty: the configured cable
    std::string port;   // empty: the configured port
    CLI::Option* simOption = nullptr;
    std::string simImage;  // empty: a generated flash
    std::string simFaults;
    LoaderOptions simLoader;

    bool simulated() const { return simOption && simOption->count() > 0; }
};

// --cable, --port, --sim[=IMAGE] (described by simHelp) and --sim-faults.
void addCalculatorOptions(CLI::App& command, CalculatorChoice& choice, const std::string& simHelp);

class PrivateFolder;

// A virtual calculator running inside the program for one command.
class InProcessCalculator {
public:
    // Raises OptionError for a bad loader setting, sim errors as they come.
    InProcessCalculator(support::ChannelKind cable, const CalculatorChoice& choice);
    ~InProcessCalculator();  // says on stderr what the line's faults did, when there were any
    InProcessCalculator(const InProcessCalculator&) = delete;
    InProcessCalculator& operator=(const InProcessCalculator&) = delete;

    const std::string& device() const { return device_; }
    sim::Simulator& simulator() const { return *simulator_; }

private:
    std::unique_ptr<PrivateFolder> folder_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::string device_;
    std::string faultList_;
};

// The calculator a command's run talks to; reads the configuration once
// (a --port is stored as the configured port).
struct ChosenCalculator {
    support::ChannelKind cable = support::ckUsb;
    maintenance::OperationFlags cableFlag = 0;
    link::LinkDevices devices;
    std::unique_ptr<InProcessCalculator> virtualCalculator;
};
ChosenCalculator chooseCalculator(const CalculatorChoice& choice);

// After an operation: tells why it was cancelled, if it was, and clears the request.
void reportCancel();

}  // namespace qm::cli
