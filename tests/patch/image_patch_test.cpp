// A patch script that changes a flash image's OS version and recomputes the
// OS checksum leaves an image the image check accepts.

#include <gtest/gtest.h>

#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "patch/patch_numbers.h"
#include "patch_fixture.h"

namespace qm::patch {
namespace {

using namespace maintenance;

class ImagePatchTest : public testkit::PatchFixture {
protected:
    // Runs the image check on os.fls and returns its result code. Details the check finds, such as
    // OSVERSION, are written into info.
    std::uint8_t check(std::string& info)
    {
        std::int32_t biosType = 0;
        return FXCheckImage(file("os.fls"), 0, nullptr, nullptr, biosType, info, nullptr, false, false);
    }
};

TEST_F(ImagePatchTest, NewOsVersionWithRecomputedChecksumPassesTheCheck)
{
    ImageRecipe recipe;
    recipe.osVersion = "02.01.0000";
    const auto layout = layoutOf(recipe);
    ASSERT_TRUE(layout);
    const std::uint32_t osEnd = ImageGeometry::standard().of(*layout).osEnd;
    dir.write("os.fls", buildImage(recipe));

    // Checks that the old version text is at $10020, then writes ASCII "02.02.0000" over it, byte
    // by byte.
    EXPECT_TRUE(run({"TARGETFILE=os.fls", "CHECKSTRING=$10020,02.01.0000", "GOTO=$10020",
                     "INSERTLIST=$30,$32,$2E,$30,$32,$2E,$30,$30,$30,$30"}));
    std::string info;
    // Only the version bytes changed, so the stored OS checksum no longer matches and the check
    // reports a checksum error.
    EXPECT_EQ(check(info), CheckChecksumError);

    // The sum runs from $10000 to osEnd-9 and is stored at osEnd-8. hex8 gives eight hex digits,
    // which need a $ in front to be read as hex by the script.
    EXPECT_TRUE(run({"TARGETFILE=os.fls", "CHKSUM_INIT=0", "CHKSUM_CALC=$10000," + hex8(osEnd - 9).insert(0, "$"),
                     "CHKSUM_SAVE=$" + hex8(osEnd - 8), "CHECKSTRING=$10020,02.02.0000"}));
    info.clear();
    EXPECT_EQ(check(info), CheckOK) << info;
    EXPECT_NE(info.find("OSVERSION=02.02.0000"), std::string::npos) << info;
}

}  // namespace
}  // namespace qm::patch
