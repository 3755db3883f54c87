// The window's states and which controls they enable, and the developer mode
// that reveals the hidden controls.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "app/form1.h"

namespace qm::app {

namespace {

// Only the Base role, the background behind a field's text, changes: white when enabled, otherwise
// the palette's own Button colour. The copy starts from the field's current palette, so its other
// roles stay as they were.
void paintField(QWidget* field, bool enabled)
{
    QPalette p = field->palette();
    p.setColor(QPalette::Base, enabled ? QColor(Qt::white) : p.color(QPalette::Button));
    field->setPalette(p);
}

}  // namespace

// Bugfix and Build call this with true and Busy with false, so each of those states decides on its
// own whether the calculator and image panes show.
void TForm1::spanDiagnostics(bool span)
{
    // Without the calculator column the grid gives its width to the diagnostics.
    memCalcData->setVisible(!span);
    lblCalcData->setVisible(!span);
    memImageData->setVisible(!span);
    Label2->setVisible(!span);
    // An empty column keeps the width its stretch asks for.
    if (auto* grid = qobject_cast<QGridLayout*>(textArea_->layout())) grid->setColumnStretch(1, span ? 0 : 225);
}

void TForm1::clearDiagnostics()
{
    // Through the sink, so that its count of lines starts again too.
    HandleLinkMessage(support::lmLogClear, support::LinkValue(std::int64_t{0}));
}

// Busy, Bugfix and Build reset support::AbortState to 0 before they disable the controls, and Idle
// leaves it alone. Every branch ends by reapplying developer visibility, so the hidden controls
// stay hidden whichever state came before.
void TForm1::SetWindowState(WindowMode mode)
{
    switch (mode) {
    case WindowMode::Busy:
        support::AbortState = 0;
        lblStatus->setText(QStringLiteral("Busy..."));
        spanDiagnostics(false);
        clearDiagnostics();
        memCalcData->clear();
        memImageData->clear();
        enableControls(false);
        break;
    case WindowMode::Idle:
        // Pending diagnostics are flushed before the controls come back, and the panes are not
        // cleared, so the last run's output stays readable.
        flushDiagnostics();
        lblStatus->setText(QStringLiteral("Idle..."));
        enableControls(true);
        break;
    // Build first takes the whole Bugfix path, then replaces the "Bugfix..." status text and also
    // clears the diagnostics; Bugfix keeps what is already shown.
    case WindowMode::Bugfix:
    case WindowMode::Build:
        support::AbortState = 0;
        lblStatus->setText(QStringLiteral("Bugfix..."));
        spanDiagnostics(true);
        enableControls(false);
        if (mode == WindowMode::Build) {
            lblStatus->setText(QStringLiteral("Build project..."));
            clearDiagnostics();
        }
        break;
    }
    applyDeveloperVisibility();
}

void TForm1::applyDeveloperVisibility()
{
    // In developer mode only the four option checkboxes are shown, and every other control keeps
    // its visibility. Otherwise the status bar and the listed buttons and checkboxes are hidden,
    // and the USB retry label and field are also tagged with 1.
    if (developerMode()) {
        for (QCheckBox* c : {cbxIgnoreID, cbxIgnoreChk, cbxImmediateBuild, cbxInvalidateOS}) c->setVisible(true);
        return;
    }
    StatusBar1->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{btnUploadNRun, btnTest, BuildProject, cbxInvalidateOS,
                                                      cbxIgnoreChk, cbxIgnoreID, cbxImmediateBuild, btnBugFix})
        w->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lblUSBRetryCount, edUSBRetryCount}) {
        setTag(w, 1);
        w->setVisible(false);
    }
}

// Cancel always takes the opposite of enable, so it works only while the other buttons are off.
// The backup and recovery limit fields are disabled and greyed whatever enable is.
void TForm1::enableControls(bool enable)
{
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // Only the window's own buttons, not those inside its dialogs.
        if (b->window() == this) b->setEnabled(enable);
    }
    btnCancel->setEnabled(!enable);
    for (QWidget* field : std::initializer_list<QWidget*>{edLCDcontrast, edReconnectDelay, edUSBRetryCount, cbxCOMList}) {
        field->setEnabled(enable);
        paintField(field, enable);
    }
    for (QLineEdit* limit : {edBackupLimit, edRecoveryLimit}) {
        limit->setEnabled(false);
        paintField(limit, false);
    }
    for (QCheckBox* c : {cbxImmediateBuild, cbxIgnoreID, cbxIgnoreChk, cbxInvalidateOS, chkIncludeStorageMemory,
                         chkDeleteStorageMemory, cbxLogging, cbxRecoverMainMemory})
        c->setEnabled(enable);
    // An empty COM port list keeps the cable group disabled even when idle.
    rgrpCable->setEnabled(enable && cbxCOMList->count() > 0);
    // The progress bars and address fields are reset on every call, whether it enables or disables
    // the controls.
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    edCurrentFlashAddress->clear();
    edCurrentRAMAddress->clear();
}

// A cable index of 1 sets only the USB flag, 0 sets only the serial flag, and any other index sets
// neither. For example, USB with Logging checked gives FlagCableUSB | FlagLogging.
maintenance::OperationFlags TForm1::GetOperationFlags() const
{
    using namespace maintenance;
    OperationFlags flags = 0;
    if (cableIndex() == 1) flags |= FlagCableUSB;
    if (cableIndex() == 0) flags |= FlagCableSerial;
    if (cbxIgnoreID->isChecked()) flags |= FlagIgnoreID;
    if (cbxIgnoreChk->isChecked()) flags |= FlagIgnoreChecksum;
    if (cbxRecoverMainMemory->isChecked()) flags |= FlagRecoverBackupArea;
    if (chkIncludeStorageMemory->isChecked()) flags |= FlagIncludeSMEM;
    if (chkDeleteStorageMemory->isChecked()) flags |= FlagDeleteSMEM;
    if (cbxLogging->isChecked()) flags |= FlagLogging;
    return flags;
}

}  // namespace qm::app
