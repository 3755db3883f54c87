// The window's options: loading and saving them, the cable and port choice,
// the retry and contrast fields, and the storage-memory labels.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/ansi_text.h"
#include "app/dialog_filters.h"
#include "app/form1.h"
#include "support/appenv.h"
#include "support/numbers.h"
#include "support/text.h"

namespace qm::app {

namespace {

using support::Configuration;
namespace cfg = support::cfg;


// Finds an option check box by its object name, read as Latin-1. Callers use the result directly,
// so every entry of cfg::OptionBoxes must name a check box of the window.
QCheckBox* optionBox(TForm1& form, std::string_view name)
{
    return form.findChild<QCheckBox*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace

bool TForm1::developerMode() const { return support::ReadSetting("DEVELOP") == "8092"; }

// checkedId is -1 when no button is checked, which is what setCableIndex leaves for an unknown
// index. The callers test for 0 and 1, so -1 matches neither cable.
int TForm1::cableIndex() const { return cableButtons->checkedId(); }

void TForm1::setCableIndex(int index)
{
    if (QAbstractButton* b = cableButtons->button(index)) {
        b->setChecked(true);
        return;
    }
    // An index the group does not have chooses neither cable.
    cableButtons->setExclusive(false);
    for (QAbstractButton* b : cableButtons->buttons()) b->setChecked(false);
    cableButtons->setExclusive(true);
}

void TForm1::LoadSettings()
{
    const bool developer = developerMode();
    const std::string defaultName = developer ? "/bats" : "";
    Configuration config = Configuration::fromAppEnv();
    support::IniFile& ini = config.ini();

    edLCDcontrast->setText(fromAnsi(config.lcdContrastText()));
    edReconnectDelay->setText(fromAnsi(config.reconnectDelayText()));
    edUSBRetryCount->setText(fromAnsi(config.usbRetryText()));
    // With no stored CABLE key, index 1 is chosen.
    setCableIndex(ini.ReadInteger(cfg::Program, "CABLE", 1));
    for (std::string_view box : cfg::OptionBoxes) optionBox(*this, box)->setChecked(config.option(box));

    // A missing key proposes the developer default in developer mode and an empty name otherwise.
    const auto proposed = [&](std::string_view key) {
        return fromPath(ini.ReadString(cfg::Program, key, defaultName));
    };
    for (QFileDialog* dialog : {OpenDialog1, SaveDialog1}) {
        dialog->setProperty("filter", fromAnsi(FlashFilter));
        dialog->setNameFilter(qtNameFilter(fromAnsi(FlashFilter)));
    }
    // chooseFile reads this "fileName" property as the name to propose when a command gives none.
    OpenDialog1->setProperty("fileName", proposed(cfg::LastRecoveredFile));
    SaveDialog1->setProperty("fileName", proposed(cfg::LastSavedFile));
}

QString TForm1::lcdContrastText() const { return edLCDcontrast->displayText(); }

// Blank text counts as valid and turns the adjustment off. Text that is not an integer becomes -1
// and fails. Only 32 to 240 inclusive pass, so "31" or "abc" brings the warning and clears the
// field, while "240" passes.
bool TForm1::validateLcdContrast()
{
    const std::string text = toAnsi(lcdContrastText());
    if (support::IsBlank(text)) return true;
    const int value = support::strToIntDef(text, -1);
    if (value >= 32 && value <= 240) return true;
    dialogs_->messageBox(this, QStringLiteral("Invalid LCD contrast setting. LCD contrast adjustment disabled."),
                         support::MsgKind::Warning, support::MsgButtons::Ok);
    edLCDcontrast->clear();
    return false;
}

void TForm1::edLCDcontrastExit() { validateLcdContrast(); }

void TForm1::SaveSettings(Configuration* given)
{
    // Runs first, so an out-of-range contrast is cleared before it is read and then stored as
    // blank.
    validateLcdContrast();
    // A configuration is made only when the caller gives none; otherwise the writes go into the
    // caller's configuration.
    std::optional<Configuration> own;
    if (!given) own.emplace(Configuration::fromAppEnv());
    Configuration& config = given ? *given : *own;
    support::IniFile& ini = config.ini();

    ini.WriteString(cfg::Program, "CABLE", std::to_string(cableIndex()));
    const std::string contrast = toAnsi(lcdContrastText());
    config.setLcdContrastText(support::IsBlank(contrast) ? std::string() : contrast);
    config.setReconnectDelayText(toAnsi(edReconnectDelay->text()));
    // WindowGeometry takes the top before the left.
    config.setWindow(support::WindowGeometry{width(), height(), pos().y(), pos().x()});
    for (std::string_view box : cfg::OptionBoxes) config.setOption(box, optionBox(*this, box)->isChecked());
}

void TForm1::cbxCOMListChange(int index)
{
    // A negative index means no item is current, and the stored port is then kept.
    if (index < 0) return;
    Configuration::fromAppEnv().setComPort(toAnsi(cbxCOMList->itemText(index)));
}

void TForm1::rgrpCableClick()
{
    // With no serial port listed, the USB cable is forced before the controls are shown.
    if (cbxCOMList->count() == 0) setCableIndex(1);
    switch (cableIndex()) {
    case 0:
        cbxCOMList->setVisible(true);
        lblUSBRetryCount->setVisible(false);
        edUSBRetryCount->setVisible(false);
        break;
    case 1:
        cbxCOMList->setVisible(false);
        // The retry controls show only with tag 0; setTag keeps them at 1 outside developer mode,
        // so they stay hidden there.
        lblUSBRetryCount->setVisible(tagOf(lblUSBRetryCount) == 0);
        edUSBRetryCount->setVisible(tagOf(edUSBRetryCount) == 0);
        break;
    default: break;
    }
}

void TForm1::edUSBRetryCountChange()
{
    // Text that is not a number is stored as "3".
    Configuration::fromAppEnv().setUsbRetry(std::to_string(support::strToIntDef(toAnsi(edUSBRetryCount->text()), 3)));
}

void TForm1::chkIncludeStorageMemoryClick()
{
    lblSMEMafterOpClick();
    lblFILEafterOpClick();
}

void TForm1::chkDeleteStorageMemoryClick()
{
    lblSMEMafterOpClick();
    lblFILEafterOpClick();
}

void TForm1::lblSMEMafterOpClick()
{
    const bool include = chkIncludeStorageMemory->isChecked();
    const bool remove = chkDeleteStorageMemory->isChecked();
    // Include and delete give 0x11, include alone gives 0x10, delete alone gives 0x00 and neither
    // gives 0x01. Only the last keeps the recovery limit at 270000.
    const int code = include ? (remove ? 0x11 : 0x10) : (remove ? 0x00 : 0x01);
    edRecoveryLimit->setText(code == 0x01 ? QStringLiteral("270000") : QStringLiteral("400000"));
    lblSMEMafterOp->setText(fromAnsi(Configuration::fromAppEnv().recoveryLabel(code)));
}

void TForm1::lblFILEafterOpClick()
{
    const bool include = chkIncludeStorageMemory->isChecked();
    // The backup limit is 400000 with storage memory included and 270000 without; the label's code
    // is 0x1F or 0x0F to match.
    edBackupLimit->setText(include ? QStringLiteral("400000") : QStringLiteral("270000"));
    lblFILEafterOp->setText(fromAnsi(Configuration::fromAppEnv().backupLabel(include ? 0x1F : 0x0F)));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edLCDcontrast && event->type() == QEvent::FocusOut)
        // After the focus has moved, so that the warning does not fight the click that moved it.
        QMetaObject::invokeMethod(this, [this] { edLCDcontrastExit(); }, Qt::QueuedConnection);
    // The labels act as buttons only while the window is enabled.
    if (event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        if (watched == lblSMEMafterOp) lblSMEMafterOpClick();
        if (watched == lblFILEafterOp) lblFILEafterOpClick();
    }
    // Every event is passed on, so the filter never consumes one.
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace qm::app
