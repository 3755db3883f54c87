#include <pthread.h>
#include <signal.h>

#include <array>
#include <charconv>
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
#include "link/packet.h"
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
    // What the recovery loader reports; none: the model's default.
    std::optional<std::string> invokedBy;
    std::optional<std::string> biosType;
    std::optional<std::string> calcId;
    std::optional<std::string> flashDevice;
    std::optional<std::string> flashMaker;
    std::optional<std::string> processorVersion;
    std::optional<std::string> productRegister;
    bool loader = false;
    std::string saveFlash;  // empty: the flash is not written anywhere
};

class OptionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// 1 to 8 hexadecimal digits, "0x" allowed in front.
std::uint32_t hexOption(std::string_view name, std::string_view text)
{
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    std::uint32_t value = 0;
    if (digits.empty() || digits.size() > 8 || !link::tryReadHex(digits, value))
        throw OptionError(std::string(name) + ": \"" + std::string(text) + "\" is not a hexadecimal number of up to 8 digits");
    return value;
}

std::uint16_t numberOption(std::string_view name, std::string_view text)
{
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value > 0xFFFF)
        throw OptionError(std::string(name) + ": \"" + std::string(text) + "\" is not a number from 0 to 65535");
    return static_cast<std::uint16_t>(value);
}

std::array<std::uint8_t, 8> calcIdOption(std::string_view text)
{
    std::array<std::uint8_t, 8> id{};
    bool readable = text.size() == 2 * id.size();
    for (std::size_t i = 0; readable && i < id.size(); ++i) {
        std::uint32_t byte = 0;
        readable = link::tryReadHex(text.substr(2 * i, 2), byte);
        id[i] = static_cast<std::uint8_t>(byte);
    }
    if (!readable) throw OptionError("--calc-id: \"" + std::string(text) + "\" is not 16 hexadecimal digits");
    return id;
}

// Raises OptionError naming the option with a value it cannot take.
void applyLoaderOptions(const SimCommandOptions& options, sim::CalculatorModel& model)
{
    sim::LoaderSettings& loader = model.loader;
    if (options.invokedBy) {
        const std::uint16_t by = numberOption("--invoked-by", *options.invokedBy);
        // 0: the calculator waits in its boot code, which starts what it is sent.
        if (by == 0)
            model.running = sim::Running::BootCode;
        else
            loader.invokedBy = by;
    }
    if (options.biosType) loader.biosType = numberOption("--bios-type", *options.biosType);
    if (options.calcId) loader.calcId = calcIdOption(*options.calcId);
    if (options.flashDevice) loader.flashDevice = hexOption("--flash-device", *options.flashDevice);
    if (options.flashMaker) loader.flashManufacturer = hexOption("--flash-maker", *options.flashMaker);
    if (options.processorVersion) loader.processorVersion = hexOption("--pvr", *options.processorVersion);
    if (options.productRegister) loader.productRegister = hexOption("--prr", *options.productRegister);
    if (options.loader) model.startLoader();
}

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
        applyLoaderOptions(options, simOptions.model);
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
    // Kept as given and read when the simulator starts, so that a bad value is named.
    const auto setting = [&](const char* name, std::optional<std::string> SimCommandOptions::*field, const char* help) {
        cmd->add_option_function<std::string>(
            name, [options, field](const std::string& value) { (*options).*field = value; }, help);
    };
    setting("--invoked-by", &SimCommandOptions::invokedBy,
            "What starts the recovery loader: 1..4 an OS (default 1), 0 the boot code (the calculator then waits in "
            "its boot code)");
    setting("--bios-type", &SimCommandOptions::biosType, "The loader's BIOS type; default: the flash's boot code");
    setting("--calc-id", &SimCommandOptions::calcId,
            "The loader's calculator ID, 16 hexadecimal digits; default: the flash's bytes at 0xFFD0");
    setting("--flash-device", &SimCommandOptions::flashDevice, "Flash device code, hexadecimal (default 007E0A00)");
    setting("--flash-maker", &SimCommandOptions::flashMaker, "Flash manufacturer code, hexadecimal (default 00000001)");
    setting("--pvr", &SimCommandOptions::processorVersion, "Processor version register, hexadecimal (default 10300B00)");
    setting("--prr", &SimCommandOptions::productRegister, "Product register, hexadecimal (default 00002C00)");
    cmd->add_flag("--loader", options->loader, "Start with the recovery loader running");
    cmd->add_option("--save-flash", options->saveFlash,
                    "Write the flash to this file after each restart the loader causes and at the end");
    cmd->add_flag("--announce", options->announce, "List the serial port with the simulator ports")->needs(serial);
}

}  // namespace qm::cli
