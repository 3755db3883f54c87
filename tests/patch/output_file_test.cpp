/*
 * Checks OutputFile, which writes new content for a path and puts it in place only on commit().
 * Dropping it without commit() leaves the old content, and a commit leaves no temporary file
 * behind. A symlink and the file's permission bits survive the replacement. Folders, read-only
 * files and paths inside missing folders are refused with a PatchError when the object is
 * constructed.
 */
#include "patch/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kit/temp_dir.h"
#include "patch/patch_errors.h"

namespace qm::patch {
namespace {

namespace fs = std::filesystem;

TEST(OutputFile, ReplacesWholeOrNotAtAll)
{
    testkit::TempDir dir;
    const std::string path = dir.write("out.txt", "old");
    {
        OutputFile out(path);
        out.write("new, not committed");
    }
    // The object went out of scope without commit(), so the file still holds its old content.
    EXPECT_EQ(testkit::readFile(path), "old");
    {
        OutputFile out(path);
        out.write("new");
        out.commit();
    }
    EXPECT_EQ(testkit::readFile(path), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST(OutputFile, KeepsPermissionsAndWritesThroughALink)
{
    testkit::TempDir dir;
    const std::string real = dir.write("real.txt", "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir.file("link.txt"));
    OutputFile out(dir.file("link.txt"));
    out.write("new");
    out.commit();
    // The link is not replaced by a regular file; the new bytes land in the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(testkit::readFile(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OutputFile, RefusesFoldersAndReadOnlyFiles)
{
    testkit::TempDir dir;
    fs::create_directory(dir.file("folder"));
    EXPECT_THROW(OutputFile{dir.file("folder")}, PatchError);
    const std::string locked = dir.write("locked.txt", "keep");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    EXPECT_THROW(OutputFile{locked}, PatchError);
    // The refused read-only file keeps its content.
    EXPECT_EQ(testkit::readFile(locked), "keep");
    EXPECT_THROW(OutputFile{dir.file("missing/x.txt")}, PatchError);
}

}  // namespace
}  // namespace qm::patch
