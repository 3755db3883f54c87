// The window's commands end to end: the buttons clicked, the dialogs
// answered from a script, the operations run against the virtual calculator
// on the USB cable, and what the window and the configuration file show after.

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "app/app_fixture.h"
#include "kit/scoped_env.h"
#include "maintenance/image_builder.h"
#include "sim/usb_simulator.h"

namespace qm::testkit {
namespace {

namespace cfg = support::cfg;
using support::MsgKind;

// An image the recovery accepts on the virtual calculator (OS 02.02 for the
// processor its loader reports, the boot code of its flash).
std::string osImage()
{
    // The recipe is fixed, so each call builds the same image; its size matches the flash span the
    // first backup test compares.
    maintenance::ImageRecipe recipe;
    recipe.osVersion = "02.02.0000";
    recipe.biosRow = 6;
    recipe.size = 0x270000;
    recipe.seed = 0x4242;
    return maintenance::buildImage(recipe);
}

// A program for Upload'n'Run: the 48-byte header names its load and start address.
std::string uploadFile(std::uint32_t start)
{
    // Every byte outside the two header fields written below is 0x5C.
    std::string program(0x300, '\x5C');
    // Bytes 32 to 43 become eight fixed bytes and then four zeros; the zeros at 40 to 43 are
    // filled next.
    program.replace(32, 12, std::string("\0\0\0\0\x88\x02\x40\x00", 8) + std::string(4, '\0'));
    // The start address goes in most significant byte first: 0x88024010 puts 0x88, 0x02, 0x40,
    // 0x10 at bytes 40 to 43.
    for (int i = 0; i < 4; ++i) program[static_cast<std::size_t>(40 + i)] = static_cast<char>(start >> (24 - 8 * i));
    return program;
}

class WindowCommands : public AppTest {
protected:
    // The window gets the real clock, so its waits and log times run on real time.
    support::Clock& clock = support::systemClock();

    sim::SimulatorOptions calculator() const
    {
        sim::SimulatorOptions o;
        // The simulator's USB files go into the test's temporary folder.
        o.usbFolder = dir.path().string();
        o.model = sim::CalculatorModel::withMemories();
        return o;
    }
    // The window, its links going to the given virtual calculator.
    app::TForm1& openOn(const sim::UsbSimulator& usb)
    {
        app::FormServices services;
        const std::string device = usb.devicePath();
        // Whatever the configuration holds, the links get an empty first entry and the simulator's
        // device path.
        services.devices = [device](const support::Configuration&) { return link::LinkDevices{"", device}; };
        services.clock = &clock;
        // open adds the scripted dialogs, since services.dialogs is left unset here.
        return open(std::move(services));
    }
    // One error box with this text, and the window ready again.
    void expectOnlyErrorBox(const std::string& text)
    {
        // ASSERT stops the check before boxes[0] is read when the count differs.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, text);
        EXPECT_EQ(dialogs.boxes[0].kind, MsgKind::Error);
        expectIdle();
    }
    void expectIdle()
    {
        // The idle state: status text back, Backup usable again, Cancel off and the abort flag
        // cleared.
        EXPECT_EQ(form().lblStatus->text(), "Idle...");
        EXPECT_TRUE(form().btnBackup->isEnabled());
        EXPECT_FALSE(form().btnCancel->isEnabled());
        EXPECT_EQ(support::AbortState.load(), 0);
    }
};

TEST_F(WindowCommands, BackupsWriteTheirFilesAndTheSaveDialogRemembersTheLastOne)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    app::TForm1& f = openOn(usb);
    const std::string flashFile = dir.file("mine.fls");
    // One answer only: the save dialog takes it, and a later dialog in this test finds the queue
    // empty.
    dialogs.files = {QString::fromStdString(flashFile)};

    // The click runs the whole backup before returning, so its results can be checked at once.
    QTest::mouseClick(f.btnBackup, Qt::LeftButton);

