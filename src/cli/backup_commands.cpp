#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/signals.h"
#include "maintenance/backup.h"
#include "maintenance/image_check.h"
#include "sim/memories.h"
#include "sim/serial_simulator.h"
#include "sim/usb_simulator.h"
#include "support/clock.h"
#include "support/config.h"
#include "support/seam.h"

namespace qm::cli {
namespace {

struct BackupArgs {
    std::string file;
    std::string cable;  // "usb", "serial" or empty: the configured cable
    std::string port;
    bool includeSmem = false;
    bool ignoreId = false;
    bool verify = false;
    CLI::Option* simOption = nullptr;
    std::string simImage;
    std::string simFaults;
};

// A private folder for the virtual USB device's socket, so that no other
// program's search for a calculator finds it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::string pattern = temporaryFolder() + "/quillmark-sim-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a folder for the virtual calculator");
        path_ = pattern;
        // Also a SIGTERM or SIGHUP must not leave the folder and its socket behind.
        cleanup_ = registerCleanup(path_);
    }
    ~PrivateFolder()
    {
        std::error_code ec;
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
        return tmp && tmp[0] == '/' && std::strlen(tmp) <= 36 ? std::string(tmp) : std::string("/tmp");
    }

    std::string path_;
    int cleanup_ = -1;
};

// The virtual calculator a --sim run talks to, over the chosen cable.
struct VirtualCalculator {
    std::unique_ptr<PrivateFolder> folder;
    std::unique_ptr<sim::Simulator> simulator;
    std::string device;  // its pty or its socket, named as a real calculator's device would be
    std::string faultList;

    // What the unreliable line did, so that a run can be judged against it.
    ~VirtualCalculator()
    {
        if (!simulator || faultList.empty()) return;
        const sim::FaultCounts c = simulator->faultCounts();
        std::fprintf(stderr, "virtual calculator: %llu bytes flipped, %llu changed, %llu dropped, %llu delayed%s%s\n",
                     static_cast<unsigned long long>(c.flipped), static_cast<unsigned long long>(c.changed),
                     static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.delayed),
                     c.silenced ? ", went silent" : "", c.cut ? ", cable pulled" : "");
    }
    VirtualCalculator(const VirtualCalculator&) = delete;
    VirtualCalculator& operator=(const VirtualCalculator&) = delete;

    VirtualCalculator(bool serial, const std::string& image, const std::string& faults) : faultList(faults)
    {
        sim::SimulatorOptions options;
        options.faults = sim::FaultSettings::parse(faults);
        options.model = image.empty() ? sim::CalculatorModel::withMemories()
                                      : sim::CalculatorModel::withMemories(sim::flashFromFile(image), sim::generatedRam());
        if (serial) {
            auto s = std::make_unique<sim::SerialSimulator>(options);
            device = s->portPath();
            simulator = std::move(s);
        } else {
            folder = std::make_unique<PrivateFolder>();
            options.usbFolder = folder->path() + "/quillmark-usb";
            auto s = std::make_unique<sim::UsbSimulator>(options);
            device = s->devicePath();
            simulator = std::move(s);
        }
    }
};

const char* checkMessage(int result)
{
    switch (result) {
    case 0: return nullptr;
    case 1: return "OS-version of the written image NOT OK!";
    case 3: return "Filesize of the written image NOT OK!";
    case 4: return "Checksum of the written image NOT OK!";
    case 5: return "\"CASIOWIN\" missing at 0x10000!";
    default: return "An unknown error occured!";
    }
}

void reportCancel()
{
    const int state = support::AbortState;
    if (state == 0) return;
    const char* reason = state == 1 ? "Manually cancelled!" : state == 2 ? "Automatically cancelled!" : "Unknown cancel reason!";
    support::LinkMessage(support::lmLogTimed, reason);
    std::string text = reason;
    if (support::StatusWindow && support::StatusWindow->resetAdvised() == 1)
        text += "\r\nYou should reset your calculator!\r\nUse the RESTART- or P-button.";
    support::ShowMessageDlg(text, support::MsgKind::Warning, support::MsgButtons::Ok);
    support::AbortState = 0;
}

