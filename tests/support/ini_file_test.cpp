/*
 * Exercises an INI text model and a file wrapper built on it. IniDocument::parse turns text into a
 * document, which is read through value, readString and the listing calls, changed through
 * setValue, deleteKey and eraseSection, and turned back into text by serialize. IniFile applies
 * the same rules to a path. Its Read calls give the fallbacks when the file can't be read. Its
 * writes and deletes change the file on disk, and load and save let a caller batch many changes
 * into one write. A failed write raises IniWriteError and leaves the folder as it was.
 */
#include "support/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "support/errors.h"
#include "support/watched_fifo.h"

namespace qm::support {
namespace {

using testkit::readFile;
using testkit::TempDir;
using testkit::WatchedFifo;
using Values = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

std::vector<std::string> folderListing(const std::filesystem::path& folder)
{
    // The names are sorted so that listings taken before and after a write compare equal no matter
    // the directory order. An extra name would mean a write left a temporary or stray file behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IniDocument, ValueRules)
{
    struct Case {
        std::string_view text, section, key;
        std::optional<std::string> value;
    };
    // The last case expects this overlong value to come back cut to IniDocument::MaxValueLength
    // characters.
    const std::string longLine = "[s]\nk=" + std::string(3000, 'x');
    // Values lose surrounding spaces and tabs unless a matching pair of quotes wraps them, and
    // then only the quotes go. A lone or mismatched quote stays. The first '=' splits the line.
    // Sections and keys match after trimming and regardless of case, bytes above 0x7F included.
    // The first matching key wins, and a repeated header doesn't merge into the first section, so
    // "j" under [S] is not found. Lines before any header, lines without ']' and ';' comment lines
    // hold nothing. A lone CR also ends a line.
    const Case cases[] = {
        {"[s]\nk=  a b \t", "s", "k", "a b"},
        {"[s]\nk=\"  a b  \"", "s", "k", "  a b  "},
        {"[s]\nk= 'x' ", "s", "k", "x"},
        {"[s]\nk=\"x'", "s", "k", "\"x'"},
        {"[s]\nk=\"", "s", "k", "\""},
        {"[s]\nk=\"\"x\"\"", "s", "k", "\"x\""},
        {"[s]\nk=\"\"", "s", "k", ""},
        {"[s]\nk=", "s", "k", ""},
        {"[s]\nk=a=b", "s", "k", "a=b"},
        {"[s]\n  Key Name  =v", " s ", " KEY NAME ", "v"},
        {"[SeC]\r\nKEY=v\r\n", "sec", "key", "v"},
        {"[\xC4x]\n\xE4=v", "\xE4X", "\xC4", "v"},
        {"  [ s ]  trailing text\nk=v", "S", "k", "v"},
        {"[s]\nk=1\nK=2\n[S]\nk=3\nj=4", "s", "k", "1"},
        {"[s]\nk=1\n[S]\nj=4", "s", "j", std::nullopt},
        {"[s]\n;k=1\nk=2", "s", "k", "2"},
        {"[s]\n  ;k=1", "s", "k", std::nullopt},
        {"k=1\n[s]", "s", "k", std::nullopt},
        {"[s\nk=v", "s", "k", std::nullopt},
        {"[s]\nnoise\n=v\nk=v", "s", "k", "v"},
        {"[a]\rk=1\r[b]\rk=2\r", "b", "k", "2"},
        {"[a]\r\nk=1\n[b]\rk=2", "b", "k", "2"},
        {"[s]\nk=1\n[t]\nk=2", "s", "k", "1"},
        {"[]\nk=v", "", "k", "v"},
        {longLine, "s", "k", std::string(IniDocument::MaxValueLength, 'x')},
    };
    for (const auto& c : cases) {
        const auto doc = IniDocument::parse(c.text);
        EXPECT_EQ(doc.value(c.section, c.key), c.value) << c.text;
        // readString gives the fallback only when value gives nullopt, so a present empty value
        // stays empty.
        EXPECT_EQ(doc.readString(c.section, c.key, "fb"), c.value.value_or("fb")) << c.text;
    }
}

TEST(IniDocument, ListsNamesOnceInFileOrderWithTheirFirstSpelling)
{
    // "x=0" sits before any header and makes no section. The later [ZETA] and [Alpha] headers add
    // no names, and "B" repeats "b". The "d" under [ZETA] is absent because only the first section
    // of a name is listed.
    const auto doc = IniDocument::parse(
        "x=0\n[Zeta]\nb=2\na=\"1\"\nB=3\n;c=4\n[alpha]\n[ZETA]\nd=5\n[Alpha]\n");
    EXPECT_EQ(doc.sectionNames(), (Names{"Zeta", "alpha"}));
    EXPECT_EQ(doc.keyNames("zeta"), (Names{"b", "a"}));
    EXPECT_EQ(doc.sectionValues("ZETA"), (Values{{"b", "2"}, {"a", "1"}}));
    EXPECT_TRUE(doc.hasSection("ALPHA"));
    EXPECT_FALSE(doc.hasSection("x"));
    EXPECT_TRUE(doc.keyNames("alpha").empty());
    EXPECT_TRUE(doc.sectionValues("missing").empty());
}

TEST(IniDocument, UnchangedTextSerializesByteForByte)
{
    // The inputs cover empty text, every line-break style, a missing final break, junk lines and
    // raw NUL and high bytes. All of them must come back unchanged.
    const std::string inputs[] = {
        "",
        "[s]\r\nk=v\r\n",
        "[s]\nk=v",
        "\r\r\n\n\r",
        "; c\r\n[a]\rk = \"v\" \n\n[b] x\r\njunk",
        std::string("\0\xFF\xFE[\x80]=\x01\r", 10),
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(IniDocument::parse(input).serialize(), input);
        // A change elsewhere leaves every existing line as it was.
        auto doc = IniDocument::parse(input);
        doc.setValue("new section", "k", "v");
        // A new section is appended after the existing bytes, so the old text is an exact prefix
        // of the result.
        EXPECT_EQ(doc.serialize().substr(0, input.size()), input);
    }
}

TEST(IniDocument, WritePlacements)
{
    struct Case {
        std::string_view before, section, key, value, after;
    };
    // A new document uses CRLF, and otherwise new lines copy the document's break style, as "\r"
    // does in the ninth case. A replaced line takes the new key's trimmed spelling and drops any
    // trailing text but keeps its own break. New keys go after the section's last key, before
    // blank lines. A new section gets exactly one blank line before it. Values with edge blanks or
    // quote characters are wrapped in double quotes, and CR and LF inside a value become spaces.
    const Case cases[] = {
        {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"[a]\r\nk=1\r\nx=2\r\n", "A", " K ", "3", "[a]\r\nK=3\r\nx=2\r\n"},
        {"[a]\nk=1 ; old\r\n", "a", "k", "2", "[a]\nk=2\r\n"},
        {"[a]\nk=1\n\n \n[b]\nz=1\n", "a", "n", "2", "[a]\nk=1\nn=2\n\n \n[b]\nz=1\n"},
        {"[a]\nk=1\n", "b", "n", "2", "[a]\nk=1\n\n[b]\nn=2\n"},
        {"[a]\nk=1\n\n", "b", "n", "2", "[a]\nk=1\n\n[b]\nn=2\n"},
        {"[a]\nk=1", "a", "n", "2", "[a]\nk=1\nn=2\n"},
        {"[a]", "a", "n", "2", "[a]\r\nn=2\r\n"},
        {"[a]\rk=1\r", "b", "n", "2", "[a]\rk=1\r\r[b]\rn=2\r"},
        {"[a]\nk=1\n[A]\nn=1\n", "a", "n", "2", "[a]\nk=1\nn=2\n[A]\nn=1\n"},
        {"[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n"},
        {"k=1\n", "a", "k", "2", "k=1\n\n[a]\nk=2\n"},
        {"[a]\n", "a", "k", " padded\t", "[a]\nk=\" padded\t\"\n"},
        {"[a]\n", "a", "k", "'q'", "[a]\nk=\"'q'\"\n"},
        {"[a]\n", "a", "k", "l1\r\n[b]\nl2", "[a]\nk=l1  [b] l2\n"},
    };
    for (const auto& c : cases) {
        auto doc = IniDocument::parse(c.before);
        doc.setValue(c.section, c.key, c.value);
        EXPECT_EQ(doc.serialize(), c.after) << c.before;
    }
}

TEST(IniDocument, WrittenValuesReadBackAndDisturbNothingElse)
{
    const std::string_view values[] = {
        "", " ", "  lead", "trail\t", "\"q\"", "'q'", "\"", "\"'", "a=b", ";c", "[t]",
        "x\ny=1", "x\r\n[t]\r\nk=1", "\xE4\xFF\x01", "\"\"",
    };
    const std::string_view base = "[s]\nother=keep\n[t]\nk=t\n";
    for (const auto value : values) {
        auto doc = IniDocument::parse(base);
        doc.setValue("s", "key", value);
        // Reparsing the serialized text shows that the write round-trips, with CR and LF as the
        // only bytes changed.
        doc = IniDocument::parse(doc.serialize());
        std::string expected(value);
        for (char& c : expected)
            if (c == '\r' || c == '\n') c = ' ';
        EXPECT_EQ(doc.value("s", "key"), expected) << value;
        EXPECT_EQ(doc.sectionValues("s"), (Values{{"other", "keep"}, {"key", expected}})) << value;
        EXPECT_EQ(doc.sectionValues("t"), (Values{{"k", "t"}})) << value;
        EXPECT_EQ(doc.sectionNames(), (Names{"s", "t"})) << value;
    }
}

TEST(IniDocument, RefusesNamesThatWouldReadAsSomethingElse)
{
    struct Case {
        std::string_view section, key;
    };
    // Keys may not be blank, contain '=', CR or LF, or start with '[' or ';' after blanks.
    // Sections may not contain ']', CR or LF. The text must stay untouched after the throw.
    const Case cases[] = {
        {"s", "a=b"}, {"s", "[x"}, {"s", " ;x"}, {"s", ""}, {"s", " \t"}, {"s", "a\nb"},
        {"s", "a\rb"}, {"a]b", "k"}, {"a\nb", "k"}, {"a\r", "k"},
    };
    const std::string text = "[s]\nk=1\n";
    for (const auto& c : cases) {
        auto doc = IniDocument::parse(text);
        EXPECT_THROW(doc.setValue(c.section, c.key, "v"), SupportError) << c.section << "/" << c.key;
        EXPECT_EQ(doc.serialize(), text);
    }
}

TEST(IniDocument, DeleteAndEraseLeaveNothingBehindToSurface)
{
    // deleteKey removes every spelling of the key in the first [s], K=3 included, so no duplicate
    // surfaces afterwards. The key under the later [S] stays. eraseSection then removes both [s]
    // and [S].
    auto doc = IniDocument::parse("[s]\nk=1\nj=2\nK=3\n[t]\nk=4\n[S]\nk=5\n");
    EXPECT_TRUE(doc.deleteKey(" S ", "k"));
    EXPECT_EQ(doc.value("s", "k"), std::nullopt);
    EXPECT_EQ(doc.serialize(), "[s]\nj=2\n[t]\nk=4\n[S]\nk=5\n");
    EXPECT_FALSE(doc.deleteKey("s", "k"));
    EXPECT_FALSE(doc.deleteKey("missing", "j"));

    EXPECT_TRUE(doc.eraseSection("s"));
    EXPECT_FALSE(doc.hasSection("s"));
    EXPECT_EQ(doc.serialize(), "[t]\nk=4\n");
    EXPECT_FALSE(doc.eraseSection("s"));
}

// ---- IniFile ----------------------------------------------------------------

TEST(IniFile, UnreadableFilesGiveTheFallbacks)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.ini");
    WatchedFifo fifo(dir.file("pipe.ini"));
    // The inputs are a missing file, a directory, content without an [s] section, a path below a
    // regular file and a FIFO.
    const std::string paths[] = {
        dir.file("missing.ini"),
        dir.file("folder.ini"),
        dir.write("garbage.ini", std::string("\0\xFF\x01[\x02\r\n=\x80", 10)),
        dir.file("garbage.ini/below.ini"),
        fifo.path(),
    };
    for (const auto& path : paths) {
        const IniFile ini(path);
        EXPECT_EQ(ini.ReadString("s", "k", "fb"), "fb") << path;
        EXPECT_EQ(ini.ReadInteger("s", "k", -7), -7) << path;
        EXPECT_TRUE(ini.ReadBool("s", "k", true)) << path;
        EXPECT_TRUE(ini.ReadSections().empty()) << path;
        EXPECT_FALSE(ini.ValueExists("s", "k")) << path;
    }
    // Opening a FIFO for reading blocks until a writer appears, so no read may have waited on it.
    EXPECT_FALSE(fifo.heldUpAReader());
}

TEST(IniFile, IntegersAndBooleans)
{
    struct Case {
        std::string_view text;
        int integer;  // with fallback 7
        bool boolean;  // with fallback true
    };
    // Integers may be decimal with blanks around them, '$' hex or '0x' hex, and quotes are
    // stripped. Fractions, text and values beyond the int range give the fallback. ReadBool gives
    // false here only when the value reads as 0, and gives the fallback where no number is read.
    const Case cases[] = {
        {"12", 12, true}, {" -3 ", -3, true}, {"$1F", 31, true}, {"0x10", 16, true},
        {"\"0\"", 0, false}, {"abc", 7, true}, {"", 7, true}, {"1.5", 7, true},
        {"99999999999", 7, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const IniFile ini(dir.write("n.ini", "[s]\r\nk=" + std::string(c.text) + "\r\n"));
        EXPECT_EQ(ini.ReadInteger("s", "k", 7), c.integer) << c.text;
        EXPECT_EQ(ini.ReadBool("s", "k", true), c.boolean) << c.text;
        EXPECT_FALSE(ini.ReadBool("s", "missing", false));
    }
}

TEST(IniFile, WritesCreateTheFolderAndReadBack)
{
    TempDir dir;
    IniFile ini(dir.file("config/user/settings.ini"));
    ini.WriteString("Main", "Name", "\xE4rger");
    ini.WriteInteger("Main", "Count", -12);
    ini.WriteBool("Flags", "On", true);
    ini.WriteBool("Flags", "Off", false);
    // A new file uses CRLF and a blank line between sections, and booleans are written as 1 and 0.
    EXPECT_EQ(readFile(ini.fileName()),
              "[Main]\r\nName=\xE4rger\r\nCount=-12\r\n\r\n[Flags]\r\nOn=1\r\nOff=0\r\n");
    EXPECT_EQ(ini.ReadString("main", "name", ""), "\xE4rger");
    EXPECT_EQ(ini.ReadInteger("MAIN", "count", 0), -12);
    EXPECT_TRUE(ini.ReadBool("flags", "on", false));
    EXPECT_FALSE(ini.ReadBool("flags", "off", true));
    EXPECT_EQ(ini.ReadSections(), (Names{"Main", "Flags"}));
    EXPECT_EQ(ini.ReadSection("main"), (Names{"Name", "Count"}));
    EXPECT_EQ(ini.ReadSectionValues("flags"), (Values{{"On", "1"}, {"Off", "0"}}));
    EXPECT_TRUE(ini.SectionExists("FLAGS"));
    EXPECT_TRUE(ini.ValueExists("flags", "ON"));

    ini.DeleteKey("main", "name");
    ini.EraseSection("flags");
    EXPECT_EQ(readFile(ini.fileName()), "[Main]\r\nCount=-12\r\n\r\n");
    // The missing folders were created, and no temporary file remains beside the target.
    EXPECT_EQ(folderListing(dir.path() / "config/user"), (Names{"settings.ini"}));
}

TEST(IniFile, RewriteKeepsForeignBytesLineBreaksAndPermissions)
{
    TempDir dir;
    const std::string original = "\xFF\xFE junk\n[s]\nk=\x80\x81\n; note \xE9\n";
    IniFile ini(dir.write("a.ini", original));
    ::chmod(ini.fileName().c_str(), 0640);
    ini.WriteString("s", "j", "2");
    EXPECT_EQ(readFile(ini.fileName()), "\xFF\xFE junk\n[s]\nk=\x80\x81\n; note \xE9\nj=2\n");
    EXPECT_EQ(ini.ReadString("s", "k", ""), "\x80\x81");
    // The rewrite keeps the file's 0640 mode and does not reset it.
    EXPECT_EQ(std::filesystem::status(ini.fileName()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST(IniFile, WritesThroughASymbolicLink)
{
    TempDir dir;
    const std::string target = dir.write("real.ini", "[s]\nk=1\n");
    std::filesystem::create_symlink(target, dir.file("link.ini"));
    IniFile ini(dir.file("link.ini"));
    ini.WriteString("s", "k", "2");
    // The link itself stays a link, and the new content lands in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readFile(target), "[s]\nk=2\n");
}

TEST(IniFile, DeletingNothingWritesNothing)
{
    TempDir dir;
    IniFile missing(dir.file("none.ini"));
    missing.DeleteKey("s", "k");
    missing.EraseSection("s");
    // With nothing to remove, no file is created and no write is tried, so even the read-only file
    // raises nothing.
    EXPECT_FALSE(std::filesystem::exists(missing.fileName()));

    // Nothing to remove, so even a read-only file is no error.
    IniFile readOnly(dir.write("ro.ini", "[s]\nk=1\n"));
    ::chmod(readOnly.fileName().c_str(), 0444);
    readOnly.DeleteKey("s", "j");
    readOnly.EraseSection("t");
}

TEST(IniFile, FailedWritesRaiseAndLeaveEverythingAsItWas)
{
    TempDir dir;
    const std::string content = "[s]\r\nk=1\r\n";
    const std::string readOnly = dir.write("ro.ini", content);
    ::chmod(readOnly.c_str(), 0444);
    const std::string underFile = dir.write("plain", "x") + "/sub/u.ini";
    std::filesystem::create_directory(dir.path() / "folder.ini");
    WatchedFifo fifo(dir.file("pipe.ini"));

    struct Case {
        std::string path;
        std::string_view section, key;
    };
    // Beside unwritable paths, invalid names are reported through the same IniWriteError with the
    // same path message. The listing check proves that no fresh.ini or temporary file was created.
    const Case cases[] = {
        {readOnly, "s", "k"},
        {underFile, "s", "k"},
        {dir.file("folder.ini"), "s", "k"},
        {fifo.path(), "s", "k"},
        {readOnly, "s", "new"},
        {dir.file("fresh.ini"), "s", "a=b"},
        {dir.file("fresh.ini"), "s]", "k"},
    };
    const auto before = folderListing(dir.path());
    for (const auto& c : cases) {
        IniFile ini(c.path);
        try {
            ini.WriteString(c.section, c.key, "2");
            ADD_FAILURE() << "no error for " << c.path << " " << c.key;
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "In " + c.path + " kann nicht geschrieben werden");
        }
        EXPECT_EQ(folderListing(dir.path()), before) << c.path;
    }
    IniFile ro(readOnly);
    EXPECT_THROW(ro.DeleteKey("s", "k"), IniWriteError);
    EXPECT_THROW(ro.EraseSection("s"), IniWriteError);
    // Saving unchanged content still counts as a write and fails on the read-only file.
    EXPECT_THROW(ro.save(ro.load()), IniWriteError);
    EXPECT_EQ(readFile(readOnly), content);
    EXPECT_EQ(folderListing(dir.path()), before);
    EXPECT_FALSE(fifo.heldUpAReader());
    // The FIFO must not have been replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo.path()));
}

TEST(IniFile, LoadOnceSaveOnce)
{
    TempDir dir;
    IniFile ini(dir.write("index.ini", "[repo]\nfirst=1\n"));
    auto doc = ini.load();
    for (int i = 0; i < 50; ++i) doc.setValue("repo", "key" + std::to_string(i), std::to_string(i * i));
    ini.save(doc);
    EXPECT_EQ(ini.ReadInteger("repo", "KEY49", 0), 49 * 49);
    EXPECT_EQ(ini.ReadString("repo", "first", ""), "1");
    // The count is 51 because there are fifty new keys plus "first". KEY49 matches key49
    // regardless of case and reads 49*49 = 2401.
    EXPECT_EQ(ini.ReadSection("repo").size(), 51u);
}

}  // namespace
}  // namespace qm::support
