/*
 * Tests flash and RAM backups taken over USB from an in-process calculator simulator whose device
 * file lives in the test's temporary folder. Each test builds simulator options (model memories
 * and an optional fault list), starts the simulator, and passes FlashBackup or RamBackup a link
 * factory naming its device path. Results are checked against the model's memory bytes, the target
 * file and its FILE.part sibling, the packets the simulator received, and the messages recorded by
 * the scripted sink. Faults such as cut-after and xor@ damage the line to exercise partial files
 * and verification.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "link/fx9860sio.h"
#include "maintenance/backup.h"
#include "support/file_utils.h"
#include "sim/usb_simulator.h"

namespace qm::maintenance {
namespace {

using testkit::readFile;

// This copies the first n bytes into a string so that files read as strings can be compared with
// memory. n must not exceed bytes.size().
std::string prefix(const link::Bytes& bytes, std::size_t n) { return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// Backups over the USB cable from the virtual calculator.
class Backup : public ::testing::Test {
protected:
    testkit::TempDir dir;
    testkit::ScriptedWindow window;
    // The path is built from dir, which is declared first and so already exists here.
    std::string target = dir.file("backup.fls");

    // AbortState is global and is cleared so that a cancel left by another test cannot end a
    // backup early.
    void SetUp() override { support::AbortState = 0; }
    sim::SimulatorOptions calculator(const char* faults = "") const
    {
        sim::SimulatorOptions o;
        o.usbFolder = dir.path().string();
        o.model = sim::CalculatorModel::withMemories();
        o.faults = sim::FaultSettings::parse(faults);
        return o;
    }
    // A RAM of 'A's, so that the line's byte positions are easy to count:
    // the acknowledgements of the check and of the request (6 bytes each), the
    // calculator's command (38), then each block: 16 bytes of header, size
    // and numbers, 256 data bytes, 2 checksum characters.
    sim::SimulatorOptions plainRam(const char* faults) const
    {
        sim::SimulatorOptions o = calculator(faults);
        // 0x80000 bytes is the RAM image size that RamImageEqualsTheCalculatorsRam compares
        // against.
        o.model.ram.assign(0x80000, 'A');
        return o;
    }
    testkit::ScriptedSink& sink() { return window.sink(); }
    // Links to the virtual calculator, named by its device path as a real one would be.
    static link::LinkFactory to(const sim::UsbSimulator& usb) { return link::linkFactory({"", usb.devicePath()}); }
    // After a failed backup: the older target as it was, a true prefix of the
    // memory in FILE.part.
    void expectOlderTargetAndAPrefixOf(const link::Bytes& memory) const
    {
        EXPECT_EQ(readFile(target), "older backup");
        const std::string part = readFile(partialFileName(target));
        // The partial file must be non-empty, shorter than the memory and equal to its start, so
        // the backup stopped midway having kept its bytes in order.
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), memory.size());
        EXPECT_TRUE(part == prefix(memory, part.size())) << "a true prefix";
    }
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
        EXPECT_EQ(FlashBackup(target, FlagCableUSB | c.extra, to(usb)), 1);
        const std::string file = readFile(target);
        ASSERT_EQ(file.size(), c.size);
        EXPECT_TRUE(file == prefix(options.model.flash, c.size));
        // A successful backup leaves no partial file behind.
        EXPECT_FALSE(std::filesystem::exists(partialFileName(target)));
    }
    EXPECT_TRUE(sink().logContains("Backup: " + target));
    EXPECT_TRUE(sink().logContains("Transfer-speed: "));
    // The two backups together give four entries, alternating 1 and 0.
    EXPECT_EQ(sink().textsOf(support::lmResetAdvised), (std::vector<std::string>{"1", "0", "1", "0"}));
    ASSERT_FALSE(sink().textsOf(support::lmCalcData).empty());
    // rfind with position 0 can only match at the start, so this checks that the first
    // calculator-data text begins with the prefix.
    EXPECT_EQ(sink().textsOf(support::lmCalcData)[0].rfind("HardwareIdentifier: ", 0), 0u);
    EXPECT_EQ(sink().textsOf(support::lmStatus).front(), "Backing up the flash...");
}

TEST_F(Backup, IgnoreIdBlanksTheCalculatorIdOnly)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    EXPECT_EQ(FlashBackup(target, FlagCableUSB | FlagIgnoreID, to(usb)), 1);
    std::string expected = prefix(options.model.flash, 0x270000);
    // With FlagIgnoreID the 8 bytes at 0xFFD0 come out as 0xFF, and every other byte still equals
    // the flash.
    expected.replace(0xFFD0, 8, std::string(8, '\xFF'));
    EXPECT_TRUE(readFile(target) == expected);
}

TEST_F(Backup, PulledCableKeepsTheOldTargetAndAPrefixInPart)
{
    // The cut-after fault ends the transfer early, so the backup returns 0.
    const auto options = calculator("cut-after=300");
    sim::UsbSimulator usb(options);
    testkit::writeFile(target, "older backup");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB, to(usb)), 0);
    // The reference is only the first 0x270000 bytes, the size of a flash backup without SMEM.
    expectOlderTargetAndAPrefixOf(link::Bytes(options.model.flash.begin(), options.model.flash.begin() + 0x270000));
    EXPECT_TRUE(sink().logContains("what was received is kept in " + partialFileName(target)));
    // After the failed flash backup, the last lmResetAdvised entry is 0.
    EXPECT_EQ(sink().textsOf(support::lmResetAdvised).back(), "0");
}

TEST_F(Backup, ReadOnlyTargetAndTheAnswerNoSendsNothing)
{
    sim::UsbSimulator usb(calculator());
    testkit::writeFile(target, "keep me");
    ASSERT_TRUE(support::ChangeAttributes(target, support::faReadOnly, true));
    sink().expectDialog(support::MsgKind::Warning, support::mrNo, "File: " + target + "\r\nis readonly!\r\nUnlock?");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB, to(usb)), 0);
    // Answering No leaves the file as it was and sends no packet, so the read-only question comes
    // before the link is used.
    EXPECT_EQ(usb.packetsReceived(), 0u);
    EXPECT_EQ(readFile(target), "keep me");

    // Answering Yes unlocks the file, and the backup replaces it with a full image.
    sink().expectDialog(support::MsgKind::Warning, support::mrYes, "is readonly!");
    EXPECT_EQ(FlashBackup(target, FlagCableUSB, to(usb)), 1);
    EXPECT_EQ(readFile(target).size(), 0x270000u);
}

TEST_F(Backup, RamImageEqualsTheCalculatorsRam)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    // RamBackup's result is only checked to be non-zero, unlike FlashBackup's 1.
    EXPECT_NE(RamBackup(target, FlagCableUSB, to(usb)), 0);
    EXPECT_TRUE(readFile(target) == prefix(options.model.ram, 0x80000));
    EXPECT_TRUE(sink().textsOf(support::lmResetAdvised).empty()) << "the RAM backup does not report the connection";
}

TEST_F(Backup, CableChoice)
{
    try {
        // Flags of 0 choose no cable, which FlashBackup rejects by throwing instead of returning
        // 0.
        FlashBackup(target, 0, link::linkFactory({}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cable error");
    }
    // Both bits: the serial cable; with no port behind it the start fails.
    support::ManualClock clock;
    // The serial path names a file that does not exist, and the manual clock is passed both to the
    // factory and to FlashBackup.
    const auto noPort = link::linkFactory({dir.file("no-such-port"), ""}, clock);
    EXPECT_EQ(FlashBackup(target, FlagCableUSB | FlagCableSerial, noPort, {}, clock), 0);
    EXPECT_TRUE(sink().logContains("9600 baud not successful"));
    // A start that fails creates no target file.
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace qm::maintenance

namespace qm::maintenance {
namespace {

// 'A' ^ 1 and 'A' ^ 3 are 'A' - 1 and 'A' + 1: the block's 8-bit sum is
// unchanged, so only a second reading can tell.
constexpr const char* CancellingPair = "xor@66:1,xor@67:3";

TEST_F(Backup, SumFooledByCancellingChangesIsCaughtByVerify)
{
    {
        // Without verify: by the plainRam layout the data of the first block starts at byte
        // 6+6+38+16 = 66. So the faults at 66 and 67 turn its first two 'A's into '@' and 'B', and
        // the file begins "@BA".
        sim::UsbSimulator usb(plainRam(CancellingPair));
        EXPECT_NE(RamBackup(target, FlagCableUSB, to(usb)), 0) << "the sum alone takes the damaged block";
        EXPECT_EQ(readFile(target).substr(0, 3), "@BA");
    }
    // A fresh simulator with the same faults, now with verify on. The second reading differs, a
    // third settles the block, and the file comes out as all 'A'.
    sim::UsbSimulator usb(plainRam(CancellingPair));
    BackupOptions options;
    options.verify = true;
    EXPECT_NE(RamBackup(target, FlagCableUSB, to(usb), options), 0);
    EXPECT_EQ(readFile(target), std::string(0x80000, 'A'));
    EXPECT_TRUE(sink().logContains("Verification: block at 0x00000000 differs between two readings"));
    EXPECT_TRUE(sink().logContains("Verification: block at 0x00000000 corrected by reading 3"));
    const auto headers = usb.headersReceived();
    // Each reading of the RAM sends this header once, so counting it counts the readings.
    EXPECT_EQ(std::count(headers.begin(), headers.end(), std::string("\x01" "2F1")), 3) << "three readings";
}

TEST_F(Backup, VerifiedFlashBackupOfACleanLineReadsTwice)
{
    const auto options = calculator();
    sim::UsbSimulator usb(options);
    BackupOptions verify;
    verify.verify = true;
    // With verify on and a clean line, exactly two readings of the flash are made and they agree.
    EXPECT_EQ(FlashBackup(target, FlagCableUSB | FlagIgnoreID, to(usb), verify), 1);
    std::string expected = prefix(options.model.flash, 0x270000);
    expected.replace(0xFFD0, 8, std::string(8, '\xFF'));
    EXPECT_TRUE(readFile(target) == expected) << "the ID is blanked after the comparison";
    const auto headers = usb.headersReceived();
    EXPECT_EQ(std::count(headers.begin(), headers.end(), std::string("\x01" "4F1")), 2);
    EXPECT_TRUE(sink().logContains("Verification: the image is confirmed by a second reading"));
}

TEST_F(Backup, RamBackupKeepsTheOlderFileAndAsksAboutAReadOnlyOne)
{
    {
        const auto options = calculator("cut-after=20");
        sim::UsbSimulator usb(options);
        testkit::writeFile(target, "older backup");
        EXPECT_EQ(RamBackup(target, FlagCableUSB, to(usb)), 0);
        // The RAM backup keeps the older target just as the flash backup does, and leaves a prefix
        // of the RAM in FILE.part.
        expectOlderTargetAndAPrefixOf(options.model.ram);
    }
    sim::UsbSimulator usb(calculator());
    // The target left by the failed backup still holds "older backup" and is now made read-only.
    ASSERT_TRUE(support::ChangeAttributes(target, support::faReadOnly, true));
    sink().expectDialog(support::MsgKind::Warning, support::mrNo, "File: " + target + "\r\nis readonly!\r\nUnlock?");
    EXPECT_EQ(RamBackup(target, FlagCableUSB, to(usb)), 0);
    EXPECT_EQ(usb.packetsReceived(), 0u);
    EXPECT_EQ(readFile(target), "older backup");
}

TEST_F(Backup, ASecondBackupOntoTheSameTargetIsRefusedAtOnce)
{
    sim::UsbSimulator usb(calculator());
    // While this BackupTarget exists it holds the path, so both kinds of backup must throw before
    // sending anything.
    BackupTarget running(target);
    for (const bool flash : {true, false}) {
        try {
            flash ? FlashBackup(target, FlagCableUSB, to(usb)) : RamBackup(target, FlagCableUSB, to(usb));
            ADD_FAILURE() << "no refusal";
        } catch (const BackupError& e) {
            EXPECT_EQ(std::string(e.what()), "Backup: " + target + " is being written by another backup; wait for it to end");
        }
    }
    EXPECT_EQ(usb.packetsReceived(), 0u);
    // No partial-file message appears, because the refusal comes before any transfer.
    EXPECT_FALSE(sink().logContains("kept in"));
}

// Nothing is written through a leftover link, and nothing waits on a FIFO.
TEST_F(Backup, TargetsAndLeftoversThatAreNoRegularFilesAreRefusedAtOnce)
{
    sim::UsbSimulator usb(calculator());
    const std::string victim = dir.write("victim", "not yours");
    const std::string part = partialFileName(target);
    const std::string fifo = dir.file("fifo");
    // This FIFO serves the "fifo as target" case, while the part FIFO is made in its own case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string target;
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {"link as part", target, [&] { std::filesystem::create_symlink(victim, part); },
         part + " is left over and is not a regular file; remove it"},
        {"dangling link as part", target, [&] { std::filesystem::create_symlink(dir.file("nowhere"), part); },
         part + " is left over and is not a regular file; remove it"},
        {"fifo as part", target, [&] { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); },
         part + " is left over and is not a regular file; remove it"},
        {"fifo as target", fifo, [] {}, fifo + " is not a regular file; choose a file name"},
        {"folder as target", dir.path().string(), [] {}, dir.path().string() + " is not a regular file; choose a file name"},
    };
    for (const auto& c : cases) {
        // remove deletes a symlink itself and not what it points to, so victim keeps its content
        // between cases.
        std::filesystem::remove(part);
        c.prepare();
        for (const bool flash : {true, false}) {
            try {
                flash ? FlashBackup(c.target, FlagCableUSB, to(usb)) : RamBackup(c.target, FlagCableUSB, to(usb));
                ADD_FAILURE() << c.name << ": no refusal";
            } catch (const BackupError& e) {
                EXPECT_EQ(std::string(e.what()), "Backup: " + c.message) << c.name;
            }
        }
        // A refused backup must not leave its lock file behind.
        EXPECT_FALSE(std::filesystem::exists(lockFileName(c.target))) << c.name;
    }
    EXPECT_EQ(usb.packetsReceived(), 0u);
    // The victim behind the symlinked part still holds its bytes, so nothing was written through
    // the link.
    EXPECT_EQ(readFile(victim), "not yours");
}

// A leftover FILE.part is replaced, not written through: its other names keep their bytes.
TEST_F(Backup, LeftoverPartIsReplacedByANewFile)
{
    const auto options = calculator("cut-after=20");
    sim::UsbSimulator usb(options);
    const std::string part = partialFileName(target);
    const std::string other = dir.file("other-name");
    testkit::writeFile(other, "earlier partial");
    // The hard link makes part and other the same file, so writing into part in place would change
    // other too.
    std::filesystem::create_hard_link(other, part);
    EXPECT_EQ(RamBackup(target, FlagCableUSB, to(usb)), 0);
    EXPECT_EQ(readFile(other), "earlier partial");
    // part now holds a fresh prefix of the RAM from the cut transfer.
    EXPECT_TRUE(readFile(part) == prefix(options.model.ram, readFile(part).size()));
}

}  // namespace
}  // namespace qm::maintenance
