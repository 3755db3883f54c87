// The commands behind the window's buttons: each puts the window to work,
// lets the user choose a file, remembers it, runs its operation, turns a
// failure into an error box and ends with EndOperation.

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <exception>

#include "app/ansi_text.h"
#include "app/dialog_filters.h"
#include "app/form1.h"
#include "maintenance/backup.h"
#include "maintenance/extended_commands.h"
#include "maintenance/image_check.h"
#include "maintenance/os_recovery.h"

namespace qm::app {

namespace {

using support::Configuration;
namespace cfg = support::cfg;
using namespace maintenance;



QString checkResultMessage(std::uint8_t result, const std::string& file)
{
    switch (result) {
    case CheckOK: return {};
    case CheckOsVersionError: return QStringLiteral("OS-version of the written image NOT OK!");
    case CheckFileSizeError: return QStringLiteral("Filesize of the written image NOT OK!");
    case CheckChecksumError: return QStringLiteral("Checksum of the written image NOT OK!");
    case CheckCasiowinError: return QStringLiteral("\"CASIOWIN\" missing at 0x10000!");
    // ASCII around the file name, which is in the file system's spelling.
    case CheckFileDoesNotExist: return fromPath("File\r\n  " + file + "\r\ndoes not exist!");
    default: return QStringLiteral("An unknown error occured!");
    }
}

}  // namespace

support::TDateTime TForm1::now() const { return clock_.now(); }

link::LinkFactory TForm1::linkFactory(const Configuration& config) const
{
    const link::LinkDevices devices =
        services_.devices ? services_.devices(config) : link::LinkDevices{config.comPort(), ""};
    return link::linkFactory(devices, clock_);
}

void TForm1::errorBox(const QString& text)
{
    dialogs_->messageBox(this, text, support::MsgKind::Error, support::MsgButtons::Ok);
}

std::optional<std::string> TForm1::chooseFile(QFileDialog& dialog, const QString& filter,
                                              const std::optional<std::string>& proposed)
{
    dialog.setProperty("filter", filter);
    dialog.setNameFilter(qtNameFilter(filter));
    if (proposed) dialog.setProperty("fileName", fromPath(*proposed));
    const QString name = dialog.property("fileName").toString();
    const QFileInfo info(name);
    if (!name.isEmpty() && info.isAbsolute()) dialog.setDirectory(info.absolutePath());
    // An empty name must not leave the name of the dialog's last use in place.
    dialog.selectFile(name.isEmpty() ? QString() : info.fileName());
    const std::optional<QString> chosen = dialogs_->chooseFile(dialog);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    dialog.setProperty("fileName", *chosen);
    return toPath(*chosen);
}

bool TForm1::runOperation(const std::function<void()>& command)
{
    running_ = true;
    try {
        command();
        running_ = false;
    } catch (const std::exception& e) {
        running_ = false;
        // What an unhandled error does in a window: say it, and let the
        // window be used again, as its next activation would.
        errorBox(fromAnsi(e.what()));
        if (!closeAfterOperation_) FormActivate();
    } catch (...) {
        running_ = false;
        errorBox(QStringLiteral("An unknown error occured!"));
        if (!closeAfterOperation_) FormActivate();
    }
    const bool ended = !running_;
    if (closeAfterOperation_) {
        closeAfterOperation_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
    return ended;
}

void TForm1::fileCommand(QFileDialog& dialog, std::string_view filter, std::optional<std::string_view> proposedKey,
                         const std::function<void(const std::string&, Configuration&)>& operation)
{
    runOperation([&] {
        SetWindowState(WindowMode::Busy);
        Configuration config = Configuration::fromAppEnv();
        std::optional<std::string> proposed;
        if (proposedKey) proposed = config.lastFile(*proposedKey);
        if (const auto file = chooseFile(dialog, fromAnsi(filter), proposed)) {
            setStartTime(now());
            operation(*file, config);
        }
        EndOperation();
    });
}

void TForm1::btnBackupClick()
{
    const OperationFlags flags = GetOperationFlags();
    fileCommand(*SaveDialog1, FlashFilter, cfg::LastSavedFile, [&](const std::string& file, Configuration& config) {
        memImageData->setPlainText(fromPath(file));
        config.setLastFile(cfg::LastSavedFile, file);
        SaveSettings(&config);
        BackupOptions options;
        // The 3-pin line's 8-bit sums miss some damage that USB's own checks catch.
        options.verify = (flags & FlagCableSerial) != 0;
        if (FlashBackup(file, flags, linkFactory(config), options, clock_) != 1) return;
        ImageCheckOptions check;
        check.checkRepository = true;
        failureBox(checkResultMessage(checkImage(file, flags, check).result, file));
    });
}

void TForm1::btnRecoverClick()
{
    const OperationFlags flags = GetOperationFlags();
    fileCommand(*OpenDialog1, FlashFilter, cfg::LastRecoveredFile, [&](const std::string& file, Configuration& config) {
        config.setLastFile(cfg::LastRecoveredFile, file);
        SaveSettings(&config);
        const RecoveryResult result = FXOSRecovery(file, flags, linkFactory(config), {}, clock_);
        // The texts are ASCII around the file name, which is in the file system's spelling.
        if (result != RecoveryUploadFailed) failureBox(fromPath(recoveryResultMessage(result, file)));
    });
}

void TForm1::btnBackupRAMClick()
{
    const OperationFlags flags = GetOperationFlags();
    fileCommand(*SaveDialog1, RamFilter, std::nullopt, [&](const std::string& file, Configuration& config) {
        config.setLastFile(cfg::LastSavedFile, file);
        config.ini().WriteString(cfg::Program, "CABLE", std::to_string(cableIndex()));
        BackupOptions options;
        options.verify = (flags & FlagCableSerial) != 0;
        RamBackup(file, flags, linkFactory(config), options, clock_);
    });
}

void TForm1::btnUploadNRunClick()
{
    // The option boxes do not apply to a program's upload.
    OperationFlags flags = FlagUploadAndRun;
    if (cableIndex() == 0) flags |= FlagCableSerial;
    if (cableIndex() == 1) flags |= FlagCableUSB;
    fileCommand(*OpenDialog1, UploadFilter, cfg::LastUploadedFile, [&](const std::string& file, Configuration& config) {
        config.setLastFile(cfg::LastUploadedFile, file);
        config.ini().WriteString(cfg::Program, "CABLE", std::to_string(cableIndex()));
        const RecoveryResult result = FXOSRecovery(file, flags, linkFactory(config), {}, clock_);
        if (result == RecoveryUploadFailed) failureBox(fromPath(recoveryResultMessage(result, file)));
    });
}

void TForm1::failureBox(const QString& text)
{
    if (text.isEmpty()) return;
    errorBox(text);
    lblStatus->setText(QStringLiteral("Idle..."));
}

void TForm1::btnTestClick()
{
    // The developer's test has no end step: the window stays busy until it is
    // next activated.
    runOperation([this] {
        SetWindowState(WindowMode::Busy);
        DeveloperTest(clock_);
    });
}

void TForm1::btnCancelClick()
{
    support::AbortState = 1;
    lblStatus->setText(QStringLiteral("Cancelled!"));
    // Nothing runs (the Test command leaves the window busy): the end step
    // is what brings the window back.
    if (!running_) EndOperation();
}

void TForm1::EndOperation()
{
    const std::uint8_t reason = support::AbortState;
    if (reason != 0) {
        std::string text = reason == 1   ? "Manually cancelled!"
                           : reason == 2 ? "Automatically cancelled!"
                                         : "Unknown cancel reason!";
        support::LinkMessage(support::lmLogTimed, text);
        if (resetAdvised() == 1) text += "\r\nYou should reset your calculator!\r\nUse the RESTART- or P-button.";
        dialogs_->messageBox(this, fromAnsi(text), support::MsgKind::Warning, support::MsgButtons::Ok);
        support::AbortState = 0;
    }
    SetWindowState(WindowMode::Idle);
}

}  // namespace qm::app