int runBackup(const BackupArgs& args, bool flash)
{
    auto config = support::Configuration::fromAppEnv();
    const support::ChannelKind cable =
        args.cable.empty() ? config.cable() : (args.cable == "serial" ? support::ckSerial : support::ckUsb);
    if (!args.port.empty()) config.setComPort(args.port);
    link::LinkDevices devices{config.comPort(), ""};
    maintenance::OperationFlags flags = maintenance::cableFlag(cable);
    if (args.includeSmem) flags |= maintenance::FlagIncludeSMEM;
    if (args.ignoreId) flags |= maintenance::FlagIgnoreID;

    std::unique_ptr<VirtualCalculator> calculator;
    maintenance::BackupOptions options;
    options.verify = args.verify;
    if (args.simOption && args.simOption->count() > 0) {
        calculator = std::make_unique<VirtualCalculator>(cable == support::ckSerial, args.simImage, args.simFaults);
        (cable == support::ckSerial ? devices.serialPort : devices.usbDevice) = calculator->device;
    }
    const link::LinkFactory makeLink = link::linkFactory(devices);

    support::AbortState = 0;
    if (support::StatusWindow) support::StatusWindow->setStartTime(support::systemClock().now());
    if (!flash) {
        const int result = maintenance::RamBackup(args.file, flags, makeLink, options);
        reportCancel();
        return result != 0 ? 0 : 1;
    }
    const int result = maintenance::FlashBackup(args.file, flags, makeLink, options);
    reportCancel();
    if (result == 0) return 1;
    maintenance::CheckedImage checked = maintenance::checkImage(args.file, flags, {.checkRepository = true});
    std::string& info = checked.info;
    const int check = checked.result;
    std::erase(info, '\r');
    std::printf("%s%scheck: %d %s\n", info.c_str(), info.empty() || info.back() == '\n' ? "" : "\n", check,
                std::string(maintenance::CheckResultText(check)).c_str());
    if (const char* message = checkMessage(check)) {
        const std::string text = check == 6 ? "File\r\n  " + args.file + "\r\ndoes not exist!" : std::string(message);
        support::ShowMessageDlg(text, support::MsgKind::Error, support::MsgButtons::Ok);
        return 3;
    }
    return 0;
}

void addBackupCommand(CLI::App& app, CommandContext& ctx, bool flash)
{
    auto args = std::make_shared<BackupArgs>();
    auto* cmd = addCommand(app, ctx, flash ? "backup-flash" : "backup-ram",
                           flash ? "Back up the calculator's flash into FILE (0x270000 bytes, 0x400000 with --include-smem)"
                                 : "Back up the calculator's RAM (0x80000 bytes) into FILE",
                           [args, flash] { return runBackup(*args, flash); });
    cmd->add_option("file", args->file, "Target file")->required();
    cmd->add_option("--cable", args->cable, "usb or serial (default: the configured cable)")
        ->check(CLI::IsMember({"usb", "serial"}));
    cmd->add_option("--port", args->port, "Serial port; stored as the configured port");
    cmd->add_flag("--verify", args->verify,
                  "Read the memory again, settle every block two readings disagree on, and only then "
                  "replace FILE (recommended on the serial cable)");
    if (flash) {
        cmd->add_flag("--include-smem", args->includeSmem, "Include the storage memory (0x400000 bytes)");
        cmd->add_flag("--ignore-id", args->ignoreId, "Overwrite the calculator ID in the file with 0xFF");
    }
    args->simOption = cmd->add_option("--sim", args->simImage,
                                      "Back up a virtual calculator started inside the program "
                                      "(serving IMAGE as its flash, or a generated one)")
                          ->expected(0, 1);
    cmd->add_option("--sim-faults", args->simFaults,
                    "Faults on the virtual calculator's line, e.g. --sim-faults=flip=0.001,cut-after=500")
        ->needs(args->simOption);
}

}  // namespace

void addBackupCommands(CLI::App& app, CommandContext& ctx)
{
    addBackupCommand(app, ctx, true);
    addBackupCommand(app, ctx, false);
}

}  // namespace qm::cli
