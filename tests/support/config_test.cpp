/*
 * Tests Configuration, which reads and writes the program's INI file. It covers typed accessors
 * for the [PROGRAM] section with defaults when a key or the whole file is missing, integer and
 * text booleans, window geometry, the storage-memory labels it fills in, and a write error that
 * names the file. Reading never creates the file, while each setter writes to disk at once, as the
 * tests read the file right after setting without any save call.
 */
#include "support/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/temp_dir.h"
#include "support/errors.h"

namespace qm::support {
namespace {

using testkit::readFile;
using testkit::TempDir;

TEST(Configuration, FirstStartWithoutAFileGivesTheDefaults)
{
    TempDir dir;
    const Configuration c(dir.file("missing.INI"));
    EXPECT_EQ(c.cable(), ckUsb);
    EXPECT_EQ(c.comPort(), "COM1");
    EXPECT_TRUE(c.autoComPortDetection());
    EXPECT_FALSE(c.logging());
    EXPECT_FALSE(c.maintImageRepository());
    // The reconnect delay is kept both as stored text and as a number; an absent LCD contrast
    // gives empty text and -1.
    EXPECT_EQ(c.reconnectDelayText(), "2500");
    EXPECT_EQ(c.reconnectDelayValue(), 2500);
    EXPECT_EQ(c.usbRetry(), 3);
    EXPECT_EQ(c.lcdContrastText(), "");
    EXPECT_EQ(c.lcdContrastValue(), -1);
    EXPECT_EQ(c.loaderFile(), "");
    for (auto box : cfg::OptionBoxes) EXPECT_FALSE(c.option(box)) << box;
    for (auto key : {cfg::LastSavedFile, cfg::LastRecoveredFile, cfg::LastBugfixFile, cfg::LastUploadedFile,
                     cfg::LastProject})
        EXPECT_EQ(c.lastFile(key), "") << key;
    const WindowGeometry g = c.window(WindowGeometry{});
    EXPECT_EQ(g.left, 114);
    EXPECT_EQ(g.top, 224);
    EXPECT_EQ(g.width, 839);
    EXPECT_EQ(g.height, 482);
    EXPECT_TRUE(c.appEnvSection().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.INI"))) << "reading never creates the file";
}

TEST(Configuration, ValuesAsTheWindowWritesAndReadsThem)
{
    TempDir dir;
    Configuration c(dir.file("q.INI"));
    c.setOption("chkIncludeStorageMemory", true);
    c.setOption("cbxLogging", false);
    c.setCable(ckSerial);
    c.setComPort("/dev/ttyUSB0");
    c.setReconnectDelayText("abc");
    // ini() exposes the INI object so that keys without a setter, such as LOADERFILE, can be
    // written straight into the PROGRAM section.
    c.ini().WriteString(cfg::Program, "LOADERFILE", "/opt/loader.g1a");
    // The brace list is width, height, left, top, as the later reads of width 900 and left 20
    // show.
    c.setWindow({900, 500, 10, 20});
    const std::string text = readFile(c.path());
    // Check-box options are stored as the integers 1 and 0.
    EXPECT_NE(text.find("chkIncludeStorageMemory=1"), std::string::npos) << text;
    EXPECT_NE(text.find("cbxLogging=0"), std::string::npos) << text;

    EXPECT_TRUE(c.option("chkIncludeStorageMemory"));
    EXPECT_EQ(c.cable(), ckSerial);
    EXPECT_EQ(c.comPort(), "/dev/ttyUSB0");
    EXPECT_EQ(c.reconnectDelayText(), "abc");  // kept as typed
    EXPECT_EQ(c.reconnectDelayValue(), 2500);  // the operation falls back
    EXPECT_EQ(c.loaderFile(), "/opt/loader.g1a");
    const WindowGeometry g = c.window(WindowGeometry{});
    EXPECT_EQ(g.width, 900);
    EXPECT_EQ(g.left, 20);
}

TEST(Configuration, BooleansAndTextBooleans)
{
    TempDir dir;
    // Across these values, option is true for every non-zero integer and false for any text, while
    // logging is true only for 1, t and TRUE.
    struct Case {
        const char* stored;
        bool option;   // integer boolean of a check box, default false
        bool logging;  // LOGGING text boolean
    } cases[] = {
        {"1", true, true},   {"0", false, false}, {"2", true, false},  {"-1", true, false},
        {"t", false, true},  {"TRUE", false, true}, {"yes", false, false}, {"abc", false, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("b.INI", std::string("[PROGRAM]\ncbxLogging=") + c.stored +
                                                        "\nLOGGING=" + c.stored + "\n");
        const Configuration conf(path);
        EXPECT_EQ(conf.option("cbxLogging"), c.option) << c.stored;
        EXPECT_EQ(conf.logging(), c.logging) << c.stored;
    }
    // AUTOCOMPORTDETECTION defaults to true and is switched off by 0.
    const Configuration autoOff(dir.write("a.INI", "[PROGRAM]\nAUTOCOMPORTDETECTION=0\n"));
    EXPECT_FALSE(autoOff.autoComPortDetection());
}

TEST(Configuration, StorageMemoryLabelsAreWrittenOnceWhenTheFirstKeyIsBlank)
{
    TempDir dir;
    // Label keys are MSGR or MSGB followed by the code as two upper-case hex digits, so
    // backupLabel(0x0F) reads MSGB0F.
    const std::string path = dir.write("l.INI", "[PROGRAM]\nMSGR01=mine\nMSGB0F=own backup text\nMSGB1F=set\n");
    Configuration c(path);
    // MSGR00 blank: all four recovery texts are written, replacing MSGR01.
    EXPECT_EQ(c.recoveryLabel(0x01), "Recovery size 0x270000; SMEM untouched");
    EXPECT_EQ(c.recoveryLabel(0x11), "if Filesize=0x400000 => SMEM recovered; if Filesize=0x270000 => SMEM deleted");
    // MSGB1F not blank: the backup texts stay as the user wrote them.
    EXPECT_EQ(c.backupLabel(0x0F), "own backup text");

    // In a new file every label is blank, so both backup texts get their defaults.
    Configuration fresh(dir.file("fresh.INI"));
    EXPECT_EQ(fresh.backupLabel(0x1F), "Backup filesize: 0x400000; SMEM included");
    EXPECT_EQ(fresh.backupLabel(0x0F), "Backup filesize: 0x270000; SMEM not included");
}

TEST(Configuration, FailedWriteNamesTheFile)
{
    TempDir dir;
    // A regular file used as a folder makes the path unwritable; the first setter throws, and the
    // message, in German, names the full path.
    const std::string blocker = dir.write("not-a-folder", "x");
    Configuration c(blocker + "/q.INI");
    try {
        c.setCable(ckSerial);
        FAIL();
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "In " + blocker + "/q.INI kann nicht geschrieben werden");
    }
}

}  // namespace
}  // namespace qm::support
