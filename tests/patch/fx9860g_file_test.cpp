/*
 * Checks the wrapper that runs one patch script on its own. Start lines and errors reach the
 * window, while per-line reports stay hidden. After a failed check, a read-only target opened in
 * place is closed, locked again and left with the edits already made. A script that needs a target
 * before any is open ends in a PatchError.
 */
#include "patch/fx9860g_file.h"

#include <gtest/gtest.h>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "patch/patch_errors.h"
#include "support/file_utils.h"

namespace qm::patch {
namespace {

TEST(BugfixWrapper, ReportsToTheWindowAndLeavesNoTargetOpen)
{
    testkit::TempDir dir;
    testkit::ScriptedWindow window;
    const std::string target = dir.write("t.bin", "abcd");
    const std::string script = dir.write(
        "fix.psc", "TARGETUNLOCK=TRUE\r\nTARGETFILE=" + target + "\r\nINSERTLIST=$41\r\nCHECKSTRING=9,x\r\n");
    // The target is made read-only, so the script's TARGETUNLOCK is needed to write it, and the
    // lock being restored can be checked afterwards.
    ASSERT_TRUE(support::ChangeAttributes(target, support::faReadOnly, true));

    TFX9860GFile(script).RunScript();
    EXPECT_TRUE(window.sink().logContains("Start! fix.psc"));
    EXPECT_TRUE(window.sink().logContains("Position exceeds filesize! CHECKSTRING=9,x"));
    EXPECT_FALSE(window.sink().logContains("INSERTLIST"));  // per-line reports need REPORTALL
    // closed, locked again and, being the user's own file, kept
    EXPECT_EQ(testkit::readFile(target), "Abcd");
    EXPECT_TRUE(support::IsReadOnly(target));

    const std::string broken = dir.write("broken.psc", "GOTO=1\r\n");
    EXPECT_THROW(TFX9860GFile(broken).RunScript(), PatchError);
}

}  // namespace
}  // namespace qm::patch
