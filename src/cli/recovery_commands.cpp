// `recover IMAGE` and `upload-run FILE`: the recovery operation on the
// terminal, with its exit codes, and the verification of a recovered flash.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/calculator_choice.h"
#include "cli/commands.h"
#include "cli/console_sink.h"
#include "cli/recovery_verify.h"
#include "maintenance/os_recovery.h"
#include "support/clock.h"
#include "support/seam.h"

namespace qm::cli {
namespace {

using namespace maintenance;

// Options of "recover" as the parser fills them; the callback turns the six switches into
// OperationFlags, and runRecovery reads verify and loaderFile through the pointer it is given.
struct RecoverArgs {
    std::string file;
    CalculatorChoice calculator;
    bool includeSmem = false;
    bool deleteSmem = false;
    bool ignoreId = false;
    bool ignoreChecksum = false;
    bool recoverBackupArea = false;
    bool logging = false;
    bool verify = false;
    std::string loaderFile;
};

// 3 when the image check refused the image, 4 when the loader or the upload
// file could not be sent, 1 for a stop; 0 only for a finished run.
int exitCodeOf(RecoveryResult result, bool finished)
{
    switch (result) {
    // RecoveryDone alone is not success: finished comes from the report, so a run that ended
    // without writing the flash (or starting the program) still exits 1.
    case RecoveryDone: return finished ? 0 : 1;
    case RecoveryBadChecksum:
    case RecoveryUnknownOsVersion:
    case RecoveryImageError:
    case RecoveryImageMissing: return 3;
    case RecoveryLoaderMissing:
    case RecoveryUploadFailed: return 4;
    // Every other result, such as a cancel, exits 1.
    default: return 1;
    }
}

// The terminal's bar counts the recovery's sectors while it runs.
class SectorBar {
public:
    // The dynamic_cast gives null when the status window is not the terminal's ConsoleSink; the
    // bar then changes nothing on construction or destruction.
    SectorBar() : console_(dynamic_cast<ConsoleSink*>(support::StatusWindow))
    {
        // While the recovery runs, the console advances its bar in whole sectors instead of
        // transfer blocks.
        if (console_) console_->setStepBytes(SectorBytes, true);
    }
    ~SectorBar()
    {
        // Puts the transfer block step back, so that later operations on the same console count
        // blocks again.
        if (console_) console_->setStepBytes(ConsoleSink::TransferBlockBytes, false);
    }
    SectorBar(const SectorBar&) = delete;
    SectorBar& operator=(const SectorBar&) = delete;

private:
    // 0x10000 is 65536 bytes, one flash sector.
    static constexpr std::int64_t SectorBytes = 0x10000;
    ConsoleSink* console_;
};

// recover is null for upload-run, so the loader file and --verify apply only to the recover
// command.
int runRecovery(const std::string& file, OperationFlags flags, const CalculatorChoice& choice,
                const RecoverArgs* recover)
{
    const ChosenCalculator calculator = chooseCalculator(choice);
    // The chosen calculator's cable flag joins the caller's flags, and it reaches both
    // FXOSRecovery and the verification below.
    flags |= calculator.cableFlag;
    const link::LinkFactory makeLink = link::linkFactory(calculator.devices);
    RecoveryReport report;
    RecoveryOptions options;
    // FXOSRecovery fills this report through the pointer; the finished test and the sector list
    // for verification are read from it afterwards.
    options.report = &report;
    if (recover) options.loaderFile = recover->loaderFile;

    // Clears an earlier cancel request, so that a stale AbortState of 1 does not stop the recovery
    // at once.
    support::AbortState = 0;
    if (support::StatusWindow) support::StatusWindow->setStartTime(support::systemClock().now());
    // The immediately called lambda limits the SectorBar's life, so the bar's step is restored
    // before reportCancel and any error dialog.
    const RecoveryResult result = [&] {
        const SectorBar bar;
        return FXOSRecovery(file, flags, makeLink, options);
    }();
    reportCancel();
    if (const std::string message = recoveryResultMessage(result, file); !message.empty())
        support::ShowMessageDlg(message, support::MsgKind::Error, support::MsgButtons::Ok);
    // For upload-run, finishing means the program was started; for recover, it means the flash was
    // written.
    const bool finished = (flags & FlagUploadAndRun) ? report.programStarted : report.flashWritten;
    const int code = exitCodeOf(result, finished);
    // Verification runs only after a successful recover with --verify; any nonzero code is
    // returned unchanged.
    if (code != 0 || !recover || !recover->verify) return code;
    // A failed read-back or any differing sector gives exit code 5.
    return verifyRecoveredFlash(file, flags, makeLink, report.sectorsWritten) ? 0 : 5;
}

void addRecoverCommand(CLI::App& app, CommandContext& ctx)
{
    auto args = std::make_shared<RecoverArgs>();
    auto* cmd = addCommand(app, ctx, "recover",
                           "Rewrite the calculator's flash with IMAGE through the recovery loader",
                           [args] {
                               OperationFlags flags = 0;
                               if (args->includeSmem) flags |= FlagIncludeSMEM;
                               if (args->deleteSmem) flags |= FlagDeleteSMEM;
                               if (args->ignoreId) flags |= FlagIgnoreID;
                               if (args->ignoreChecksum) flags |= FlagIgnoreChecksum;
                               if (args->recoverBackupArea) flags |= FlagRecoverBackupArea;
                               if (args->logging) flags |= FlagLogging;
                               return runRecovery(args->file, flags, args->calculator, args.get());
                           });
    cmd->add_option("image", args->file, "Flash image to write")->required();
    addCalculatorOptions(*cmd, args->calculator,
                         "Recover a virtual calculator started inside the program "
                         "(serving FLASH as its flash before, or a generated one)");
    addLoaderOptions(*cmd, args->calculator.simLoader);
    cmd->add_flag("--include-smem", args->includeSmem, "Write the storage memory too (0x400000-byte images)");
    cmd->add_flag("--delete-smem", args->deleteSmem, "Erase the storage memory");
    cmd->add_flag("--ignore-id", args->ignoreId, "Write an image made for another calculator");
    cmd->add_flag("--ignore-checksum", args->ignoreChecksum, "Skip the image check");
    cmd->add_flag("--recover-backup-area", args->recoverBackupArea, "Write the image's backup area too");
    cmd->add_flag("--logging", args->logging, "Write the recovery's log file");
    cmd->add_option("--loader", args->loaderFile,
                    "Upload FILE (48-byte header with load and start address) as the recovery loader "
                    "instead of the built-in one");
    cmd->add_flag("--verify", args->verify,
                  "After the calculator restarted, back up its flash and compare every written sector with IMAGE "
                  "(exit code 5 when one differs)");
}

void addUploadRunCommand(CLI::App& app, CommandContext& ctx)
{
    auto choice = std::make_shared<CalculatorChoice>();
    auto file = std::make_shared<std::string>();
    auto* cmd = addCommand(app, ctx, "upload-run", "Upload the SH program FILE into the calculator's RAM and start it",
                           [choice, file] { return runRecovery(*file, FlagUploadAndRun, *choice, nullptr); });
    cmd->add_option("file", *file, "Upload file: a 48-byte header with load and start address, then the program")
        ->required();
    addCalculatorOptions(*cmd, *choice, "Upload to a virtual calculator started inside the program");
}

}  // namespace

void addRecoveryCommands(CLI::App& app, CommandContext& ctx)
{
    addRecoverCommand(app, ctx);
    addUploadRunCommand(app, ctx);
}

}  // namespace qm::cli