    // The file must hold exactly the first 0x270000 bytes of the simulated flash.
    EXPECT_EQ(readFile(flashFile), std::string(options.model.flash.begin(), options.model.flash.begin() + 0x270000));
    // gtest builds the message only on failure, so boxes[0] is read only when a box exists.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].objectName, "SaveDialog1");
    EXPECT_EQ(dialogs.fileDialogs[0].nameFilters, QStringList{"Flash-image (*.fls *.G1S *.bin)"});
    // Nothing has been saved yet in this fresh configuration, so no name is proposed.
    EXPECT_EQ(dialogs.fileDialogs[0].proposed, "");
    EXPECT_EQ(setting(cfg::Program, cfg::LastSavedFile), flashFile);
    EXPECT_EQ(setting(cfg::Program, "CABLE"), "1");  // SaveSettings ran
    EXPECT_FALSE(f.memCalcData->toPlainText().isEmpty()) << "the calculator's data";
    EXPECT_FALSE(f.memImageData->toPlainText().isEmpty()) << "the image check's data";
    // Log lines carry the time since the command started.
    const QString log = f.memDiagnostic->toPlainText();
    // Each line starts with hours, minutes, seconds and three millisecond digits, then a colon.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}:").match(log).hasMatch()) << log.left(200).toStdString();
    expectIdle();

    // The RAM backup takes the same key, with the RAM filter and the dialog's last name.
    const std::string ramFile = dir.file("x.RAM");
    dialogs.files = {QString::fromStdString(ramFile)};
    QTest::mouseClick(f.btnBackupRAM, Qt::LeftButton);
    // The RAM image is 0x80000 bytes long.
    EXPECT_EQ(readFile(ramFile).size(), 0x80000u);
    EXPECT_EQ(dialogs.fileDialogs[1].nameFilters, QStringList{"RAM-image (*.RAM)"});
    // The RAM dialog proposes the flash file just saved and keeps "fls" as its default suffix.
    EXPECT_EQ(dialogs.fileDialogs[1].proposed, QString::fromStdString(flashFile));
    EXPECT_EQ(dialogs.fileDialogs[1].defaultSuffix, "fls");
    EXPECT_EQ(setting(cfg::Program, cfg::LastSavedFile), ramFile);
    expectIdle();

    // The next flash backup proposes the RAM file; cancelling it does nothing.
    QTest::mouseClick(f.btnBackup, Qt::LeftButton);
    // The queue is empty now, so this dialog is cancelled; LastSavedFile keeps the RAM file and no
    // box appears.
    EXPECT_EQ(dialogs.fileDialogs[2].proposed, QString::fromStdString(ramFile));
    EXPECT_EQ(setting(cfg::Program, cfg::LastSavedFile), ramFile);
    EXPECT_TRUE(dialogs.boxes.empty());
    expectIdle();
}

TEST_F(WindowCommands, ABackupWhoseImageFailsTheCheckSaysWhy)
{
    auto options = calculator();
    // Flipping the lowest bit of one flash byte is enough for the image check to fail after the
    // file is written.
    options.model.flash[0x30000] ^= 0x01;  // inside the OS: its checksum no longer holds
    sim::UsbSimulator usb(options);
    app::TForm1& f = openOn(usb);
    dialogs.files = {QString::fromStdString(dir.file("bad.fls"))};

    QTest::mouseClick(f.btnBackup, Qt::LeftButton);

    expectOnlyErrorBox("Checksum of the written image NOT OK!");
}

TEST_F(WindowCommands, RecoverFlashRewritesTheCalculatorsFlash)
{
    auto options = calculator();
    // The calculator starts in its boot code; after the recovery it must report running the OS.
    options.model.running = sim::Running::BootCode;
    options.model.deviceInfo[sim::diOsCodeVersion] = "02.04.0201";
    sim::UsbSimulator usb(options);
    app::TForm1& f = openOn(usb);
    const std::string image = osImage();
    const std::string path = dir.write("image.bin", image);
    dialogs.files = {QString::fromStdString(path)};

    QTest::mouseClick(f.btnRecover, Qt::LeftButton);

    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].objectName, "OpenDialog1");
    EXPECT_EQ(dialogs.fileDialogs[0].nameFilters, QStringList{"Flash-image (*.fls *.G1S *.bin)"});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // Only this part of the confirmation text is checked; the box says more.
    EXPECT_NE(dialogs.boxes[0].text.find("Warning: Pressing OK starts flash erasure!"), std::string::npos);
    const sim::CalculatorModel after = usb.model();
    const std::string flash(after.flash.begin(), after.flash.end());
    // 0x240000 bytes from offset 0x10000 are compared, ending at 0x250000; bytes outside that span
    // are not checked.
    EXPECT_TRUE(flash.compare(0x10000, 0x240000, image, 0x10000, 0x240000) == 0) << "sectors 1 to 0x24";
    EXPECT_EQ(after.running, sim::Running::Os);
    EXPECT_EQ(setting(cfg::Program, cfg::LastRecoveredFile), path);
    expectIdle();
}

