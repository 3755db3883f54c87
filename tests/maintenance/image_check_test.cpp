/*
 * Tests FXCheckImage and its wrappers checkImage and checkImageWith on images made by buildImage.
 * The OS version picks the layout, which fixes the OS end, the backup area and the size needed.
 * Between the OS marker and eight bytes before the OS end, the checksum sums bytes, skipping that
 * backup area when there is one. Other tests cover the info text's keys and formats, BIOS type
 * lookup, early errors that leave outputs untouched, window messages, logging, the wordwise sum,
 * scaled-down geometry and the result texts. The check helper fills every output with a sentinel
 * first, so a test can see which outputs were written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "kit/scripted_sink.h"
#include "kit/temp_dir.h"
#include "maintenance/image_builder.h"
#include "maintenance/image_check.h"

namespace qm::maintenance {
namespace {

using testkit::TempDir;

// Sentinel loaded into outputs before a call, so a test can tell an untouched output from a
// written one.
constexpr std::uint32_t Unset = 0xDEADBEEF;

struct Checked {
    std::uint8_t result = 0xFF;
    std::string info;
    std::int32_t biosType = static_cast<std::int32_t>(Unset);
    std::uint32_t backupOffset = Unset;
    std::int32_t backupBlocks = static_cast<std::int32_t>(Unset);
};

Checked check(const std::string& path, OperationFlags flags = 0, bool checkRepository = false,
              support::TMiniLogger* logger = nullptr)
{
    Checked c;
    // Backup offset and block count are passed by pointer, BIOS type and info text by reference.
    // The final flag is false in every call here.
    c.result = FXCheckImage(path, flags, &c.backupOffset, &c.backupBlocks, c.biosType, c.info, logger,
                            checkRepository, false);
    return c;
}

std::map<std::string, std::string> infoValues(const std::string& info)
{
    std::map<std::string, std::string> values;
    // Parses "KEY=value" lines separated by CRLF; the last line needs no CRLF, and a repeated key
    // keeps its last value. A line without '=' becomes both key and value, since find gives npos
    // and npos + 1 wraps to 0.
    for (std::size_t pos = 0; pos < info.size();) {
        const std::size_t end = info.find("\r\n", pos);
        const std::string line = info.substr(pos, end - pos);
        values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        pos = end == std::string::npos ? info.size() : end + 2;
    }
    return values;
}

std::string hex8(std::uint32_t v)
{
    char buf[16];
    // Upper-case, zero-padded, eight digits: the format of the hex values in the info text.
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// XOR with 0xFF changes every bit, so the byte differs from its old value whatever it was.
void flip(std::string& bytes, std::size_t offset) { bytes[offset] = static_cast<char>(bytes[offset] ^ 0xFF); }

ImageRecipe recipeFor(const std::string& version, int biosRow)
{
    ImageRecipe s;
    s.osVersion = version;
    s.biosRow = biosRow;
    return s;
}

struct LayoutCase {
    const char* version;
    int biosRow;
    std::uint32_t size;
    std::uint32_t osEnd;
    std::uint32_t backupOffset;
    std::int32_t backupBlocks;
    const char* biosName;
};

// For each case: the OS version and BIOS row fed to buildImage, the file size, where the OS ends,
// and the backup area the check must report. Version 01.05 has three blocks at 0x230000, 01.02 has
// none, and the rest have two blocks starting at the OS end.
const LayoutCase layoutCases[] = {
    {"01.05.0000", 0, 0x270000, 0x270000, 0x230000, 3, "standard BIOS"},
    {"01.02.0000", 3, 0x270000, 0x270000, 0, 0, "slim BIOS"},
    {"02.01.0000", 6, 0x270000, 0x250000, 0x250000, 2, "GII BIOS"},
    {"03.01.0000", 10, 0x400000, 0x250000, 0x250000, 2, "GII-2 BIOS"},
    {"02.00.0000", 9, 0x200000, 0x1E0000, 0x1E0000, 2, "fx-7400GII BIOS"},
    {"03.00.0000", 9, 0x400000, 0x1E0000, 0x1E0000, 2, "fx-7400GII BIOS"},
};

class ImageCheck : public ::testing::Test {
protected:
    TempDir dir;
    std::string image(const std::string& name, const std::string& bytes) { return dir.write(name, bytes); }
};

TEST_F(ImageCheck, EveryLayoutOfTheBuilderIsAcceptedWithItsBackupArea)
{
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.version + std::string(" row ") + std::to_string(c.biosRow));
        ImageRecipe recipe = recipeFor(c.version, c.biosRow);
        recipe.size = c.size;
        const std::string path = image("a.fls", buildImage(recipe));
        const Checked got = check(path);
        // got.info is streamed on failure, so the reason shows in the test output.
        EXPECT_EQ(got.result, CheckOK) << got.info;
        EXPECT_EQ(got.backupOffset, c.backupOffset);
        EXPECT_EQ(got.backupBlocks, c.backupBlocks);
        EXPECT_EQ(got.biosType, KnownBiosTable[static_cast<std::size_t>(c.biosRow)].type);
        const auto values = infoValues(got.info);
        EXPECT_EQ(values.at("BIOSIMAGETYPE"), c.biosName);
        EXPECT_EQ(values.at("FILESIZE"), hex8(c.size));
        // The computed and stored sums match for every builder layout.
        EXPECT_EQ(values.at("OSCHKCALC"), values.at("OSCHKSAVE"));

        // The recover flag makes the check report no backup area at all: offset 0, zero blocks.
        const Checked recover = check(path, FlagRecoverBackupArea);
        EXPECT_EQ(recover.result, CheckOK);
        EXPECT_EQ(recover.backupOffset, 0u);
        EXPECT_EQ(recover.backupBlocks, 0);
    }
}

TEST_F(ImageCheck, CheckImageGathersTheOutputsAndPassesItsOptionsOn)
{
    const std::string path = image("a.fls", buildImage(recipeFor("01.05.0000", 0)));
    // checkImage must return exactly what FXCheckImage writes into its outputs, for both flag
    // values.
    for (const OperationFlags flags : {OperationFlags{0}, FlagRecoverBackupArea}) {
        SCOPED_TRACE(flags);
        const Checked expected = check(path, flags);
        const CheckedImage got = checkImage(path, flags);
        EXPECT_EQ(got.result, expected.result);
        EXPECT_EQ(got.info, expected.info);
        EXPECT_EQ(got.biosType, expected.biosType);
        EXPECT_EQ(got.backupAreaOffset, expected.backupOffset);
        EXPECT_EQ(got.backupAreaBlocks, expected.backupBlocks);
    }
    {
        testkit::ScriptedWindow window;
        EXPECT_EQ(checkImage(path, 0, {.checkRepository = true}).result, CheckOK);
        // With checkRepository set, the verdict appears as a message of kind 3 in the scripted
        // window.
        EXPECT_EQ(window.sink().textsOf(3).back(), "Checksum OK!");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("IMAGEINFO.INI")));
    // updateRepository writes IMAGEINFO.INI beside the image; it was absent before the call.
    EXPECT_EQ(checkImage(path, 0, {.updateRepository = true}).result, CheckOK);
    EXPECT_TRUE(std::filesystem::exists(dir.file("IMAGEINFO.INI")));
}

// The sum a reader of the layout table would compute, byte by byte.
std::uint32_t plainOsSum(const std::string& bytes, std::uint32_t osEnd, bool skipBackupArea)
{
    std::uint32_t sum = 0;
    // Sums from 0x10000 up to, but not including, osEnd - 8, leaving out the stored checksum and
    // what follows it. The skip covers 0x230000 up to 0x260000, the three blocks of the 01.05
    // backup area.
    for (std::uint32_t i = 0x10000; i < osEnd - 8; ++i)
        if (!skipBackupArea || i < 0x230000 || i >= 0x260000) sum += static_cast<std::uint8_t>(bytes[i]);
    return sum;
}

TEST_F(ImageCheck, InfoTextHasEveryKeyInOrderWithItsExactFormat)
{
    ImageRecipe recipe = recipeFor("02.02.0000", 0);
    // The last two ID bytes, 0x00 and 0x0D, appear as ".." in CALCID.
    recipe.calcId = std::array<std::uint8_t, 8>{'Q', 'M', '1', '2', 'a', 'b', 0x00, 0x0D};
    recipe.typeInfo1 = 0x41424300;
    // High half 0x00AA gives "(NON-SD)". 0xFFAA gives "(SD)", and any other high half gives no
    // label.
    recipe.typeInfo2 = 0x00AA0007;
    recipe.syscallAddress = 0x8001007C;
    recipe.osDate = "2010.0704.0915";
    const std::string bytes = buildImage(recipe);
    const Checked got = check(image("i.fls", bytes));
    // The expected sum is computed independently with plainOsSum. The layout of version 02.02 has
    // no backup area to skip.
    const std::string sum = hex8(plainOsSum(bytes, 0x250000, false));
    EXPECT_EQ(got.result, CheckOK);
    // Keys come in this fixed order, each ending in CRLF. TYPEINFO1's zero byte is shown as '.'.
    EXPECT_EQ(got.info, "FILESIZE=00270000\r\n"
                        "BIOSDATE=2005.0623.1652\r\n"
                        "CALCID=QM12ab..\r\n"
                        "BIOSCHK=0060DD16\r\n"
                        "TYPEINFO1=41424300 (ABC.)\r\n"
                        "TYPEINFO2=00AA0007 (NON-SD)\r\n"
                        "BIOSIMAGETYPE=standard BIOS\r\n"
                        "OSVERSION=02.02.0000\r\n"
                        "SYSCALLADR=8001007C\r\n"
                        "OSDATE=2010.0704.0915\r\n"
                        "OSCHKCALC=" + sum + "\r\n"
                        "OSCHKSAVE=" + sum + "\r\n");
}

TEST_F(ImageCheck, FieldValuesAreShownAsTheTablesSay)
{
    struct Case {
        const char* what;
        std::function<void(ImageRecipe&)> change;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"no ID", [](ImageRecipe&) {}, "CALCID", "***deactivated***"},
        {"ID with one 0xFF", [](ImageRecipe& s) { s.calcId = std::array<std::uint8_t, 8>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xFF}; },
         "CALCID", "ABCDEFG\xFF"},
        {"SD", [](ImageRecipe& s) { s.typeInfo2 = 0xFFAA1234; }, "TYPEINFO2", "FFAA1234 (SD)"},
        {"neither SD nor NON-SD", [](ImageRecipe& s) { s.typeInfo2 = 0xFFAB0000; }, "TYPEINFO2", "FFAB0000"},
        {"0x00AA in the low half", [](ImageRecipe& s) { s.typeInfo2 = 0x000000AA; }, "TYPEINFO2", "000000AA"},
        {"type 1 bytes", [](ImageRecipe& s) { s.typeInfo1 = 0x7A302D5F; }, "TYPEINFO1", "7A302D5F (z0..)"},
        {"unknown BIOS date", [](ImageRecipe& s) { s.biosRow = -1; }, "BIOSIMAGETYPE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageRecipe recipe;
        c.change(recipe);
        const Checked got = check(image("f.fls", buildImage(recipe)));
        EXPECT_EQ(got.result, CheckOK);
        EXPECT_EQ(infoValues(got.info).at(c.key), c.value);
    }
}

TEST_F(ImageCheck, BiosTypeNeedsTheFirstMatchingRowsChecksum)
{
    // Row 6's date with row 7's checksum: the search stops at row 6.
    std::string bytes = buildImage(recipeFor("02.01.0000", 6));
    // The stored bytes appear in BIOSCHK in the same order, most significant first.
    bytes.replace(BiosChecksumOffset, 4, std::string("\x00\x6B\x2C\xE6", 4));
    Checked got = check(image("b.fls", bytes));
    EXPECT_EQ(got.result, CheckOK);
    // Lookup stops at the first row whose date matches. A checksum that only a later row has does
    // not rescue it.
    EXPECT_EQ(got.biosType, UnknownBiosType);
    EXPECT_EQ(infoValues(got.info).at("BIOSIMAGETYPE"), "");
    EXPECT_EQ(infoValues(got.info).at("BIOSCHK"), "006B2CE6");

    // An fx-7400GII date with a wrong checksum is no fx-7400GII: layout 1,
    // which a 0x200000 file is too short for.
    bytes = buildImage(recipeFor("02.01.0000", 9));
    bytes[BiosChecksumOffset + 3] = 0;
    got = check(image("c.fls", bytes));
    // An unknown BIOS falls back to the first layout, which needs more than 0x200000 bytes, so the
    // size is refused.
    EXPECT_EQ(got.result, CheckFileSizeError);
    EXPECT_EQ(got.biosType, UnknownBiosType);

    for (std::int32_t t : {6, 0x10002, -1, 8, 0x7FFF})
        EXPECT_EQ(BiosTypeName(t), t == 6 ? "fx-CG20 BIOS" : t == 0x10002 ? "GII BIOS" : "") << t;
}

TEST_F(ImageCheck, OsVersionSelectsTheLayoutOrIsRejected)
{
    struct Case {
        const char* version;
        int biosRow;
        std::uint8_t result;
        std::uint32_t backupOffset;
    };
    const Case cases[] = {
        {"01.05.0000", 0, CheckOK, 0x230000},  {"01.00.0000", 9, CheckOK, 0x230000},
        {"01.02.0000", 0, CheckOK, 0},         {"02.04.0000", 0, CheckOsVersionError, Unset},
        {"02.01.0001", 0, CheckOsVersionError, Unset}, {"00.01.0000", 0, CheckOsVersionError, Unset},
        {"1.05.00000", 0, CheckOsVersionError, Unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ImageRecipe recipe = recipeFor(c.version, c.biosRow);
        recipe.size = 0x270000;
        const Checked got = check(image("v.fls", buildImage(recipe)));
        EXPECT_EQ(got.result, c.result) << got.info;
        EXPECT_EQ(got.backupOffset, c.backupOffset);
        EXPECT_EQ(infoValues(got.info).at("OSVERSION"), c.version);
        // On rejection, OSVERSION is still reported but OSDATE is missing, and the backup offset
        // keeps its sentinel.
        EXPECT_EQ(infoValues(got.info).count("OSDATE"), c.result == CheckOK ? 1u : 0u);
    }
}

TEST_F(ImageCheck, ChecksummedRangeEndsEightBytesBeforeOsEnd)
{
    struct Case {
        const char* version;
        int biosRow;
        std::uint32_t offset;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"02.01.0000", 0, 0x10008, CheckChecksumError},      // first byte after the marker
        {"02.01.0000", 0, 0xFFF0, CheckOK},                  // boot code: not summed
        {"02.01.0000", 0, 0x250000 - 0x20, CheckChecksumError},  // OS date
        {"02.01.0000", 0, 0x250000 - 9, CheckChecksumError},
        {"02.01.0000", 0, 0x250000 - 8, CheckChecksumError},  // the stored checksum itself
        {"02.01.0000", 0, 0x250000 - 5, CheckChecksumError},
        {"02.01.0000", 0, 0x250000 - 4, CheckOK},
        {"02.01.0000", 0, 0x250000 - 1, CheckOK},
        {"02.01.0000", 0, 0x250000, CheckOK},  // beyond OS end
        {"01.05.0000", 0, 0x22FFFF, CheckChecksumError},
        {"01.05.0000", 0, 0x230000, CheckOK},  // backup area: skipped
        {"01.05.0000", 0, 0x25FFFF, CheckOK},
        {"01.05.0000", 0, 0x260000, CheckChecksumError},
        {"01.05.0000", 0, 0x270000 - 9, CheckChecksumError},
        {"01.05.0000", 0, 0x270000 - 3, CheckOK},
        {"01.02.0000", 0, 0x230000, CheckChecksumError},  // no backup area in this layout
        {"01.02.0000", 0, 0x270000 - 2, CheckOK},
        {"02.01.0000", 9, 0x1E0000 - 9, CheckChecksumError},
        {"02.01.0000", 9, 0x1E0000 - 4, CheckOK},
        {"02.01.0000", 9, 0x1E0000, CheckOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + (" at " + hex8(c.offset)));
        std::string bytes = buildImage(recipeFor(c.version, c.biosRow));
        flip(bytes, c.offset);
        const Checked got = check(image("x.fls", bytes));
        EXPECT_EQ(got.result, c.result) << got.info;
    }
}

TEST_F(ImageCheck, SizesAroundTheLimits)
{
    struct Case {
        const char* version;
        int biosRow;
        std::uint32_t size;
        std::uint8_t result;
        std::string infoBegins;
    };
    const Case cases[] = {
        {"02.01.0000", 0, 0, CheckFileSizeError, "Filesize error(1): 00000000"},
        {"02.01.0000", 0, 0x1FFFFF, CheckFileSizeError, "Filesize error(1): 001FFFFF"},
        {"02.01.0000", 0, 0x200000, CheckFileSizeError, "Filesize error(2): 00200000FILESIZE=00200000\r\n"},
        {"02.01.0000", 0, 0x26FFFF, CheckFileSizeError, "Filesize error(2): 0026FFFF"},
        {"02.01.0000", 0, 0x270000, CheckOK, "FILESIZE=00270000\r\n"},
        {"01.05.0000", 0, 0x26FFFF, CheckFileSizeError, "Filesize error(2): 0026FFFF"},
        {"01.05.0000", 0, 0x270001, CheckOK, "FILESIZE=00270001\r\n"},
        {"01.02.0000", 0, 0x26FFF8, CheckFileSizeError, "Filesize error(2): 0026FFF8"},
        {"02.01.0000", 9, 0x1FFFFF, CheckFileSizeError, "Filesize error(1): 001FFFFF"},
        {"02.01.0000", 9, 0x200000, CheckOK, "FILESIZE=00200000\r\n"},
        {"02.01.0000", 9, 0x3FFFFF, CheckOK, "FILESIZE=003FFFFF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + (" size " + hex8(c.size)));
        std::string bytes = buildImage(recipeFor(c.version, c.biosRow));
        // Shrinks the image or pads it with 0x5C, which changes only the size.
        bytes.resize(c.size, '\x5C');
        const Checked got = check(image("s.fls", bytes));
        EXPECT_EQ(got.result, c.result) << got.info;
        EXPECT_EQ(got.info.substr(0, c.infoBegins.size()), c.infoBegins);
        // Below 0x200000 the info is only the error line. From 0x200000 on, the error line is
        // followed by the info text. For example, error(2) at 0x200000 is followed by
        // "FILESIZE=00200000".
        if (c.size < 0x200000) {
            EXPECT_EQ(got.info, c.infoBegins);
        }
    }
}

TEST_F(ImageCheck, EarlyErrorsAndSkippedCheck)
{
    std::string noMarker = buildImage(ImageRecipe{});
    // Changing the marker's last byte makes the file fail the CASIOWIN check.
    noMarker[OsMarkerOffset + 7] = 'w';
    const std::string notAnImage = image("garbage.fls", "not an image at all");
    std::filesystem::create_directory(dir.file("folder.fls"));
    // A named pipe is not a regular file, and the check reports it as an exception.
    ASSERT_EQ(::mkfifo(dir.file("pipe.fls").c_str(), 0600), 0);

    struct Case {
        std::string path;
        OperationFlags flags;
        std::uint8_t result;
        std::string info;
    };
    const Case cases[] = {
        {image("m.fls", noMarker), 0, CheckCasiowinError, "CASIOWIN errorFILESIZE=00270000\r\n"},
        {dir.file("missing.fls"), 0, CheckFileDoesNotExist, "File does not exist: " + dir.file("missing.fls")},
        {dir.file("missing.fls"), FlagIgnoreChecksum, CheckFileDoesNotExist,
         "File does not exist: " + dir.file("missing.fls")},
        {dir.file("folder.fls"), 0, CheckFileDoesNotExist, "File does not exist: " + dir.file("folder.fls")},
        {notAnImage, FlagIgnoreChecksum | FlagRecoverBackupArea, CheckOK, ""},
        {dir.file("pipe.fls"), 0, CheckException, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Checked got;
        // Shows that every case replaces the info text, with an empty string where the expected
        // info is empty.
        got.info = "left over";
        got.result = FXCheckImage(c.path, c.flags, &got.backupOffset, &got.backupBlocks, got.biosType, got.info,
                                  nullptr, false, false);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.info, c.info);
        // None of these paths write the backup or BIOS outputs, including the OK result from the
        // ignored checksum.
        EXPECT_EQ(got.backupOffset, Unset) << "outputs untouched";
        EXPECT_EQ(got.biosType, static_cast<std::int32_t>(Unset));
    }
}

TEST_F(ImageCheck, WindowHearsProgressAndVerdictOnlyInInteractiveRuns)
{
    ImageRecipe recipe;
    const std::string good = image("good.fls", buildImage(recipe));
    recipe.badChecksum = true;
    const std::string bad = image("bad.fls", buildImage(recipe));

    {
        testkit::ScriptedWindow window;
        EXPECT_EQ(check(good, 0, true).result, CheckOK);
        const auto& sink = window.sink();
        EXPECT_EQ(sink.textsOf(3), (std::vector<std::string>{"FXCheckImage " + good, "Checksum OK!"}));
        EXPECT_EQ(sink.textsOf(17), (std::vector<std::string>{"02.01.0000"}));
        // Message kind 1 carries the OS end and kind 17 the OS version. Kind 2 is posted every
        // 0x10000 bytes from 0 to 0x240000: 1 + 0x240000 / 0x10000 = 37 positions.
        EXPECT_EQ(sink.textsOf(1), (std::vector<std::string>{std::to_string(0x250000)}));
        const auto positions = sink.textsOf(2);
        ASSERT_EQ(positions.size(), 1u + (0x250000 - 0x10000) / 0x10000);
        EXPECT_EQ(positions.front(), "0");
        EXPECT_EQ(positions[1], std::to_string(0x10000));
        EXPECT_EQ(positions.back(), std::to_string(0x240000));
    }
    {
        testkit::ScriptedWindow window;
        EXPECT_EQ(check(bad, 0, true).result, CheckChecksumError);
        EXPECT_EQ(window.sink().textsOf(3).back(), "Checksum NOT OK!");
    }
    {
        testkit::ScriptedWindow window;
        EXPECT_EQ(check(good, 0, false).result, CheckOK);
        // Without checkRepository, only the opening FXCheckImage message reaches the window.
        ASSERT_EQ(window.sink().messages().size(), 1u);
        EXPECT_EQ(window.sink().textsOf(3), (std::vector<std::string>{"FXCheckImage " + good}));
    }
    {
        testkit::ScriptedWindow window;
        // An unknown version gets an error dialog only in an interactive run.
        window.sink().expectDialog(support::MsgKind::Error, support::mrOk, "OS-version at offset 0x10020 unknown!");
        EXPECT_EQ(check(image("v.fls", buildImage(recipeFor("04.00.0000", 0))), 0, true).result,
                  CheckOsVersionError);
    }
    {
        testkit::ScriptedWindow window;
        ASSERT_EQ(::mkfifo(dir.file("pipe.fls").c_str(), 0600), 0);
        EXPECT_EQ(check(dir.file("pipe.fls")).result, CheckException);
        // The exception text reaches the window even without checkRepository.
        EXPECT_EQ(window.sink().textsOf(3).back(), "exception: before reset (not a regular file)");
    }
}

std::vector<std::string> logTexts(const std::string& path)
{
    // Each line: program name, date, time, then the text.
    std::vector<std::string> texts;
    const std::string log = testkit::readFile(path);
    for (std::size_t pos = 0; pos < log.size();) {
        const std::size_t end = log.find("\r\n", pos);
        const std::string line = log.substr(pos, end - pos);
        std::size_t start = 0;
        // Drops the first three space-separated fields, leaving the logged text. Lines are
        // expected to end in CRLF.
        for (int blanks = 0; blanks < 3; ++blanks) start = line.find(' ', start) + 1;
        texts.push_back(line.substr(start));
        pos = end + 2;
    }
    return texts;
}

TEST_F(ImageCheck, LogsEachStepIndented)
{
    const std::string path = image("log.fls", buildImage(recipeFor("01.02.0000", 0)));
    support::TMiniLogger logger("quillmark", dir.path().string());
    logger.Enabled = true;
    logger.FileName = dir.file("check.log");
    EXPECT_EQ(check(path, 0, false, &logger).result, CheckOK);
    const auto texts = logTexts(logger.FileName);
    ASSERT_EQ(texts.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{"FX9860_transfer_protocol.FXCheckImage:entry", path, "CheckRepository off",
                                        "  FILESIZE=00270000", "  CASIOWIN"}));
    EXPECT_EQ(texts[12], "  SYSCALLADR=80010070");
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 13, texts.end()),
              (std::vector<std::string>{"  calculate checksum:start (os:2)", "  calculate checksum:end",
                                        "  closefile", "  OSDATE=2012.0315.1030", texts[17], texts[18],
                                        "FX9860_transfer_protocol.FXCheckImage:exit"}));
    EXPECT_EQ(texts[17].substr(0, 12), "  OSCHKCALC=");

    // After FirstWrite is set, the log holds only the next run's lines.
    logger.FirstWrite = true;
    EXPECT_EQ(check(path, FlagIgnoreChecksum, true, &logger).result, CheckOK);
    EXPECT_EQ(logTexts(logger.FileName),
              (std::vector<std::string>{"FX9860_transfer_protocol.FXCheckImage:entry", path, "CheckRepository ON",
                                        "  fxIgnoreChk", "FX9860_transfer_protocol.FXCheckImage:exit"}));

    logger.FirstWrite = true;
    // The log file is removed first, so its absence afterwards shows the missing-file run logged
    // nothing.
    std::remove(logger.FileName.c_str());
    EXPECT_EQ(check(dir.file("none.fls"), 0, false, &logger).result, CheckFileDoesNotExist);
    EXPECT_FALSE(std::filesystem::exists(logger.FileName)) << "nothing is logged for a missing file";
}

TEST(ImageChecksum, WordwiseSumEqualsByteSum)
{
    std::vector<std::uint8_t> data(0x10000 + 13);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    const std::vector<std::uint8_t> full(0x10000 + 13, 0xFF);
    // Two inputs: varied bytes, and all 0xFF, the largest byte value. Starts of 1 and 7 are
    // unaligned. The counts straddle 8, 1024 and 8200 and reach a full 0x10000.
    for (const std::vector<std::uint8_t>* bytes : {&std::as_const(data), &full}) {
        for (std::size_t start : {0u, 1u, 7u}) {
            for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 8200u, 0x10000u}) {
                // Starting at 0xFFFFFF00 makes the sum wrap past 2^32, and both ways must wrap the
                // same.
                std::uint32_t plain = 0xFFFFFF00u;
                for (std::size_t i = 0; i < count; ++i) plain += (*bytes)[start + i];
                EXPECT_EQ(addBytes(0xFFFFFF00u, bytes->data() + start, count), plain) << start << "+" << count;
            }
        }
    }
}

TEST(ImageGeometryScaled, SmallImagesFollowTheSameRules)
{
    // A factor of 4 shifts every offset right by four bits (÷16). A 0x270000 layout becomes
    // 0x27000 bytes, and the row 9 image becomes 0x20000.
    const ImageGeometry small = ImageGeometry::scaledDown(4);
    TempDir dir;
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.version);
        std::string bytes = buildImage(recipeFor(c.version, c.biosRow), small);
        EXPECT_EQ(bytes.size(), c.biosRow == 9 ? 0x20000u : 0x27000u);
        const std::string path = dir.write("s.fls", bytes);
        std::int32_t type = 0;
        std::uint32_t offset = 0;
        std::string info;
        // The block count output may be null.
        EXPECT_EQ(checkImageWith(small, path, 0, &offset, nullptr, type, info, nullptr, false, false), CheckOK) << info;
        EXPECT_EQ(offset, c.backupOffset >> 4);
        // With scaled geometry, osEnd - 9 still falls inside the summed range, so flipping it must
        // fail the check.
        flip(bytes, (c.osEnd >> 4) - 9);
        testkit::writeFile(path, bytes);
        EXPECT_EQ(checkImageWith(small, path, 0, nullptr, nullptr, type, info, nullptr, false, false),
                  CheckChecksumError);
    }
    // A factor of 5 is refused.
    EXPECT_THROW(ImageGeometry::scaledDown(5), std::invalid_argument);
}

TEST(CheckResultTexts, CodesAndUndefined)
{
    const std::vector<std::string> texts{"OK",           "OSVERSION_ERROR",     "UNKNOWN ERROR",   "FILESIZE_ERROR",
                                         "CHECKSUM_ERROR", "CASIOWIN_ERROR",    "FILE_DOES_NOT_EXIST",
                                         "FILERESET_ERROR", "FILESEEK_ERROR", "EXCEPTION"};
    // Codes 0 to 9 have texts, with 2 being "UNKNOWN ERROR". -1, 10 and 11 give "undefined".
    for (int code = -1; code <= 11; ++code)
        EXPECT_EQ(CheckResultText(code), code >= 0 && code <= 9 ? texts[static_cast<std::size_t>(code)] : "undefined");
}

}  // namespace
}  // namespace qm::maintenance
