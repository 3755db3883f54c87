// The window as someone without a calculator uses it: a virtual calculator
// started beside it, found the way a real one is found (the USB search, the
// list of serial ports), and a serial backup that the window keeps
// responsive to Cancel.

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>

#include "app/app_fixture.h"
#include "channels/port_detection.h"
#include "kit/scoped_env.h"
#include "kit/sim_process.h"
#include "maintenance/image_builder.h"
#include "sim/serial_simulator.h"

namespace qm::testkit {
namespace {

namespace cfg = support::cfg;

std::string image(const std::string& os, std::uint32_t seed)
{
    maintenance::ImageRecipe recipe;
    recipe.osVersion = os;
    recipe.biosRow = 2;
    recipe.size = 0x270000;
    recipe.seed = seed;
    return maintenance::buildImage(recipe);
}

class WindowWithVirtualCalculator : public AppTest {
protected:
    // Where the simulators put their USB device and serial ports, for both processes.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    ScopedEnv develop{"DEVELOP", nullptr};
};

TEST_F(WindowWithVirtualCalculator, BackupAndRecoveryOfACalculatorInAnotherProcess)
{
    // The calculator's own OS must not be 02.02 (that one cannot be recovered from).
    const std::string before = dir.write("before.fls", image("02.01.0000", 1));
    const std::string target = dir.write("target.fls", image("02.02.0000", 2));
    const std::string saved = dir.file("saved.fls");
    SimProcess sim({"sim", "--usb", "--flash", before, "--save-flash", saved},
                   {{"XDG_RUNTIME_DIR", dir.path().string()}, {"XDG_CONFIG_HOME", dir.file("config")}});
    ASSERT_FALSE(sim.firstLine().empty());
    app::TForm1& f = open();  // no device named: the window searches for the calculator

    const std::string backup = dir.file("backup.fls");
    dialogs.files = {QString::fromStdString(backup)};
    QTest::mouseClick(f.btnBackup, Qt::LeftButton);
    EXPECT_EQ(readFile(backup), readFile(before));
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;  // the image check found nothing wrong

    dialogs.files = {QString::fromStdString(target)};
    QTest::mouseClick(f.btnRecover, Qt::LeftButton);
    for (const ShownBox& box : dialogs.boxes) EXPECT_NE(box.kind, support::MsgKind::Error) << box.text;
    EXPECT_EQ(f.lblStatus->text(), "Idle...");

    EXPECT_EQ(sim.stop(), 0);
    const std::string flash = readFile(saved), expected = readFile(target);
    ASSERT_GE(flash.size(), expected.size());
    EXPECT_TRUE(flash.compare(0x10000, 0x240000, expected, 0x10000, 0x240000) == 0) << "sectors 1..0x24";
    EXPECT_TRUE(flash.compare(0, 0x10000, readFile(before), 0, 0x10000) == 0) << "sector 0 untouched";
}

TEST_F(WindowWithVirtualCalculator, ASerialBackupKeepsTheWindowResponsiveAndCancelStopsIt)
{
    sim::SimulatorOptions options;
    options.model = sim::CalculatorModel::withMemories();
    sim::SerialSimulator serial(options, true);
    app::FormServices services;
    services.ports.patterns = {channels::simulatorPortsFolder() + "/*"};
    app::TForm1& f = open(std::move(services));

    // The announced port is in the list; choosing it and the 3-pin cable is all it takes.
    ASSERT_EQ(f.cbxCOMList->count(), 1);
    EXPECT_EQ(f.cbxCOMList->itemText(0).toStdString(), serial.announcedPath());
    f.cableButtons->button(0)->click();
    EXPECT_EQ(setting(cfg::Program, "COMPORT"), serial.announcedPath());

    const std::string target = dir.file("serial.fls");
    dialogs.files = {QString::fromStdString(target)};
    // While the backup runs: a timer of the window's event loop, and the user
    // pressing Cancel once some blocks have come.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &f, [&] { ++ticks; });
    ticker.start(50);
    int blocksAtCancel = -1;
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, &f, [&](int value) {
        if (value >= 20 && blocksAtCancel < 0) {
            blocksAtCancel = value;
            QTimer::singleShot(0, f.btnCancel, [&f] { QTest::mouseClick(f.btnCancel, Qt::LeftButton); });
        }
    });
    int lastBlock = 0;
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, &f,
                     [&](int value) { lastBlock = std::max(lastBlock, value); });
    const auto start = std::chrono::steady_clock::now();

    QTest::mouseClick(f.btnBackup, Qt::LeftButton);

    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(blocksAtCancel, 20);
    // The click came through the event loop and the reception stopped at the next block.
    EXPECT_LE(lastBlock, blocksAtCancel + 3);
    EXPECT_GE(ticks, static_cast<int>(elapsedMs / 50 / 4)) << "the event loop ran during " << elapsedMs << " ms";
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Manually cancelled!");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(f.lblStatus->text(), "Idle...");
}

}  // namespace
}  // namespace qm::testkit
