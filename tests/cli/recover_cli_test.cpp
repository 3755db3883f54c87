#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cli_fixture.h"
#include "kit/run_program.h"
#include "kit/sim_process.h"
#include "kit/temp_dir.h"

namespace qm::cli {
namespace {

using testkit::readFile;

// quillmark-cli recover / upload-run against the virtual calculator started
// inside the program, every question answered by --yes.
class RecoverCommand : public testkit::CliFixture {
protected:
    // An image that passes the check, made by the program itself.
    // OS 02.02 suits the processor the virtual calculator's loader reports.
    std::string image(const std::string& name, const std::vector<std::string>& extra = {},
                      const std::string& os = "02.02.0000")
    {
        const std::string path = dir.file(name);
        std::vector<std::string> args{"make-image", path, "--os", os, "--bios-row", "2", "--size", "0x270000"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return path;
    }
};

TEST_F(RecoverCommand, RecoveryWritesTheImageAndVerifyProvesIt)
{
    // The calculator's own OS must not be 02.02 (that one cannot be recovered from).
    const std::string before = image("before.fls", {"--seed", "1"}, "02.01.0000");
    const std::string target = image("target.fls", {"--seed", "2"});
    ASSERT_NE(readFile(before), readFile(target));
    const auto r = run({"--yes", "recover", target, "--sim=" + before, "--cable", "usb", "--verify"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verification: the 36 written sectors equal the image"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("Is the calculator showing the OS ERROR screen?"), std::string::npos)
        << "the loader started from the OS is restarted under the boot code";
}

// The calculator a user starts beside the program: found by the USB search,
// recovered, and its flash saved when it is stopped.
TEST_F(RecoverCommand, AVirtualCalculatorInAnotherProcessIsRecovered)
{
    const std::string before = image("before.fls", {"--seed", "1"}, "02.01.0000");
    const std::string target = image("target.fls", {"--seed", "2"});
    const std::string saved = dir.file("saved.fls");
    testkit::SimProcess sim({"sim", "--usb", "--flash", before, "--save-flash", saved}, env);
    ASSERT_FALSE(sim.firstLine().empty());
    const auto r = run({"--yes", "recover", target, "--cable", "usb", "--verify"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verification: the 36 written sectors equal the image"), std::string::npos) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    const std::string flash = readFile(saved), expected = readFile(target);
    ASSERT_GE(flash.size(), expected.size());
    EXPECT_TRUE(flash.compare(0x10000, 0x240000, expected, 0x10000, 0x240000) == 0) << "sectors 1..0x24";
    EXPECT_TRUE(flash.compare(0, 0x10000, readFile(before), 0, 0x10000) == 0) << "sector 0 untouched";
}

TEST_F(RecoverCommand, RefusalsHaveTheirExitCodes)
{
    const std::string bad = image("bad.fls", {"--bad-checksum"});
    const std::string missing = dir.file("missing.bin");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"wrong checksum", {"--yes", "recover", bad, "--sim"}, 3, "Checksum of the selected image NOT OK!"},
        {"missing image", {"--yes", "recover", dir.file("none.fls"), "--sim"}, 3, "does not exist!"},
        {"missing upload file", {"--yes", "upload-run", missing, "--sim"}, 4, " missing!"},
        {"missing loader file", {"--yes", "recover", image("ok.fls"), "--sim", "--loader", missing}, 4,
         "OSRECOVER.SH4 missing!"},
        {"bad loader setting", {"--yes", "recover", image("ok2.fls"), "--sim", "--pvr", "xyz"}, 2, "--pvr"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
    }
}

TEST_F(RecoverCommand, DecliningTheFinalQuestionStopsWithExitCodeOne)
{
    const std::string before = image("before.fls", {"--seed", "1"}, "02.01.0000");
    const std::string target = image("target.fls");
    // No --yes and no terminal: every question is answered No or Cancel.
    const auto r = run({"recover", target, "--sim=" + before, "--invoked-by", "0"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Reboot the calculator!"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qm::cli
