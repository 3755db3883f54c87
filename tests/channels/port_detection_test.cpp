/*
 * Tests port detection against pseudo-terminals, each announced as a symlink in a temporary ports
 * directory that the PortProbe pattern covers. Each test writes the INI file and calls
 * DetectComPorts. It then checks the returned selection, the list filled for the caller and the
 * COMPORT written back to the Configuration. The last test runs the command-line program's ports
 * command and reads what it prints.
 */
#include "channels/port_detection.h"

#include <sys/file.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/pty.h"
#include "kit/run_program.h"
#include "kit/temp_dir.h"
#include "support/unique_fd.h"

namespace qm::channels {
namespace {

using testkit::Pty;
using testkit::TempDir;

class Detection : public ::testing::Test {
protected:
    TempDir dir;
    Pty a, b;
    // Members are built in declaration order, so dir exists before the probe pattern and the
    // Configuration path are taken from it.
    PortProbe probe{{dir.file("ports") + "/*"}};
    support::Configuration config{dir.file("q.INI")};

    void SetUp() override { std::filesystem::create_directories(dir.path() / "ports"); }
    // Makes a link named name in the ports directory that points at target, and returns the link's
    // path.
    std::string announce(const std::string& name, const std::string& target)
    {
        const std::string link = dir.file("ports/" + name);
        std::filesystem::create_symlink(target, link);
        return link;
    }
};

TEST_F(Detection, WithoutAutomaticDetectionTheConfiguredPortIsTheList)
{
    dir.write("q.INI", "[PROGRAM]\nAUTOCOMPORTDETECTION=0\n");
    announce("p1", a.path());
    std::vector<std::string> list{"stale"};
    // With automatic detection off, the stale list is replaced by the configured port alone, and
    // COM1 is used when the INI sets none.
    EXPECT_EQ(DetectComPorts(config, list, probe), "COM1");
    EXPECT_EQ(list, std::vector<std::string>{"COM1"});
    config.setComPort("/dev/ttyUSB7");
    EXPECT_EQ(DetectComPorts(config, list, probe), "/dev/ttyUSB7");
    EXPECT_EQ(list, std::vector<std::string>{"/dev/ttyUSB7"});
}

TEST_F(Detection, NoPortLeavesTheConfigurationAlone)
{
    dir.write("q.INI", "[PROGRAM]\nCOMPORT=COM4\n");
    const std::string before = testkit::readFile(config.path());
    std::vector<std::string> list;
    // With no port found, the selection and the list are empty and the INI file stays byte for
    // byte the same.
    EXPECT_EQ(DetectComPorts(config, list, probe), "");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(testkit::readFile(config.path()), before);
}

TEST_F(Detection, ListsUsablePortsInNumberOrderAndStoresTheFirstWhenNeeded)
{
    const std::string p10 = announce("p10", b.path());
    const std::string p2 = announce("p2", a.path());
    // A dangling link and a plain file in the ports directory are both left out of the list.
    announce("dead", dir.file("no-such-pty"));
    dir.write("ports/plainfile", "not a tty");
    std::vector<std::string> list;
    // Ports are ordered by their number, so p2 comes before p10 even though p10 sorts first as
    // text.
    EXPECT_EQ(DetectComPorts(config, list, probe), p2);
    EXPECT_EQ(list, (std::vector<std::string>{p2, p10}));
    EXPECT_EQ(config.comPort(), p2) << "the first port is written back";

    // A configured port that is in the list stays the selection instead of being replaced by the
    // first port.
    config.setComPort(p10);
    EXPECT_EQ(DetectComPorts(config, list, probe), p10);
    EXPECT_EQ(config.comPort(), p10);
}

TEST_F(Detection, PortHeldByAnotherProgramIsLeftOut)
{
    const std::string p1 = announce("p1", a.path());
    const std::string p2 = announce("p2", b.path());
    support::UniqueFd held = a.openSlave();
    ASSERT_GE(held.get(), 0);
    // An exclusive flock taken through another descriptor makes p1 count as held by someone else.
    ASSERT_EQ(flock(held.get(), LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> list;
    DetectComPorts(config, list, probe);
    EXPECT_EQ(list, std::vector<std::string>{p2});
    held.reset();
    // Once the lock is released, p1 can be opened twice in a row.
    EXPECT_TRUE(portCanBeOpened(p1)) << "the probe itself holds nothing";
    EXPECT_TRUE(portCanBeOpened(p1));
}

TEST_F(Detection, PortsCommandPrintsTheListAndTheSelection)
{
    const std::string runtime = dir.file("run");
    // The link sits in a quillmark-ports directory under the runtime directory given to the
    // program, and the output must list it and select it.
    std::filesystem::create_directories(runtime + "/quillmark-ports");
    const std::string link = runtime + "/quillmark-ports/sim-1";
    std::filesystem::create_symlink(a.path(), link);
    const std::string ini = dir.write("cli.INI", "[PROGRAM]\nCOMPORT=" + link + "\n");
    const auto r = testkit::runProgram(testkit::cliPath(), {"ports", "IF=" + ini}, {{"XDG_RUNTIME_DIR", runtime}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(link + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nselected: " + link + "\n"), std::string::npos) << r.out;

    dir.write("cli.INI", "[PROGRAM]\nAUTOCOMPORTDETECTION=0\nCOMPORT=/dev/ttyXYZ\n");
    // This run has no environment override; with detection off, the output is only the configured
    // port and the selection line.
    const auto fixed = testkit::runProgram(testkit::cliPath(), {"ports", "IF=" + ini});
    EXPECT_EQ(fixed.out, "/dev/ttyXYZ\nselected: /dev/ttyXYZ\n");
}

}  // namespace
}  // namespace qm::channels