TEST_F(WindowCommands, RecoveryRefusalsShowTheirErrorBoxes)
{
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    std::string badChecksum = osImage();
    badChecksum[0x30000] ^= 0x01;
    // The path's bytes must come back in the box unchanged.
    const std::string missing = dir.file("gone \xC3\xA9t\xC3\xA9.bin");  // named as the file system spells it
    const struct {
        std::string file;
        std::string box;
    } cases[] = {
        {missing, "File\r\n  " + missing + "\r\ndoes not exist!\r\nRecovery is not possible!\r\n"},
        {dir.write("bad.bin", badChecksum), "Checksum of the selected image NOT OK!\r\nRecovery is not possible!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared per case, so back() is this case's box.
        dialogs.boxes.clear();
        dialogs.files = {QString::fromStdString(c.file)};
        QTest::mouseClick(f.btnRecover, Qt::LeftButton);
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.boxes.back().text, c.box);
        EXPECT_EQ(dialogs.boxes.back().kind, MsgKind::Error);
        expectIdle();
    }
    // Neither refusal erased a sector, so both stop before the erasure.
    EXPECT_TRUE(usb.model().sectorErases.empty());
}

TEST_F(WindowCommands, UploadAndRunSendsOnlyTheUploadAndCableFlags)
{
    ScopedEnv develop("DEVELOP", "8092");
    auto options = calculator();
    options.model.running = sim::Running::Os;
    sim::UsbSimulator usb(options);
    app::TForm1& f = openOn(usb);
    // Options that would change an operation: none of them may reach this one.
    f.cbxLogging->click();
    f.chkIncludeStorageMemory->click();
    const std::string program = uploadFile(0x88024010);
    const std::string path = dir.write("program.bin", program);
    dialogs.files = {QString::fromStdString(path)};

    QTest::mouseClick(f.btnUploadNRun, Qt::LeftButton);

    EXPECT_EQ(dialogs.fileDialogs[0].nameFilters, QStringList{"SHX-binary (*.BIN *.SH3 *.SH4)"});
    const sim::CalculatorModel after = usb.model();
    EXPECT_EQ(std::string(after.uploadedProgram.begin(), after.uploadedProgram.end()), program);
    // The simulator saw the start address written at bytes 40 to 43 of the header.
    EXPECT_EQ(after.uploadStartAddress, 0x88024010u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("quillmark.LOG"))) << "the Logging box is not in the flags";
    EXPECT_EQ(setting(cfg::Program, cfg::LastUploadedFile), path);
    EXPECT_TRUE(dialogs.boxes.empty());
    expectIdle();

}

TEST_F(WindowCommands, AnUploadFileThatCannotBeSentIsNamed)
{
    ScopedEnv develop("DEVELOP", "8092");
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    // Written after the window opened, so the command reads the configuration when it runs, as the
    // proposed name below shows.
    configure(cfg::Program, cfg::LastUploadedFile, "/old/program.BIN");
    const std::string missing = dir.file("gone.BIN");
    dialogs.files = {QString::fromStdString(missing)};

    QTest::mouseClick(f.btnUploadNRun, Qt::LeftButton);

    EXPECT_EQ(dialogs.fileDialogs[0].proposed, "/old/program.BIN");
    expectOnlyErrorBox("Invalid uploadfile " + missing + "!\r\nUpload is not possible!\r\n");
    EXPECT_TRUE(usb.model().uploadedProgram.empty());
}

