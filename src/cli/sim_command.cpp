#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/loader_options.h"
#include "sim/loader.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"

namespace qm::cli {
namespace {

struct SimCommandOptions {
    bool serial = false;
    bool usb = false;
    bool announce = false;
    std::string faults;
    std::string flashFile;  // empty: the generated flash
    std::string ramFile;    // empty: the generated RAM
    LoaderOptions loader;  // what the recovery loader reports; none: the model's default
    std::string saveFlash;  // empty: the flash is not written anywhere
};

// False, with the reason on stderr, when the flash could not be written.
bool saveFlash(const sim::Simulator& simulator, const std::string& path)
{
    if (path.empty()) return true;
    std::string reason;
    if (sim::saveFlash(simulator.model(), path, &reason)) return true;
    std::fprintf(stderr, "--save-flash: cannot write %s: %s\n", path.c_str(), reason.c_str());
    return false;
}

extern "C" void ignoreStopSignal(int) {}

// Blocks SIGINT and SIGTERM in this thread and every thread it starts, so
// that they can be taken with sigtimedwait; puts everything back on exit.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previousMask_);
        // An ignored signal is discarded even while blocked, and a shell
        // starts background jobs with SIGINT ignored.
        struct sigaction handler {};
        handler.sa_handler = ignoreStopSignal;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGINT, &handler, &previousInt_);
        sigaction(SIGTERM, &handler, &previousTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True when a stop signal came within timeoutMs.
    bool wait(int timeoutMs) const
    {
        const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
        return sigtimedwait(&set_, nullptr, &timeout) > 0;
    }

private:
    sigset_t set_{};
    sigset_t previousMask_{};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

int runSimulator(const SimCommandOptions& options)
{
    sim::SimulatorOptions simOptions;
    try {
        simOptions.faults = sim::FaultSettings::parse(options.faults);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "--faults: %s\n", e.what());
        return 2;
    }
    try {
        simOptions.model = sim::CalculatorModel::withMemories(
            options.flashFile.empty() ? sim::generatedFlash() : sim::flashFromFile(options.flashFile),
            options.ramFile.empty() ? sim::generatedRam() : sim::ramFromFile(options.ramFile));
    } catch (const sim::MemoryFileError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    try {
        applyLoaderOptions(options.loader, simOptions.model);
    } catch (const OptionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // The path is the first line, whatever a quick PC makes the simulator log.
    std::mutex output;
    simOptions.log = [&output](const std::string& line) {
        const std::lock_guard lock(output);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };

    const StopSignals signals;
    std::unique_lock first(output);
    std::unique_ptr<sim::Simulator> simulator;
    std::string path;
    if (options.serial) {
        auto serial = std::make_unique<sim::SerialSimulator>(std::move(simOptions), options.announce);
        path = serial->portPath();
        simulator = std::move(serial);
    } else {
        auto usb = std::make_unique<sim::UsbSimulator>(std::move(simOptions));
        path = usb->devicePath();
        simulator = std::move(usb);
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    first.unlock();

    // The flash is written after each restart the loader caused ("79" brings the
    // new flash) and once more at the end.
    std::uint32_t restarts = 0;
    while (!signals.wait(200)) {
        if (const auto failure = simulator->failure()) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            saveFlash(*simulator, options.saveFlash);
            return 2;
        }
        if (const std::uint32_t now = simulator->restarts(); now != restarts) {
            restarts = now;
            if (!saveFlash(*simulator, options.saveFlash)) return 2;
        }
    }
    return saveFlash(*simulator, options.saveFlash) ? 0 : 2;
}

}  // namespace

void addSimCommand(CLI::App& app, CommandContext& ctx)
{
    auto options = std::make_shared<SimCommandOptions>();
    auto* cmd = addCommand(app, ctx, "sim",
                           "Play a calculator in receive mode until SIGINT or SIGTERM; prints the port or device path first",
                           [options] { return runSimulator(*options); });
    auto* cable = cmd->add_option_group("cable", "Where the calculator sits (exactly one)");
    auto* serial = cable->add_flag("--serial", options->serial, "On a pseudo-terminal; prints its slave path");
    cable->add_flag("--usb", options->usb, "On a virtual USB device; prints its socket path");
    cable->require_option(1);
    cmd->add_option("--faults", options->faults,
                    "Line faults, e.g. flip=0.001,drop@120,delay@5:200,silent-after=4,cut-after=3,seed=7");
    cmd->add_option("--flash", options->flashFile,
                    "Flash image to serve (0x200000, 0x270000 or 0x400000 bytes, padded with 0xFF); "
                    "default: a generated image that passes the image check");
    cmd->add_option("--ram", options->ramFile,
                    "RAM image to serve (up to 0x80000 bytes, padded with 0x00); default: generated");
    addLoaderOptions(*cmd, options->loader);
    cmd->add_flag("--loader", options->loader.loader, "Start with the recovery loader running");
    cmd->add_option("--save-flash", options->saveFlash,
                    "Write the flash to this file after each restart the loader causes and at the end");
    cmd->add_flag("--announce", options->announce, "List the serial port with the simulator ports")->needs(serial);
}

}  // namespace qm::cli
