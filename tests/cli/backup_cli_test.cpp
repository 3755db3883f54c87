/*
 * Runs the CLI's backup commands against its built-in virtual calculator (--sim) and checks the
 * files left behind and the text printed. Flash backups must equal the start of
 * sim::generatedFlash, 0x270000 bytes normally and 0x400000 with --include-smem, and RAM backups
 * the first 0x80000 bytes of sim::generatedRam. A cut transfer must leave the older target
 * untouched and keep a prefix in a .part file, and a target that is not a regular file is refused
 * with exit code 2 before any transfer starts.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/cli_fixture.h"
#include "kit/run_program.h"
#include "kit/temp_dir.h"
#include "sim/memories.h"

namespace qm::cli {
namespace {

using testkit::readFile;

// First n bytes of an image as a string, for comparing with a file read back whole.
std::string prefix(const sim::Bytes& bytes, std::size_t n)
{
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// quillmark-cli backup-* --sim as a user runs it, with folders of its own.
class BackupCommand : public testkit::CliFixture {
protected:
};

TEST_F(BackupCommand, FlashFromTheVirtualCalculatorIsExactAndChecksOk)
{
    const sim::Bytes flash = sim::generatedFlash();
    struct Case {
        std::vector<std::string> options;
        std::size_t size;
    } cases[] = {{{}, 0x270000}, {{"--include-smem"}, 0x400000}};
    for (const auto& c : cases) {
        const std::string out = dir.file("out.fls");
        std::vector<std::string> args{"backup-flash", out, "--sim", "--cable", "usb"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string file = readFile(out);
        ASSERT_EQ(file.size(), c.size);
        EXPECT_TRUE(file == prefix(flash, c.size));
        EXPECT_NE(r.out.find("Checksum OK!"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Backup: " + out), std::string::npos);
        EXPECT_EQ(r.out.find("...waiting for answer!"), std::string::npos) << "per-packet lines only with --verbose";
    }
}

TEST_F(BackupCommand, IgnoreIdDeactivatesTheCalculatorId)
{
    const std::string out = dir.file("noid.fls");
    const auto r = run({"backup-flash", out, "--sim", "--ignore-id"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out).substr(0xFFD0, 8), std::string(8, '\xFF'));
    EXPECT_NE(r.out.find("***deactivated***"), std::string::npos) << r.out;
}

TEST_F(BackupCommand, CutLineKeepsTheOlderTargetAndAPrefix)
{
    const std::string out = dir.write("older.fls", "the older backup");
    // cut-after=400 breaks the transfer part way; the target keeps its old content and only the
    // .part file receives the bytes that came.
    const auto r = run({"backup-flash", out, "--sim", "--cable", "usb", "--sim-faults=cut-after=400"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(readFile(out), "the older backup");
    const std::string part = readFile(out + ".part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(part == prefix(sim::generatedFlash(), part.size()));
    EXPECT_NE(r.out.find("kept in " + out + ".part"), std::string::npos) << r.out;
}

TEST_F(BackupCommand, RamOverThePacedSerialLine)
{
    const std::string out = dir.file("ram.bin");
    const auto r = run({"backup-ram", out, "--sim", "--cable", "serial"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(out) == prefix(sim::generatedRam(), 0x80000));
    EXPECT_NE(r.out.find("Transfer-speed:"), std::string::npos);
}

TEST_F(BackupCommand, VerifyReadsAgainBeforeTheTargetIsReplaced)
{
    const std::string out = dir.write("v.fls", "the older backup");
    // Even with --sim-faults=seed=3 the summary on stderr must count zero faults of each kind, and
    // the verification line must appear.
    const auto r = run({"backup-flash", out, "--sim", "--cable", "usb", "--verify", "--sim-faults=seed=3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(out) == prefix(sim::generatedFlash(), 0x270000));
    EXPECT_NE(r.out.find("Verification: the image is confirmed by a second reading"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("virtual calculator: 0 bytes flipped, 0 changed, 0 dropped, 0 delayed"), std::string::npos)
        << r.err;
}

// Refused before the virtual calculator is even asked, with the reason and exit 2.
TEST_F(BackupCommand, TargetThatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir.file("fifo");
    // A FIFO is used because opening one for writing would block until a reader appears, so the
    // refusal has to come from checking the file type first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"backup-ram", "backup-flash"}) {
        const auto r = run({command, fifo, "--sim", "--cable", "usb"});
        EXPECT_EQ(r.exitCode, 2) << command;
        EXPECT_NE(r.err.find("Backup: " + fifo + " is not a regular file"), std::string::npos) << r.err;
        // No transfer start line may appear, showing the calculator was never asked.
        EXPECT_EQ(r.out.find("FStart in"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace qm::cli
