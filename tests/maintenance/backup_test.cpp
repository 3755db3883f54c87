#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/scoped_env.h"
#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "maintenance/backup.h"
#include "support/file_utils.h"
#include "sim/usb_simulator.h"

namespace qm::maintenance {
namespace {

using testkit::readFile;

std::string prefix(const link::Bytes& bytes, std::size_t n) { return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// Backups over the USB cable from the virtual calculator.
class Backup : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    testkit::ScriptedWindow window;
    std::string target = dir.file("backup.fls");

    void SetUp() override { support::AbortState = 0; }
    static sim::SimulatorOptions calculator(const char* faults = "")
    {
        sim::SimulatorOptions o;
        o.model = sim::CalculatorModel::withMemories();
        o.faults = sim::FaultSettings::parse(faults);
        return o;
    }
    testkit::ScriptedSink& sink() { return window.sink(); }
};

TEST_F(Backup, FlashImageOfEachSizeEqualsTheCalculatorsFlash)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    struct Case {
        OperationFlags extra;
        std::size_t size;
    } cases[] = {{0, 0x270000}, {FlagIncludeSMEM, 0x400000}};
    for (const auto& c : cases) {
        EXPECT_EQ(FlashBackup(target, FlagCableUSB | c.extra), 1);
        const std::string file = readFile(target);
        ASSERT_EQ(file.size(), c.size);
        EXPECT_TRUE(file == prefix(options.model.flash, c.size));
        EXPECT_FALSE(std::filesystem::exists(partialFileName(target)));
    }
    EXPECT_TRUE(sink().logContains("Backup: " + target));
    EXPECT_TRUE(sink().logContains("Transfer-speed: "));
    EXPECT_EQ(sink().textsOf(support::lmResetAdvised), (std::vector<std::string>{"1", "0", "1", "0"}));
    ASSERT_FALSE(sink().textsOf(support::lmCalcData).empty());
    EXPECT_EQ(sink().textsOf(support::lmCalcData)[0].rfind("HardwareIdentifier: ", 0), 0u);
    EXPECT_EQ(sink().textsOf(support::lmStatus).front(), "Backing up the flash...");
}

TEST_F(Backup, IgnoreIdBlanksTheCalculatorIdOnly)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    EXPECT_EQ(FlashBackup(target, FlagCableUSB | FlagIgnoreID), 1);
    std::string expected = prefix(options.model.flash, 0x270000);
    expected.replace(0xFFD0, 8, std::string(8, '\xFF'));
    EXPECT_TRUE(readFile(target) == expected);
}

TEST_F(Backup, PulledCableKeepsTheOldTargetAndAPrefixInPart)
{
    const auto options = calculator("cut-after=300");
    sim::UsbSimulator usb(options);
    testkit::writeFile(target, "older backup");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB), 0);
    EXPECT_EQ(readFile(target), "older backup");
    const std::string part = readFile(partialFileName(target));
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), 0x270000u);
    EXPECT_TRUE(part == prefix(options.model.flash, part.size())) << "a true prefix";
    EXPECT_TRUE(sink().logContains("what was received is kept in " + partialFileName(target)));
    EXPECT_EQ(sink().textsOf(support::lmResetAdvised).back(), "0");
}

TEST_F(Backup, ReadOnlyTargetAndTheAnswerNoSendsNothing)
{
    sim::UsbSimulator usb(calculator());
    testkit::writeFile(target, "keep me");
    ASSERT_TRUE(support::ChangeAttributes(target, support::faReadOnly, true));
    sink().expectDialog(support::MsgKind::Warning, support::mrNo, "File: " + target + "\r\nis readonly!\r\nUnlock?");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB), 0);
    EXPECT_EQ(usb.packetsReceived(), 0u);
    EXPECT_EQ(readFile(target), "keep me");

    sink().expectDialog(support::MsgKind::Warning, support::mrYes, "is readonly!");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB), 1);
    EXPECT_EQ(readFile(target).size(), 0x270000u);
}

TEST_F(Backup, RamImageEqualsTheCalculatorsRam)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    EXPECT_NE(RamBackup(target, FlagCableUSB), 0);
    EXPECT_TRUE(readFile(target) == prefix(options.model.ram, 0x80000));
    EXPECT_TRUE(sink().textsOf(support::lmResetAdvised).empty()) << "the RAM backup does not report the connection";
}

TEST_F(Backup, CableChoice)
{
    try {
        FlashBackup(target, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cable error");
    }
    // Both bits: the serial cable; with no port behind it the start fails.
    support::ManualClock clock;
    BackupOptions options;
    options.comPort = dir.file("no-such-port");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB | FlagCableSerial, options, clock), 0);
    EXPECT_TRUE(sink().logContains("9600 baud not successful"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qm::maintenance
