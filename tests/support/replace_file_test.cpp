/*
 * replaceFile writes new content over a path. On failure it returns false, stores the reason in
 * the given string and leaves the old file as it was. On success it leaves the reason string
 * untouched.
 */
#include "support/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "kit/temp_dir.h"

namespace qm::support {
namespace {

using testkit::readFile;
using testkit::TempDir;

TEST(ReplaceFile, AFailureSaysWhyAndLeavesTheOldFile)
{
    TempDir dir;
    const std::string plain = dir.write("plain", "x");
    const std::string locked = dir.write("locked", "old");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {plain + "/sub", "Not a directory"},
        {locked, "the file is read-only"},
        {dir.path().string(), "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The reason starts "stale" to prove that a failure overwrites it.
        std::string reason = "stale";
        EXPECT_FALSE(replaceFile(c.path, "new", {}, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(readFile(plain), "x");
    EXPECT_EQ(readFile(locked), "old");

    std::string untouched = "untouched";
    EXPECT_TRUE(replaceFile(plain, "new", {}, &untouched));
    EXPECT_EQ(readFile(plain), "new");
    EXPECT_EQ(untouched, "untouched");
}

}  // namespace
}  // namespace qm::support
