/*
 * Decides which calculator a command talks to and, for --sim runs, starts a virtual one inside the
 * program. addCalculatorOptions binds the cable, port and simulator options into a
 * CalculatorChoice; chooseCalculator merges them with the configuration and, when --sim was given,
 * builds an InProcessCalculator whose pty or socket path replaces the matching device. A USB
 * simulator gets a PrivateFolder, so its socket lives apart from the shared virtual-device folder
 * and disappears with it. reportCancel turns AbortState into a logged and shown message after an
 * operation.
 */
#include "cli/calculator_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cli/signals.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"
#include "support/config.h"
#include "support/seam.h"

namespace qm::cli {

// A private folder for the virtual USB device's socket, so that no other
// program's search for a calculator finds it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        // mkdtemp replaces the six X's in place and creates the folder with owner-only access, so
        // pattern ends up holding the real name.
        std::string pattern = temporaryFolder() + "/quillmark-sim-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a folder for the virtual calculator");
        path_ = pattern;
        // Also a SIGTERM or SIGHUP must not leave the folder and its socket behind.
        cleanup_ = registerCleanup(path_);
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
        unregisterCleanup(cleanup_);  // only now: a signal during remove_all still finishes the job
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    // $TMPDIR when the socket path inside (about 70 more characters) still
    // fits a UNIX socket address of 108 bytes; /tmp otherwise.
    static std::string temporaryFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or relative TMPDIR also falls back to /tmp.
        return tmp && tmp[0] == '/' && std::strlen(tmp) <= 36 ? std::string(tmp) : std::string("/tmp");
    }

    std::string path_;
    int cleanup_ = -1;
};

void addCalculatorOptions(CLI::App& command, CalculatorChoice& choice, const std::string& simHelp)
{
    command.add_option("--cable", choice.cable, "usb or serial (default: the configured cable)")
        ->check(CLI::IsMember({"usb", "serial"}));
    command.add_option("--port", choice.port, "Serial port; stored as the configured port");
    // expected(0, 1) lets --sim stand alone for a generated flash or take an IMAGE; simulated()
    // counts its use either way.
    choice.simOption = command.add_option("--sim", choice.simImage, simHelp)->expected(0, 1);
    // needs() makes the parser reject --sim-faults given without --sim.
    command
        .add_option("--sim-faults", choice.simFaults,
                    "Faults on the virtual calculator's line, e.g. --sim-faults=flip=0.001,cut-after=500")
        ->needs(choice.simOption);
}

// The fault text is kept so the destructor knows whether any faults were asked for.
InProcessCalculator::InProcessCalculator(support::ChannelKind cable, const CalculatorChoice& choice)
    : faultList_(choice.simFaults)
{
    sim::SimulatorOptions options;
    options.faults = sim::FaultSettings::parse(choice.simFaults);
    options.model = choice.simImage.empty()
                        ? sim::CalculatorModel::withMemories()
                        : sim::CalculatorModel::withMemories(sim::flashFromFile(choice.simImage), sim::generatedRam());
    applyLoaderOptions(choice.simLoader, options.model);
    if (cable == support::ckSerial) {
        auto s = std::make_unique<sim::SerialSimulator>(options);
        device_ = s->portPath();
        simulator_ = std::move(s);
    } else {
        folder_ = std::make_unique<PrivateFolder>();
        // The socket folder repeats virtualUsbFolder's layout, but under the private folder.
        options.usbFolder = folder_->path() + "/quillmark-usb";
        auto s = std::make_unique<sim::UsbSimulator>(options);
        device_ = s->devicePath();
        simulator_ = std::move(s);
    }
}

// What the unreliable line did, so that a run can be judged against it.
InProcessCalculator::~InProcessCalculator()
{
    // The body runs before any member is destroyed, so the simulator is still there to count;
    // folder_ is declared first and so is destroyed last, after simulator_.
    if (!simulator_ || faultList_.empty()) return;
    const sim::FaultCounts c = simulator_->faultCounts();
    std::fprintf(stderr, "virtual calculator: %llu bytes flipped, %llu changed, %llu dropped, %llu delayed%s%s\n",
                 static_cast<unsigned long long>(c.flipped), static_cast<unsigned long long>(c.changed),
                 static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.delayed),
                 c.silenced ? ", went silent" : "", c.cut ? ", cable pulled" : "");
}

ChosenCalculator chooseCalculator(const CalculatorChoice& choice)
{
    auto config = support::Configuration::fromAppEnv();
    ChosenCalculator chosen;
    // Only "usb" and "serial" pass the --cable check, so anything but "serial" here means USB.
    chosen.cable = choice.cable.empty() ? config.cable() : (choice.cable == "serial" ? support::ckSerial : support::ckUsb);
    if (!choice.port.empty()) config.setComPort(choice.port);
    // The USB device is left blank; a --sim run below replaces whichever entry matches the cable
    // with the simulator's path.
    chosen.devices = {config.comPort(), ""};
    chosen.cableFlag = maintenance::cableFlag(chosen.cable);
    if (choice.simulated()) {
        chosen.virtualCalculator = std::make_unique<InProcessCalculator>(chosen.cable, choice);
        (chosen.cable == support::ckSerial ? chosen.devices.serialPort : chosen.devices.usbDevice) =
            chosen.virtualCalculator->device();
    }
    return chosen;
}

void reportCancel()
{
    // Reading AbortState once makes the message and the clearing refer to the same value.
    const int state = support::AbortState;
    if (state == 0) return;
    // 1 and 2 are the two known reasons; any other nonzero value still gets a report.
    const char* reason = state == 1 ? "Manually cancelled!" : state == 2 ? "Automatically cancelled!" : "Unknown cancel reason!";
    support::LinkMessage(support::lmLogTimed, reason);
    std::string text = reason;
    // The reset advice needs a status window, and only a resetAdvised() of 1 adds it.
    if (support::StatusWindow && support::StatusWindow->resetAdvised() == 1)
        text += "\r\nYou should reset your calculator!\r\nUse the RESTART- or P-button.";
    support::ShowMessageDlg(text, support::MsgKind::Warning, support::MsgButtons::Ok);
    // Cleared only after the dialog, so the next operation starts without a pending request.
    support::AbortState = 0;
}

}  // namespace qm::cli