TEST_F(WindowCommands, CancelDuringABackupEndsItAndSaysSo)
{
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    const std::string target = dir.file("cancelled.fls");
    dialogs.files = {QString::fromStdString(target)};
    // The user presses Cancel once the first blocks have come.
    bool pressed = false;
    // Progress updates run while the backup is still going, so the click lands mid-operation;
    // pressed keeps it to one click.
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, &f, [&](int value) {
        if (value > 100 && !pressed) {
            pressed = true;
            QTest::mouseClick(f.btnCancel, Qt::LeftButton);
        }
    });

    QTest::mouseClick(f.btnBackup, Qt::LeftButton);

    ASSERT_TRUE(pressed);
    // A cancelled backup leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // The backup ended its link properly, so no reset is advised.
    EXPECT_EQ(dialogs.boxes[0].text, "Manually cancelled!");
    EXPECT_EQ(dialogs.boxes[0].kind, MsgKind::Warning);
    EXPECT_TRUE(f.memDiagnostic->toPlainText().contains("Manually cancelled!"));
    expectIdle();
}

struct CancelCase {
    // Goes into AbortState before EndOperation.
    std::uint8_t abort;
    // Passed to LinkMessage as the reset advice.
    std::int64_t resetAdvised;
    // The expected box text, or nullptr when no box may appear.
    const char* box;
};

TEST_F(WindowCommands, EndOperationNamesTheCancelReasonAndAdvisesAReset)
{
    app::TForm1& f = open();
    // Reset advice is added to the box only for abort 1; abort 0 shows no box even with the advice
    // set.
    for (const CancelCase c :
         {CancelCase{1, 1, "Manually cancelled!\r\nYou should reset your calculator!\r\nUse the RESTART- or P-button."},
          CancelCase{2, 0, "Automatically cancelled!"}, CancelCase{7, 0, "Unknown cancel reason!"},
          CancelCase{0, 1, nullptr}}) {
        dialogs.boxes.clear();
        // Busy first, so expectIdle proves that EndOperation brought the window back.
        f.SetWindowState(app::WindowMode::Busy);
        support::AbortState = c.abort;
        support::LinkMessage(support::lmResetAdvised, c.resetAdvised);
        f.EndOperation();
        if (c.box) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
        }
        expectIdle();
    }
}

TEST_F(WindowCommands, AnErrorRaisedInAnOperationIsShownAndTheWindowGoesOn)
{
    // "5" names neither cable, so the backup fails with "Cable error" before any file is made.
    configure(cfg::Program, "CABLE", "5");  // neither cable
    configure(cfg::Program, "AUTOCOMPORTDETECTION", "0");  // a port, so that USB is not forced
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    dialogs.files = {QString::fromStdString(dir.file("never.fls"))};

    QTest::mouseClick(f.btnBackup, Qt::LeftButton);

    expectOnlyErrorBox("Cable error");
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.fls")));
}

TEST_F(WindowCommands, ClosingWhileAnOperationRunsCancelsItAndThenCloses)
{
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    dialogs.files = {QString::fromStdString(dir.file("closing.fls"))};
    // Starts true, so the check below also fails when the handler never called close.
    bool closedEarly = true;
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, &f, [&](int value) {
        // AbortState == 0 limits this to the first attempt, since the close cancels the operation.
        if (value > 100 && f.operationRunning() && support::AbortState == 0) closedEarly = f.close();
    });

    QTest::mouseClick(f.btnBackup, Qt::LeftButton);
    EXPECT_FALSE(closedEarly) << "the window stays while the operation ends";
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // rfind at position 0 checks that the text begins with this; more may follow it.
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Manually cancelled!", 0), 0u);
    // The close waits until the operation has ended and happens once events are processed.
    QApplication::processEvents();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(setting(cfg::Window, "WIDTH"), std::to_string(f.width())) << "closing saved the options";
}

TEST_F(WindowCommands, TheTestCommandLeavesTheWindowBusyUntilActivatedOrCancelled)
{
    ScopedEnv develop("DEVELOP", "8092");
    sim::UsbSimulator usb(calculator());
    app::TForm1& f = openOn(usb);
    // Test leaves the window busy after the click returns, with only Cancel usable.
    QTest::mouseClick(f.btnTest, Qt::LeftButton);
    EXPECT_FALSE(f.btnBackup->isEnabled());
    EXPECT_TRUE(f.btnCancel->isEnabled());
    f.FormActivate();
    expectIdle();

    // Cancel, the one button left, also ends the busy state.
    QTest::mouseClick(f.btnTest, Qt::LeftButton);
    // Cancel ends the busy state with the same warning box a cancelled backup shows.
    QTest::mouseClick(f.btnCancel, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Manually cancelled!");
    expectIdle();
}

}  // namespace
}  // namespace qm::testkit
