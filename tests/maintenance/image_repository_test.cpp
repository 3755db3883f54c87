/*
 * Exercises the image repository, which FXCheckImage (with recording on) and SaveImageInfo
 * maintain beside the images: an index IMAGEINFO.INI with one section per image file name, plus
 * two listings of the same sections ordered by OS date and by BIOS date. The fixture builds images
 * from recipes into a temporary folder, records them the way recovery does, and reads the three
 * files back; listings are parsed only by their section header lines. The tests cover the first
 * recording, clone detection on a second check, pruning of deleted images, sort order, scanning
 * for unknown images, interactive checks, failed writes that must leave the index whole, and
 * damaged index entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"
#include "maintenance/image_repository.h"
#include "support/errors.h"
#include "support/ini_file.h"

namespace qm::maintenance {
namespace {

using testkit::readFile;
using testkit::TempDir;

// The literal holds eight characters plus its terminator; only the eight characters are copied,
// one byte each, into the calc-id array.
std::array<std::uint8_t, 8> id(const char (&text)[9])
{
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
    return bytes;
}

class Repository : public ::testing::Test {
protected:
    TempDir dir;

    std::string index() const { return readFile(dir.file("IMAGEINFO.INI")); }
    support::IniDocument indexDoc() const { return support::IniDocument::parse(index()); }
    std::string osListing() const { return readFile(dir.file("IMAGEINFO_SORT_OSDATE.INI")); }
    std::string biosListing() const { return readFile(dir.file("IMAGEINFO_SORT_BIOSDATE.INI")); }

    // buildImage turns the recipe into the file's bytes; the returned string is the written file's
    // path.
    std::string put(const std::string& name, const ImageRecipe& recipe) const { return dir.write(name, buildImage(recipe)); }

    // Checks and records an image the way OS recovery does with the repository on.
    std::uint8_t record(const std::string& name, std::string* info = nullptr) const
    {
        // The second-last argument is false here, while the interactive test passes true there;
        // the last argument true turns the repository step on.
        std::int32_t type = 0;
        std::string text;
        const std::uint8_t result =
            FXCheckImage(dir.file(name), 0, nullptr, nullptr, type, text, nullptr, false, true);
        // info receives the record text, which the tests compare with the section body in the
        // index.
        if (info) *info = text;
        return result;
    }

    // Walks the listing line by line on CRLF and collects the text between '[' and the first ']'
    // of each line that starts with '['; a final line without CRLF is still read, and blank
    // separator lines are skipped.
    static std::vector<std::string> sectionsOf(const std::string& listing)
    {
        std::vector<std::string> names;
        for (std::size_t pos = 0; pos < listing.size();) {
            const std::size_t end = listing.find("\r\n", pos);
            if (listing[pos] == '[') names.push_back(listing.substr(pos + 1, listing.find(']', pos) - pos - 1));
            pos = end == std::string::npos ? listing.size() : end + 2;
        }
        return names;
    }
};

TEST_F(Repository, FirstRecordingWritesTheImageInfoAndBothListings)
{
    put("a.fls", ImageRecipe{});
    std::string info;
    ASSERT_EQ(record("a.fls", &info), CheckOK);
    // The index holds the header followed by exactly the info text; each listing section ends with
    // an extra blank CRLF line, and with a single image both listings are the same.
    EXPECT_EQ(index(), "[a.fls]\r\n" + info);
    EXPECT_EQ(osListing(), "[a.fls]\r\n" + info + "\r\n");
    EXPECT_EQ(biosListing(), osListing());
}

TEST_F(Repository, IdenticalContentBecomesACloneOnlyWhenCheckedAgain)
{
    // a and b are byte-identical with the same ID, c has the same content under another ID, and d
    // differs through its seed.
    ImageRecipe recipe;
    recipe.calcId = id("QM000001");
    put("a.fls", recipe);
    put("b.fls", recipe);
    recipe.calcId = id("QM000002");
    put("c.fls", recipe);
    recipe.seed = 2;
    put("d.fls", recipe);

    // The first pass finds no clones: every image is recorded in full with 12 keys, even a and b,
    // which match.
    for (const char* name : {"a.fls", "b.fls", "c.fls", "d.fls"}) ASSERT_EQ(record(name), CheckOK);
    for (const char* name : {"a.fls", "b.fls", "c.fls", "d.fls"})
        EXPECT_EQ(indexDoc().keyNames(name).size(), 12u) << name << " is recorded in full the first time";

    // Only on a second check do b and c turn into clones of a. Re-checking a and d afterwards must
    // leave the index byte for byte unchanged.
    ASSERT_EQ(record("b.fls"), CheckOK);
    ASSERT_EQ(record("c.fls"), CheckOK);
    const std::string settled = index();
    ASSERT_EQ(record("a.fls"), CheckOK);
    ASSERT_EQ(record("d.fls"), CheckOK);
    EXPECT_EQ(index(), settled) << "an image matching its own section leaves the index as it is";

    const auto doc = indexDoc();
    using Values = std::vector<std::pair<std::string, std::string>>;
    // b keeps only CLONE, while c also keeps its own CALCID because its ID differs from a's.
    EXPECT_EQ(doc.sectionValues("b.fls"), (Values{{"CLONE", "a.fls"}}));
    EXPECT_EQ(doc.sectionValues("c.fls"), (Values{{"CLONE", "a.fls"}, {"CALCID", "QM000002"}}));
    EXPECT_EQ(doc.keyNames("d.fls").size(), 12u);
    // The sections rewritten as clones, b and c, end up after the full sections, in the order they
    // were checked again.
    EXPECT_EQ(doc.sectionNames(), (std::vector<std::string>{"a.fls", "d.fls", "b.fls", "c.fls"}));
}

TEST_F(Repository, VanishedImagesLeaveIndexAndListings)
{
    for (const char* name : {"a.fls", "b.G1S", "c.fls"}) {
        ImageRecipe recipe;
        // The first letter of the name seeds each recipe, so the three images differ in content.
        recipe.seed = static_cast<std::uint64_t>(name[0]);
        put(name, recipe);
        ASSERT_EQ(record(name), CheckOK);
    }
    std::filesystem::remove(dir.file("a.fls"));
    std::filesystem::remove(dir.file("c.fls"));
    // Recording b.G1S alone removes the sections of the two deleted files from the index and both
    // listings, and the upper-case extension is kept as it stands.
    ASSERT_EQ(record("b.G1S"), CheckOK);
    EXPECT_EQ(indexDoc().sectionNames(), (std::vector<std::string>{"b.G1S"}));
    EXPECT_EQ(sectionsOf(osListing()), (std::vector<std::string>{"b.G1S"}));
    EXPECT_EQ(sectionsOf(biosListing()), (std::vector<std::string>{"b.G1S"}));
}

TEST_F(Repository, ListingsSortByDatesWithoutRegardToCaseAndClonesFirst)
{
    struct Image {
        const char* name;
        int biosRow;
        const char* osDate;
    };
    // Worked order: by OS date old (2009) comes first, then a and B (same date), then new (2012);
    // by BIOS date new (2005), then a and B (2007), then old (2009). The tie puts a before B,
    // which a plain byte comparison would reverse, so names compare without regard to case.
    const Image images[] = {
        {"new.fls", 0, "2012.0101.0000"},     // BIOS 2005.0623
        {"old.fls", 6, "2009.0101.0000"},     // BIOS 2009.0203
        {"B.fls", 3, "2010.0101.0000"},       // BIOS 2007.0206
        {"a.fls", 3, "2010.0101.0000"},
    };
    for (const Image& image : images) {
        ImageRecipe recipe;
        recipe.biosRow = image.biosRow;
        recipe.osDate = image.osDate;
        recipe.seed = static_cast<std::uint64_t>(image.name[0]);
        put(image.name, recipe);
        ASSERT_EQ(record(image.name), CheckOK);
    }
    // copy.fls is byte-identical to new.fls; it is recorded in full the first time and becomes
    // CLONE=new.fls on the second check.
    dir.write("copy.fls", readFile(dir.file("new.fls")));
    ASSERT_EQ(record("copy.fls"), CheckOK);
    ASSERT_EQ(record("copy.fls"), CheckOK);
    ASSERT_EQ(indexDoc().readString("copy.fls", "CLONE", ""), "new.fls");

    // The clone heads both listings whatever its dates.
    EXPECT_EQ(sectionsOf(osListing()), (std::vector<std::string>{"copy.fls", "old.fls", "a.fls", "B.fls", "new.fls"}));
    EXPECT_EQ(sectionsOf(biosListing()),
              (std::vector<std::string>{"copy.fls", "new.fls", "a.fls", "B.fls", "old.fls"}));
    const std::string listing = osListing();
    // 30 characters: "[copy.fls]\r\n" (12), "CLONE=new.fls\r\n" (15), the blank "\r\n" (2) and the
    // next section's "[" (1), so a clone section is only its CLONE line.
    EXPECT_EQ(listing.substr(0, 30), "[copy.fls]\r\nCLONE=new.fls\r\n\r\n[");
}

TEST_F(Repository, ScanReturnsUnknownImagesOfEitherCase)
{
    // Of these, only the .fls and .g1s names in any letter case other than known.fls should be
    // reported; the folder named folder.fls and the name containing ']' must be left out too.
    for (const char* name : {"known.fls", "x.FLS", "y.g1s", "z.G1S", "sheet.xls", "note.txt", "w.fls"})
        dir.write(name, "x");
    std::filesystem::create_directory(dir.file("folder.fls"));
    dir.write("odd]name.fls", "x");
    // The stale value shows that the result replaces what unknown held.
    std::string unknown = "stale";
    SaveImageInfo(dir.file("known.fls"), "FILESIZE=00000001\r\n", true, unknown);
    const std::string folder = dir.path().string() + "/";
    // Each unknown image comes as a full path ending in CRLF; the expected text lists them in name
    // order.
    EXPECT_EQ(unknown, folder + "w.fls\r\n" + folder + "x.FLS\r\n" + folder + "y.g1s\r\n" + folder + "z.G1S\r\n");

    // With the scan turned off, unknown is emptied.
    SaveImageInfo(dir.file("known.fls"), "FILESIZE=00000001\r\n", false, unknown);
    EXPECT_EQ(unknown, "");
}

TEST_F(Repository, InteractiveCheckRecordsTheFoldersUnknownImages)
{
    put("main.fls", ImageRecipe{});
    ImageRecipe recipe;
    recipe.seed = 7;
    put("other.G1S", recipe);
    recipe.badChecksum = true;
    put("damaged.fls", recipe);
    std::string broken = buildImage(ImageRecipe{});
    // Changing a byte of the OS marker makes broken.fls fail with CASIOWIN_ERROR.
    broken[OsMarkerOffset] = 'c';
    dir.write("broken.fls", broken);

    testkit::ScriptedWindow window;
    std::int32_t type = 0;
    std::string info;
    // main.fls is checked interactively with recording on, which also checks the folder's three
    // unrecorded images.
    ASSERT_EQ(FXCheckImage(dir.file("main.fls"), 0, nullptr, nullptr, type, info, nullptr, true, true), CheckOK);

    // damaged.fls is recorded despite its checksum error, while broken.fls gets no section.
    EXPECT_EQ(indexDoc().sectionNames(), (std::vector<std::string>{"main.fls", "damaged.fls", "other.G1S"}));
    std::vector<std::string> progress;
    for (const std::string& text : window.sink().textsOf(3))
        if (text.starts_with("Image-Repository:") || text.starts_with("Error: ")) progress.push_back(text);
    // The three images are taken in name order, broken, damaged, other; each progress line is
    // followed by the error of a failing image.
    EXPECT_EQ(progress, (std::vector<std::string>{"Image-Repository:1 of 3", "Error: CASIOWIN_ERROR",
                                                  "Image-Repository:2 of 3", "Error: CHECKSUM_ERROR",
                                                  "Image-Repository:3 of 3"}));
    EXPECT_EQ(window.sink().textsOf(17).size(), 1u) << "the re-checks are not interactive";
}

TEST_F(Repository, FailedWritesRaiseAndLeaveNoHalfWrittenIndex)
{
    struct Case {
        // indexWritten tells whether the index is complete before the failure, as when only a
        // listing cannot be written.
        const char* what;
        std::function<void(const TempDir&)> prepare;
        std::string image;  // relative to the folder
        bool indexWritten;
    };
    const Case cases[] = {
        {"index is a folder", [](const TempDir& d) { std::filesystem::create_directory(d.file("IMAGEINFO.INI")); },
         "a.fls", false},
        {"index is read-only",
         [](const TempDir& d) {
             // The existing section names a file that exists, so the old index content stays
             // meaningful and can be compared afterwards.
             d.write("IMAGEINFO.INI", "[old.fls]\r\nFILESIZE=1\r\n");
             d.write("old.fls", "x");
             ::chmod(d.file("IMAGEINFO.INI").c_str(), 0444);
         },
         "a.fls", false},
        {"listing is a folder",
         [](const TempDir& d) { std::filesystem::create_directory(d.file("IMAGEINFO_SORT_BIOSDATE.INI")); }, "a.fls",
         true},
        {"folder inside a regular file", [](const TempDir& d) { d.write("plain", "x"); }, "plain/sub/a.fls", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        c.prepare(d);
        // Content to compare against later; empty when the index is not a regular file.
        const std::string before =
            std::filesystem::is_regular_file(d.file("IMAGEINFO.INI")) ? readFile(d.file("IMAGEINFO.INI")) : "";
        std::error_code ignored;  // fails for the folder inside a file, as it should
        // The error_code overload keeps the expected failure from throwing here; SaveImageInfo
        // must then meet it.
        std::filesystem::create_directories(std::filesystem::path(d.file(c.image)).parent_path(), ignored);
        std::string unknown;
        // Every case must end in IniWriteError, whether the index, a listing or the image's folder
        // is the obstacle.
        EXPECT_THROW(SaveImageInfo(d.file(c.image), "FILESIZE=00270000\r\nOSDATE=x\r\n", true, unknown),
                     support::IniWriteError);
        const bool isFile = std::filesystem::is_regular_file(d.file("IMAGEINFO.INI"));
        if (c.indexWritten) {
            ASSERT_TRUE(isFile);
            // When only a listing fails, the index is already complete and holds the new section
            // alone.
            EXPECT_EQ(readFile(d.file("IMAGEINFO.INI")), "[a.fls]\r\nFILESIZE=00270000\r\nOSDATE=x\r\n");
        } else if (isFile) {
            // Otherwise an existing index must be byte for byte what it was.
            EXPECT_EQ(readFile(d.file("IMAGEINFO.INI")), before);
        }
        // No file whose name contains ".tmp" may remain in the folder after a failed write.
        for (const auto& entry : std::filesystem::directory_iterator(d.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(Repository, ErrorsOfTheRepositoryStepReachTheCaller)
{
    put("a]b.fls", ImageRecipe{});
    std::int32_t type = 0;
    std::string info;
    // A ']' cannot be part of a section name, so the repository step throws RepositoryError out of
    // FXCheckImage before any index is created.
    EXPECT_THROW(FXCheckImage(dir.file("a]b.fls"), 0, nullptr, nullptr, type, info, nullptr, false, true),
                 RepositoryError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("IMAGEINFO.INI")));

    put("a.fls", ImageRecipe{});
    // A folder where the OS listing should go makes the write throw, and IniWriteError passes
    // through FXCheckImage unchanged.
    std::filesystem::create_directory(dir.file("IMAGEINFO_SORT_OSDATE.INI"));
    EXPECT_THROW(FXCheckImage(dir.file("a.fls"), 0, nullptr, nullptr, type, info, nullptr, false, true),
                 support::IniWriteError);
}

TEST_F(Repository, DamagedIndexEntriesNeitherMatchNorMisnameListings)
{
    dir.write("idonly.fls", "x");
    dir.write("semi.fls", "x");
    dir.write("new.fls", "x");
    // The index holds three damaged sections: one with only an ID, one with malformed dates, and
    // one for new.fls with a malformed ID.
    dir.write("IMAGEINFO.INI", "[idonly.fls]\r\nCALCID=QM000009\r\n\r\n"
                               "[semi.fls]\r\nOSDATE=2010;0101\r\nBIOSDATE=b\r\n\r\n"
                               "[new.fls]\r\nCALCID=x\r\n");
    std::string unknown;
    // Saving new.fls replaces its damaged section with exactly the given info and takes no key
    // over from the other sections.
    SaveImageInfo(dir.file("new.fls"), "CALCID=QM000001\r\n", false, unknown);
    EXPECT_EQ(indexDoc().sectionValues("new.fls"),
              (std::vector<std::pair<std::string, std::string>>{{"CALCID", "QM000001"}}))
        << "a section holding only an ID says nothing about the content";
    // The sections without usable dates still appear under their own names; semi.fls keeps its
    // malformed values verbatim in the listing.
    EXPECT_EQ(sectionsOf(osListing()), (std::vector<std::string>{"idonly.fls", "new.fls", "semi.fls"}));
    EXPECT_NE(osListing().find("[semi.fls]\r\nOSDATE=2010;0101\r\nBIOSDATE=b\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qm::maintenance
