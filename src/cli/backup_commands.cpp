/*
 * Registers the backup-flash and backup-ram commands and runs them. runBackup picks the
 * calculator, turns the options into operation flags and a link factory, clears any earlier cancel
 * request and starts RamBackup or FlashBackup. A successful flash backup is then checked with
 * checkImage: its report goes to standard output, and a failed check is shown in a message box.
 * The command's exit code is runBackup's result.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "cli/calculator_choice.h"
#include "cli/commands.h"
#include "maintenance/backup.h"
#include "maintenance/image_check.h"
#include "support/clock.h"
#include "support/seam.h"

namespace qm::cli {
namespace {

struct BackupArgs {
    std::string file;
    CalculatorChoice calculator;
    bool includeSmem = false;
    bool ignoreId = false;
    bool verify = false;
};

// Maps checkImage's result codes to the text shown to the user; nullptr for 0 means nothing to
// show. Any code not listed, 6 included, falls to the default text and so still counts as a failed
// check.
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

int runBackup(const BackupArgs& args, bool flash)
{
    const ChosenCalculator calculator = chooseCalculator(args.calculator);
    maintenance::OperationFlags flags = calculator.cableFlag;
    if (args.includeSmem) flags |= maintenance::FlagIncludeSMEM;
    if (args.ignoreId) flags |= maintenance::FlagIgnoreID;
    maintenance::BackupOptions options;
    options.verify = args.verify;
    const link::LinkFactory makeLink = link::linkFactory(calculator.devices);

    // Clearing a leftover cancel request first keeps an earlier one from stopping this backup at
    // once.
    support::AbortState = 0;
    if (support::StatusWindow) support::StatusWindow->setStartTime(support::systemClock().now());
    if (!flash) {
        const int result = maintenance::RamBackup(args.file, flags, makeLink, options);
        reportCancel();
        // A nonzero RamBackup result counts as success here, so the command exits 0 then and 1
        // otherwise.
        return result != 0 ? 0 : 1;
    }
    const int result = maintenance::FlashBackup(args.file, flags, makeLink, options);
    reportCancel();
    // A failed flash backup exits 1 without checking the file.
    if (result == 0) return 1;
    maintenance::CheckedImage checked = maintenance::checkImage(args.file, flags, {.checkRepository = true});
    std::string& info = checked.info;
    const int check = checked.result;
    std::erase(info, '\r');
    // A newline is added only when info is non-empty and lacks one, so "OK" prints "OK", a line
    // break, then the check line, while an empty info prints the check line alone.
    std::printf("%s%scheck: %d %s\n", info.c_str(), info.empty() || info.back() == '\n' ? "" : "\n", check,
                std::string(maintenance::CheckResultText(check)).c_str());
    if (const char* message = checkMessage(check)) {
        // Code 6 gets the missing-file text in place of checkMessage's default.
        const std::string text = check == 6 ? "File\r\n  " + args.file + "\r\ndoes not exist!" : std::string(message);
        support::ShowMessageDlg(text, support::MsgKind::Error, support::MsgButtons::Ok);
        // Exit codes: 0 for a flash backup that passed the check, 1 for a failed backup, 3 for a
        // written image that failed it.
        return 3;
    }
    return 0;
}

void addBackupCommand(CLI::App& app, CommandContext& ctx, bool flash)
{
    // The arguments sit in a shared_ptr because CLI11 writes into them at parse time and the
    // action reads them later, after this function has returned.
    auto args = std::make_shared<BackupArgs>();
    auto* cmd = addCommand(app, ctx, flash ? "backup-flash" : "backup-ram",
                           flash ? "Back up the calculator's flash into FILE (0x270000 bytes, 0x400000 with --include-smem)"
                                 : "Back up the calculator's RAM (0x80000 bytes) into FILE",
                           [args, flash] { return runBackup(*args, flash); });
    cmd->add_option("file", args->file, "Target file")->required();
    addCalculatorOptions(*cmd, args->calculator,
                         "Back up a virtual calculator started inside the program "
                         "(serving IMAGE as its flash, or a generated one)");
    cmd->add_flag("--verify", args->verify,
                  "Read the memory again, settle every block two readings disagree on, and only then "
                  "replace FILE (recommended on the serial cable)");
    // SMEM and ID handling are offered only for flash images, not for RAM.
    if (flash) {
        cmd->add_flag("--include-smem", args->includeSmem, "Include the storage memory (0x400000 bytes)");
        cmd->add_flag("--ignore-id", args->ignoreId, "Overwrite the calculator ID in the file with 0xFF");
    }
}

}  // namespace

void addBackupCommands(CLI::App& app, CommandContext& ctx)
{
    addBackupCommand(app, ctx, true);
    addBackupCommand(app, ctx, false);
}

}  // namespace qm::cli
