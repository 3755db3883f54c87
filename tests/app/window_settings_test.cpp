// The window from start to idle: defaults, the configuration file, the cable
// and port choice, developer mode, the states and the option fields.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>

#include <filesystem>

#include "app/app_fixture.h"
#include "kit/pty.h"
#include "kit/scoped_env.h"

namespace qm::testkit {
namespace {

using app::WindowMode;
namespace cfg = support::cfg;

// Each test writes its settings before open(), because the window reads them while it opens.
class WindowSettings : public AppTest {};

TEST_F(WindowSettings, FirstStartWithoutConfigurationUsesTheDefaults)
{
    // Unset explicitly so the defaults are checked outside developer mode, whatever the test
    // environment holds.
    ScopedEnv develop("DEVELOP", nullptr);
    app::TForm1& f = open();

    // Button 1 is USB and button 0 is the 3-pin cable, as the later tests click them.
    EXPECT_EQ(f.cableButtons->checkedId(), 1);
    EXPECT_EQ(f.edReconnectDelay->text(), "2500");
    EXPECT_EQ(f.edUSBRetryCount->text(), "3");
    EXPECT_TRUE(f.edLCDcontrast->displayText().trimmed().isEmpty());
    for (QCheckBox* box : f.findChildren<QCheckBox*>()) EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(f.size(), QSize(839, 482));
    EXPECT_EQ(f.pos(), QPoint(114, 224));
    EXPECT_TRUE(f.windowTitle().startsWith("Quillmark 2.0.3.26 Linux")) << f.windowTitle().toStdString();
    EXPECT_EQ(f.lblStatus->text(), "Idle...");
    // Opening makes this form the shared status window.
    EXPECT_EQ(support::StatusWindow, &f);
    // No serial port: USB only, and the choice cannot be changed.
    EXPECT_TRUE(f.cbxCOMList->isHidden());
    EXPECT_FALSE(f.rgrpCable->isEnabled());
    // The dialogs propose nothing outside developer mode.
    EXPECT_EQ(f.SaveDialog1->property("fileName").toString(), "");
    EXPECT_EQ(f.SaveDialog1->property("filter").toString(), "Flash-image|*.fls;*.G1S;*.bin");
    EXPECT_EQ(f.OpenDialog1->defaultSuffix(), "fls");
    // The storage-memory labels came with their defaults, which are now in the file.
    EXPECT_EQ(f.lblSMEMafterOp->text(), "Recovery size 0x270000; SMEM untouched");
    EXPECT_EQ(f.lblFILEafterOp->text(), "Backup filesize: 0x270000; SMEM not included");
    // Reading MSGR11 from the file shows the label defaults were written to the configuration at
    // start.
    EXPECT_EQ(setting(cfg::Program, "MSGR11"),
              "if Filesize=0x400000 => SMEM recovered; if Filesize=0x270000 => SMEM deleted");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowSettings, OptionsComeFromTheFileAndGoBackOnClose)
{
    configure(cfg::Program, "CABLE", "0");
    configure(cfg::Program, "AUTOCOMPORTDETECTION", "0");
    configure(cfg::Program, "COMPORT", "/dev/ttyQM9");
    configure(cfg::Program, "cbxLogging", "1");
    // A value of 7 loads as checked and is saved back as 1 on close.
    configure(cfg::Program, "chkIncludeStorageMemory", "7");
    configure(cfg::Program, "LastSavedFile", "/data/old.fls");
    configure(cfg::LcdContrast, cfg::AnyMachine, "050");
    // The delay is checked neither on load nor on save: abc comes back as abc.
    configure(cfg::ReconnectDelay, cfg::AnyMachine, "abc");
    configure(cfg::UsbStart, "RETRY", "5");
    configure(cfg::Window, "WIDTH", "900");
    configure(cfg::Window, "HEIGHT", "600");
    configure(cfg::Window, "LEFT", "10");
    configure(cfg::Window, "TOP", "20");
    app::TForm1& f = open();

    // Without detection the list holds exactly the configured port, usable or not.
    ASSERT_EQ(f.cbxCOMList->count(), 1);
    EXPECT_EQ(f.cbxCOMList->currentText(), "/dev/ttyQM9");
    EXPECT_TRUE(f.rgrpCable->isEnabled());
    EXPECT_EQ(f.cableButtons->checkedId(), 0);
    EXPECT_FALSE(f.cbxCOMList->isHidden());
    EXPECT_TRUE(f.cbxLogging->isChecked());
    EXPECT_TRUE(f.chkIncludeStorageMemory->isChecked());
    // Not configured, so it starts unchecked; the click below makes it save as 1.
    EXPECT_FALSE(f.cbxRecoverMainMemory->isChecked());
    EXPECT_EQ(f.edLCDcontrast->displayText(), "050");
    EXPECT_EQ(f.edReconnectDelay->text(), "abc");
    EXPECT_EQ(f.edUSBRetryCount->text(), "5");
    EXPECT_EQ(f.SaveDialog1->property("fileName").toString(), "/data/old.fls");
    EXPECT_EQ(f.size(), QSize(900, 600));
    EXPECT_EQ(f.pos(), QPoint(10, 20));
    // Loading the fields is not typing into them: the stored retry count stays.
    EXPECT_EQ(setting(cfg::UsbStart, "RETRY"), "5");

    f.cableButtons->button(1)->click();
    f.cbxRecoverMainMemory->click();
    f.resize(950, 610);
    // Quit hides the window and writes the options, the cable choice and the new size back to the
    // file.
    QTest::mouseClick(f.btnQuit, Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());

    EXPECT_EQ(setting(cfg::Program, "CABLE"), "1");
    EXPECT_EQ(setting(cfg::Program, "cbxRecoverMainMemory"), "1");
    EXPECT_EQ(setting(cfg::Program, "chkIncludeStorageMemory"), "1");
    EXPECT_EQ(setting(cfg::Program, "cbxInvalidateOS"), "0");
    EXPECT_EQ(setting(cfg::LcdContrast, cfg::AnyMachine), "050");
    EXPECT_EQ(setting(cfg::ReconnectDelay, cfg::AnyMachine), "abc");  // saved as typed
    EXPECT_EQ(setting(cfg::Window, "WIDTH"), "950");
    EXPECT_EQ(setting(cfg::Window, "HEIGHT"), "610");
    // Only the size changed, so the position is saved as it was loaded.
    EXPECT_EQ(setting(cfg::Window, "LEFT"), "10");
    EXPECT_EQ(setting(cfg::Window, "TOP"), "20");
}

TEST_F(WindowSettings, WithoutDetectionOnlyTheConfiguredPortIsListedAndNothingIsProbed)
{
    // A real pseudo-terminal linked into the ports folder; with detection off it must not appear
    // in the list.
    Pty present;
    std::filesystem::create_directories(dir.file("ports"));
    std::filesystem::create_symlink(present.path(), dir.file("ports/ttyA1"));
    configure(cfg::Program, "AUTOCOMPORTDETECTION", "0");
    app::TForm1& f = open();
    ASSERT_EQ(f.cbxCOMList->count(), 1);
    // With no COMPORT configured, the one entry is COM1.
    EXPECT_EQ(f.cbxCOMList->itemText(0), "COM1");
    EXPECT_EQ(f.cbxCOMList->currentIndex(), 0);
    EXPECT_TRUE(f.rgrpCable->isEnabled());
}

TEST_F(WindowSettings, ActivationReplacesUnsavedChangesWithTheStoredOptions)
{
    app::TForm1& f = open();
    f.cbxLogging->click();
    ASSERT_TRUE(f.cbxLogging->isChecked());
    // Activation reloads the options from the file, so the unsaved click is undone.
    f.FormActivate();
    EXPECT_FALSE(f.cbxLogging->isChecked());
}

TEST_F(WindowSettings, DetectedPortsFillTheListAndTheChosenOneIsStored)
{
    Pty first, second;
    std::filesystem::create_directories(dir.file("ports"));
    std::filesystem::create_symlink(first.path(), dir.file("ports/ttyA1"));
    std::filesystem::create_symlink(second.path(), dir.file("ports/ttyA2"));
    // The upper-case spelling still matches the second link, which selects index 1. The setting
    // keeps the configured spelling rather than the listed one.
    configure(cfg::Program, "COMPORT", dir.file("PORTS/TTYA2"));  // compared without regard to case
    app::TForm1& f = open();

    ASSERT_EQ(f.cbxCOMList->count(), 2);
    EXPECT_EQ(f.cbxCOMList->currentIndex(), 1);
    EXPECT_EQ(setting(cfg::Program, "COMPORT"), dir.file("PORTS/TTYA2"));

    // 3Pin shows the list and hides the retry count; USB the other way round.
    f.cableButtons->button(0)->click();
    EXPECT_FALSE(f.cbxCOMList->isHidden());
    EXPECT_TRUE(f.edUSBRetryCount->isHidden());
    f.cbxCOMList->setFocus();
    // Key Up moves to the first port, and the choice is stored at once in the listed spelling.
    QTest::keyClick(f.cbxCOMList, Qt::Key_Up);
    EXPECT_EQ(setting(cfg::Program, "COMPORT"), dir.file("ports/ttyA1"));
}

// A value for DEVELOP, with nullptr meaning unset, and whether it should turn developer mode on.
struct DevelopCase {
    const char* value;
    bool developer;
};

TEST_F(WindowSettings, DeveloperModeShowsTheHiddenControlsOnlyForTheExactValue)
{
    // Only the exact string counts: neither a trailing space nor a decimal form of the same number
    // enables developer mode.
    for (const DevelopCase c : {DevelopCase{"8092", true}, DevelopCase{"8092 ", false},
                                DevelopCase{"8092.0", false}, DevelopCase{nullptr, false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv develop("DEVELOP", c.value);
        app::TForm1& f = open();
        for (QWidget* w : std::initializer_list<QWidget*>{f.cbxIgnoreID, f.cbxIgnoreChk, f.cbxImmediateBuild,
                                                          f.cbxInvalidateOS, f.btnUploadNRun, f.btnTest,
                                                          f.BuildProject, f.btnBugFix, f.StatusBar1})
            EXPECT_EQ(!w->isHidden(), c.developer) << w->objectName().toStdString();
        for (QWidget* w : std::initializer_list<QWidget*>{f.btnBackup, f.btnRecover, f.btnBackupRAM, f.btnQuit,
                                                          f.btnCancel})
            EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
        // Outside developer mode the retry count stays hidden even on USB (its tag says so).
        EXPECT_EQ(!f.edUSBRetryCount->isHidden(), c.developer);
        // Tag 1 is what keeps the retry count hidden outside developer mode even on USB.
        EXPECT_EQ(app::tagOf(f.edUSBRetryCount), c.developer ? 0 : 1);
        // Only in developer mode does the save dialog propose a file name.
        EXPECT_EQ(f.SaveDialog1->property("fileName").toString(), c.developer ? "/bats" : "");
        EXPECT_TRUE(f.btnClearSMEM->isHidden());
    }
}

TEST_F(WindowSettings, DeveloperModeIsReadAgainAtTheNextStateChange)
{
    ScopedEnv develop("DEVELOP", "8092");
    app::TForm1& f = open();
    ASSERT_FALSE(f.cbxIgnoreID->isHidden());
    // The variable is removed directly; the state change below reads it again and hides the
    // developer controls.
    unsetenv("DEVELOP");
    f.SetWindowState(WindowMode::Busy);
    EXPECT_TRUE(f.cbxIgnoreID->isHidden());
    EXPECT_TRUE(f.btnTest->isHidden());
}

TEST_F(WindowSettings, EachStateEnablesItsControls)
{
    ScopedEnv develop("DEVELOP", "8092");
    // Detection off gives a fixed one-entry port list, independent of the ports on the machine
    // running the test.
    configure(cfg::Program, "AUTOCOMPORTDETECTION", "0");
    app::TForm1& f = open();
    const auto buttons = f.findChildren<QPushButton*>();

    f.memImageData->setPlainText("old");
    f.SetWindowState(WindowMode::Busy);
    EXPECT_EQ(f.lblStatus->text(), "Busy...");
    for (QPushButton* b : buttons)
        if (b->window() == &f) {
            EXPECT_EQ(b->isEnabled(), b == f.btnCancel) << b->objectName().toStdString();
        }
    for (QWidget* w : std::initializer_list<QWidget*>{f.edLCDcontrast, f.edReconnectDelay, f.edUSBRetryCount,
                                                      f.cbxCOMList, f.rgrpCable, f.cbxLogging,
                                                      f.chkIncludeStorageMemory, f.cbxIgnoreID})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Entering Busy clears the image text.
    EXPECT_TRUE(f.memImageData->toPlainText().isEmpty());
    EXPECT_FALSE(f.memCalcData->isHidden());
    // The width of the diagnostics while the calculator column is shown, used as the baseline for
    // the Bugfix layout.
    const int busyWidth = f.memDiagnostic->width();

    f.SetWindowState(WindowMode::Idle);
    EXPECT_EQ(f.lblStatus->text(), "Idle...");
    for (QPushButton* b : buttons)
        if (b->window() == &f) {
            EXPECT_EQ(b->isEnabled(), b != f.btnCancel) << b->objectName().toStdString();
        }
    for (QWidget* w : std::initializer_list<QWidget*>{f.edLCDcontrast, f.cbxCOMList, f.rgrpCable, f.cbxIgnoreID})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // The backup limit field stays disabled even when the window is idle.
    EXPECT_FALSE(f.edBackupLimit->isEnabled());
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_TRUE(f.edCurrentFlashAddress->text().isEmpty());

    // Bugfix: the diagnostics take the calculator column too and keep their text.
    f.memDiagnostic->setPlainText("kept");
    f.SetWindowState(WindowMode::Bugfix);
    // Lets the layout apply the new widths before the diagnostics are measured.
    QApplication::processEvents();
    EXPECT_EQ(f.lblStatus->text(), "Bugfix...");
    EXPECT_TRUE(f.memCalcData->isHidden());
    EXPECT_TRUE(f.memImageData->isHidden());
    EXPECT_GT(f.memDiagnostic->width(), busyWidth);
    EXPECT_EQ(f.memDiagnostic->toPlainText(), "kept");
    EXPECT_TRUE(f.btnCancel->isEnabled());
    EXPECT_FALSE(f.btnBackup->isEnabled());

    f.SetWindowState(WindowMode::Build);
    EXPECT_EQ(f.lblStatus->text(), "Build project...");
    // Unlike Bugfix, Build clears the diagnostics.
    EXPECT_TRUE(f.memDiagnostic->toPlainText().isEmpty());

    // Idle keeps the bugfix arrangement; the next Busy restores the columns.
    f.SetWindowState(WindowMode::Idle);
    EXPECT_TRUE(f.memCalcData->isHidden());
    f.SetWindowState(WindowMode::Busy);
    EXPECT_FALSE(f.memCalcData->isHidden());
}

// One combination of the two storage-memory checkboxes, the settings keys whose texts the labels
// must show, and the limits expected for it.
struct LabelCase {
    bool include, remove;
    const char* recoveryKey;
    const char* recoveryLimit;
    const char* backupKey;
    const char* backupLimit;
};

TEST_F(WindowSettings, StorageMemoryOptionsChooseLabelsAndLimits)
{
    app::TForm1& f = open();
    // The backup label depends only on including storage memory (MSGB1F with limit 400000, or
    // MSGB0F with 270000). The recovery key depends on both boxes, and its limit is 270000 only
    // when both are off. For example, include on and delete off gives MSGR10 with 400000.
    for (const LabelCase c : {LabelCase{true, true, "MSGR11", "400000", "MSGB1F", "400000"},
                              LabelCase{true, false, "MSGR10", "400000", "MSGB1F", "400000"},
                              LabelCase{false, true, "MSGR00", "400000", "MSGB0F", "270000"},
                              LabelCase{false, false, "MSGR01", "270000", "MSGB0F", "270000"}}) {
        SCOPED_TRACE(c.recoveryKey);
        // Clicks only when the state differs, so each row reaches its combination from whatever
        // the row before left.
        if (f.chkIncludeStorageMemory->isChecked() != c.include) f.chkIncludeStorageMemory->click();
        if (f.chkDeleteStorageMemory->isChecked() != c.remove) f.chkDeleteStorageMemory->click();
        // The label is compared with the text stored in the file, not with a fixed string.
        EXPECT_EQ(f.lblSMEMafterOp->text().toStdString(), setting(cfg::Program, c.recoveryKey));
        EXPECT_EQ(f.edRecoveryLimit->text(), c.recoveryLimit);
        EXPECT_EQ(f.lblFILEafterOp->text().toStdString(), setting(cfg::Program, c.backupKey));
        EXPECT_EQ(f.edBackupLimit->text(), c.backupLimit);
    }

    // Texts edited in the file show at the next click on the label.
    configure(cfg::Program, "MSGR01", "my own text");
    // The click rereads the label's text from the file, so an edit made after opening shows up.
    QTest::mouseClick(f.lblSMEMafterOp, Qt::LeftButton);
    EXPECT_EQ(f.lblSMEMafterOp->text(), "my own text");
}

TEST_F(WindowSettings, ALabelGroupWithItsFirstKeySetIsNotFilledIn)
{
    // With the group's first key already present, the defaults are not written: the label stays
    // empty and MSGR10 is absent.
    configure(cfg::Program, "MSGR00", "deleted");
    app::TForm1& f = open();
    f.chkIncludeStorageMemory->click();
    EXPECT_EQ(f.lblSMEMafterOp->text(), "");
    // The third argument is what setting returns for a missing key.
    EXPECT_EQ(setting(cfg::Program, "MSGR10", "(missing)"), "(missing)");
}

struct ContrastCase {
    const char* typed;
    bool accepted;
    const char* stored;
};

TEST_F(WindowSettings, TheContrastFieldTakesThreeDigitsFrom32To240)
{
    // Accepted means exactly three digits from 032 to 240. So 50 fails even though it is in range,
    // while an empty field is accepted and stores an empty value.
    for (const ContrastCase c : {ContrastCase{"031", false, ""}, ContrastCase{"032", true, "032"},
                                 ContrastCase{"240", true, "240"}, ContrastCase{"241", false, ""},
                                 ContrastCase{"050", true, "050"}, ContrastCase{"50", false, ""},
                                 ContrastCase{"", true, ""}}) {
        SCOPED_TRACE(c.typed);
        // Each round starts from a stored 100, so a rejected entry shows that it overwrites that
        // value with an empty one instead of keeping it.
        configure(cfg::LcdContrast, cfg::AnyMachine, "100");
        dialogs.boxes.clear();
        app::TForm1& f = open();
        f.edLCDcontrast->clear();
        f.edLCDcontrast->setFocus();
        // Typing from position 0 into the cleared field gives it exactly the typed characters.
        f.edLCDcontrast->setCursorPosition(0);
        QTest::keyClicks(f.edLCDcontrast, c.typed);
        // Saving is what checks the contrast. A rejection warns once, empties the field and stores
        // an empty string, which differs from the (missing) default.
        f.SaveSettings();
        if (c.accepted) {
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, "Invalid LCD contrast setting. LCD contrast adjustment disabled.");
            EXPECT_EQ(dialogs.boxes[0].kind, support::MsgKind::Warning);
            EXPECT_TRUE(f.edLCDcontrast->displayText().trimmed().isEmpty());
        }
        EXPECT_EQ(setting(cfg::LcdContrast, cfg::AnyMachine, "(missing)"), c.stored);
    }
}

TEST_F(WindowSettings, LeavingTheContrastFieldChecksIt)
{
    app::TForm1& f = open();
    f.activateWindow();
    f.edLCDcontrast->setFocus();
    f.edLCDcontrast->setCursorPosition(0);
    QTest::keyClicks(f.edLCDcontrast, "241");
    // A synthetic focus-out runs the same check as saving, without relying on the window holding
    // real focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.edLCDcontrast, &leave);
    // Lets any handling queued by the focus-out finish before the boxes are counted.
    QApplication::processEvents();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(f.edLCDcontrast->displayText().trimmed().isEmpty());
}

TEST_F(WindowSettings, TypingARetryCountStoresItAsANumber)
{
    ScopedEnv develop("DEVELOP", "8092");
    app::TForm1& f = open();
    f.edUSBRetryCount->clear();
    // Each keystroke stores the count at once: 7 is stored, and then 7x, which is not a number,
    // stores 3 instead.
    QTest::keyClicks(f.edUSBRetryCount, "7");
    EXPECT_EQ(setting(cfg::UsbStart, "RETRY"), "7");
    QTest::keyClicks(f.edUSBRetryCount, "x");
    EXPECT_EQ(setting(cfg::UsbStart, "RETRY"), "3");
    // The reconnect delay's field stores the retry count too, and its own value only on save.
    f.edUSBRetryCount->setText("4");
    QTest::keyClicks(f.edReconnectDelay, "9");
    EXPECT_EQ(setting(cfg::UsbStart, "RETRY"), "4");
    EXPECT_EQ(setting(cfg::ReconnectDelay, cfg::AnyMachine, "(missing)"), "(missing)");
}

}  // namespace
}  // namespace qm::testkit

namespace qm::testkit {
namespace {

// With a larger system font the layout grows the window: no control gets
// less room than it needs to show its text.
TEST_F(WindowSettings, ALargerFontGrowsTheWindowInsteadOfClippingControls)
{
    // Developer mode shows the hidden controls so they are measured too.
    ScopedEnv develop("DEVELOP", "8092");
    // Kept to restore at the end; the test uses only EXPECT, so nothing returns early before the
    // restore.
    const QFont original = QApplication::font();
    QFont large = original;
    large.setPointSizeF(original.pointSizeF() * 1.8);
    QApplication::setFont(large);
    app::TForm1& f = open();
    QApplication::processEvents();
    for (QWidget* w : f.findChildren<QWidget*>()) {
        // Hidden widgets and those in other top-level windows are skipped.
        if (!w->isVisible() || w->window() != &f) continue;
        // Only buttons, checkboxes and labels are checked, comparing their size with the minimum
        // size hint for their content.
        if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QLabel*>(w)) continue;
        const QSize needed = w->minimumSizeHint();
        EXPECT_GE(w->width(), needed.width()) << w->objectName().toStdString();
        EXPECT_GE(w->height(), needed.height()) << w->objectName().toStdString();
    }
    // 839 is the default width checked in the first-start test.
    EXPECT_GT(f.width(), 839);
    QApplication::setFont(original);
}

}  // namespace
}  // namespace qm::testkit
