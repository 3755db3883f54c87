/*
 * Checks the timing and diagnostics helpers. elapsedPrefix formats time since a start,
 * DiagnosticText keeps a capped list of lines, and TMiniLogger writes a per-run log file.
 * FreeAndNil3 releases a unique_ptr, records the class in destructionLogState, and appends an
 * error-log line under the AppEnv "UD" folder when the object's Destroy throws.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "kit/temp_dir.h"
#include "support/appenv.h"
#include "support/diagnostic_text.h"
#include "support/free_and_nil.h"
#include "support/mini_logger.h"

namespace qm::support {
namespace {

using testkit::readFile;
using testkit::TempDir;

TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // ms defaults to 0, so most calls give whole seconds.
    return encodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(DiagnosticText, ElapsedPrefix)
{
    const TDateTime start = at(2026, 3, 1, 10, 0, 0);
    // The prefix is hours:minutes:seconds.milliseconds, with hours taken modulo 24. One day, 1 h,
    // 2 min and 3.004 s after the start gives "01:02:03.004:".
    struct Case {
        TDateTime now;
        const char* expected;
    } cases[] = {
        {at(2026, 3, 1, 10, 0, 12, 345), "00:00:12.345:"},
        {at(2026, 3, 2, 11, 2, 3, 4), "01:02:03.004:"},  // over 24 hours wraps
        {start, "00:00:00.000:"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedPrefix(c.now, start), c.expected);
    // Before the first command the start is the origin: the time of day shows.
    EXPECT_EQ(elapsedPrefix(at(2026, 3, 1, 23, 59, 58, 999), 0), "23:59:58.999:");
}

TEST(DiagnosticText, EmptiedWhenMoreThanAThousandLines)
{
    DiagnosticText d;
    // Up to 1001 lines are kept. The 1002nd add returns true and restarts the list with only that
    // line.
    for (int i = 0; i < 1001; ++i) EXPECT_FALSE(d.add("line " + std::to_string(i)));
    EXPECT_EQ(d.lines().size(), 1001u);
    EXPECT_TRUE(d.add("next"));
    ASSERT_EQ(d.lines().size(), 1u);
    EXPECT_EQ(d.lines()[0], "next");

    DiagnosticText multi;
    multi.add("a\r\nb\nc");
    // The text is split at CRLF and at LF alike.
    EXPECT_EQ(multi.lines(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MiniLogger, EachRunEmptiesTheFileAndLinesHaveTheirFormat)
{
    TempDir dir;
    ManualClock clock(at(2025, 12, 24, 13, 45, 0));
    for (const char* run : {"first", "second"}) {
        TMiniLogger log("a.b.exe", dir.path().string(), clock);
        log.Enabled = true;
        log.InProgramDir = true;
        log.Write(std::string(run) + " 1");
        log.Write(std::string(run) + " 2");
    }
    // Both runs write to the same file, and only the second run's lines remain. The name is the
    // program name up to its first dot plus ".LOG". Each line holds that name, the date, the time,
    // the text and CRLF.
    EXPECT_EQ(readFile(dir.file("a.LOG")),
              "a 24.12.2025 13:45:00 second 1\r\na 24.12.2025 13:45:00 second 2\r\n");
}

TEST(MiniLogger, DisabledOrUnwritableWritesNothingAndNeverFails)
{
    TempDir dir;
    TMiniLogger off("q", dir.path().string());
    off.InProgramDir = true;
    off.Write("x");
    EXPECT_FALSE(std::filesystem::exists(dir.file("q.LOG")));

    TMiniLogger bad("q", dir.path().string());
    bad.Enabled = true;
    // FileName points below a regular file, so the log can't be created, and Write must swallow
    // that.
    bad.FileName = dir.write("file", "") + "/sub/q.LOG";
    EXPECT_NO_THROW(bad.Write("lost"));
    EXPECT_NO_THROW(bad.Write("lost again"));
}

// Destroy throws like a failing close. The destructor sets the flag so the test can see that the
// memory was freed anyway.
struct Fragile {
    bool* destroyed;
    void Destroy() { throw std::runtime_error("close failed"); }
    ~Fragile() { *destroyed = true; }
};

struct Plain {
    virtual ~Plain() = default;
};
struct Derived : Plain {};

class FreeAndNil : public ::testing::Test {
protected:
    TempDir dir;
    // Shutting the environment down and clearing the log state gives each test no "UD" value and
    // zero counters. TearDown keeps a "UD" from leaking into later tests.
    void SetUp() override
    {
        ShutdownAppEnv();
        destructionLogState() = {};
    }
    void TearDown() override { ShutdownAppEnv(); }
    std::string logPath() const { return dir.file("FreeAndNil3_ErrorLog.TXT"); }
};

TEST_F(FreeAndNil, ReleasesAndClearsAndSwallowsDestructionErrors)
{
    AppEnv().PSetValue("UD", dir.path().string() + "/");

    std::unique_ptr<Plain> plain = std::make_unique<Derived>();
    FreeAndNil3(plain);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(destructionLogState().stage, 4);
    // The recorded name is the full demangled class name.
    EXPECT_EQ(destructionLogState().className, "qm::support::(anonymous namespace)::Derived");

    std::unique_ptr<Plain> none;
    FreeAndNil3(none);
    EXPECT_EQ(destructionLogState().stage, 4);
    // A null pointer changes nothing and writes no log line.
    EXPECT_FALSE(std::filesystem::exists(logPath()));

    bool destroyed = false;
    for (int i = 0; i < 2; ++i) {
        auto fragile = std::make_unique<Fragile>(Fragile{&destroyed});
        EXPECT_NO_THROW(FreeAndNil3(fragile));
        EXPECT_EQ(fragile, nullptr) << "cleared before the object is destroyed";
        EXPECT_TRUE(destroyed) << "the memory is released even when Destroy fails";
    }
    const std::string log = readFile(logPath());
    // The timestamp comes from the real clock, so only the lengths of two lines are compared.
    ASSERT_EQ(log.size(), 2 * std::string("24.12.2025 13:45:00.000 00000000 03 qm::support::(anonymous namespace)::Fragile\r\n").size()) << log;
    // Offset 23 is just past the timestamp, which is 10 characters of date, a space and 12
    // characters of time.
    EXPECT_EQ(log.substr(23, 14), " 00000000 03 q");
}

TEST_F(FreeAndNil, NothingIsWrittenWithoutUdOrAfterAThousandLines)
{
    bool destroyed = false;
    auto fragile = std::make_unique<Fragile>(Fragile{&destroyed});
    FreeAndNil3(fragile);  // no environment yet: UD blank
    AppEnv().PSetValue("UD", "");
    fragile = std::make_unique<Fragile>(Fragile{&destroyed});
    FreeAndNil3(fragile);
    EXPECT_EQ(destructionLogState().linesWritten, 0);

    AppEnv().PSetValue("UD", dir.path().string() + "/");
    // The count is set past 1000 lines, and then no more lines are written even with a valid UD.
    destructionLogState().linesWritten = 1001;
    fragile = std::make_unique<Fragile>(Fragile{&destroyed});
    FreeAndNil3(fragile);
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

}  // namespace
}  // namespace qm::support
