/*
 * Tests the text helpers that handle separator-joined lists and small string edits. GetToken and
 * NextToken read 1-based fields and return a code. CountTokens, ListIndexOf, AppendToList and
 * AddToList work on the same list form, with items compared after trimming and upper-casing. The
 * rest cover replacement, deletion, marker stripping, bool text, byte order and program names.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::support {
namespace {

TEST(IsBlank, SpacesTabsAndExtraCharacters)
{
    struct Case {
        std::string_view text, extra;
        bool blank;
    };
    // Only spaces, tabs and the extra characters count as blank. CR, LF and NUL do not, and empty
    // text is blank.
    const Case cases[] = {
        {"", "", true},        {" \t ", "", true},    {" x ", "", false},
        {"\r\n", "", false},   {" - ", "-", true},    {"-+-", "+-", true},
        {" -x", "-", false},   {std::string_view("\0", 1), "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBlank(c.text, c.extra), c.blank) << '"' << c.text << "\" extra \"" << c.extra << '"';
}

TEST(GetToken, FieldsAndCodes)
{
    struct Case {
        std::string_view text;
        int index;
        std::string_view separator, field;
        int code;
    };
    // Code 0 means the field was found and more follow, 1 means it was the last field, and 2 means
    // the index is past the end, with the field cleared. An index of 0 or below gives an empty
    // field with code 0. An empty separator makes the whole text one field.
    const Case cases[] = {
        {"a,b,c", 1, ",", "a", 0},
        {"a,b,c", 3, ",", "c", 1},
        {"a,b,c", 4, ",", "", 2},
        {"a,,c", 2, ",", "", 0},
        {"a,", 2, ",", "", 1},
        {" a , b", 1, ",", " a ", 0},  // fields are not trimmed
        {"", 1, ",", "", 1},
        {"a,b", 0, ",", "", 0},
        {"a,b", -3, ",", "", 0},
        {"x\r\ny\r\n\r\nz", 2, "\r\n", "y", 0},
        {"x\r\ny\r\n\r\nz", 3, "\r\n", "", 0},
        {"x\r\ny\r\n\r\nz", 4, "\r\n", "z", 1},
        {"x\ry", 1, "\r\n", "x\ry", 1},  // half a separator does not cut
        {"a::::b", 2, "::", "", 0},
        {"a,b", 1, "", "a,b", 1},  // no separator: one field
        {"a,b", 2, "", "", 2},
    };
    for (const auto& c : cases) {
        std::string field = "stale";
        EXPECT_EQ(GetToken(c.text, c.index, c.separator, field), c.code)
            << '"' << c.text << "\" #" << c.index;
        EXPECT_EQ(field, c.field) << '"' << c.text << "\" #" << c.index;
    }
}

TEST(NextToken, WalksTheFieldsAndAdvancesTheIndex)
{
    std::vector<std::string> fields;
    std::string field;
    int index = 0;
    int code = 0;
    // NextToken first advances the index, so starting from 0 reads field 1. After four fields the
    // index is 4 and the code is 1.
    do {
        code = NextToken("one;;two;three", index, ";", field);
        fields.push_back(field);
    } while (code == 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(fields, (std::vector<std::string>{"one", "", "two", "three"}));

    // On "one;two", index 5 lies past the end, so the code is 2 and the field is empty.
    EXPECT_EQ(NextToken("one;two", index, ";", field), 2);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(field, "");
}

TEST(CountTokens, Counts)
{
    struct Case {
        std::string_view text, separator;
        int count;
    };
    // Blank text counts 0. Separator matches are counted at every position, overlapping ones
    // included. "a::::b" has "::" at positions 1, 2 and 3, giving 4, and "aaa" has "aa" twice,
    // giving 3.
    const Case cases[] = {
        {"", ",", 0},         {" \t", ",", 0},        {"a", ",", 1},
        {"a,,b", ",", 3},     {"a,", ",", 2},         {",", ",", 2},
        {"a\r\nb", "\r\n", 2}, {"a::::b", "::", 4},   {":::", "::", 3},
        {"aaa", "aa", 3},     {"a,b", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountTokens(c.text, c.separator), c.count) << '"' << c.text << "\" / \"" << c.separator << '"';
}

TEST(ListIndexOf, TrimmedUpperCasedMatch)
{
    struct Case {
        std::string_view list, item, separator;
        int index;
    };
    // Results are 1-based, and -1 means not found. A blank item or a blank or space separator
    // gives 0. Duplicates report the first position.
    const Case cases[] = {
        {" com1 ,COM2", "com2", ",", 2},
        {" com1 ,COM2", "\tCOM1 ", ",", 1},
        {"com1,com2", "com3", ",", -1},
        {"", "com1", ",", -1},
        {"a,b,a", "A", ",", 1},
        {"x\r\n\xE4rger\r\ny", "\xC4RGER", "\r\n", 2},  // Windows-1252 a-umlaut
        {"com1,com2", "com1,com2", ",", -1},
        {"com1", "", ",", 0},
        {"com1", " \t", ",", 0},
        {"com1", "com1", "", 0},
        {"com1", "com1", " ", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListIndexOf(c.list, c.item, c.separator), c.index) << '"' << c.list << "\" / \"" << c.item << '"';
        // ListContains holds only for a positive index, so the 0 cases give false.
        EXPECT_EQ(ListContains(c.list, c.item, c.separator), c.index > 0) << '"' << c.list << "\" / \"" << c.item << '"';
    }
}

TEST(AppendToList, AddsSeparatorOnlyAfterNonBlankList)
{
    EXPECT_EQ(AppendToList("a", "b", ","), "a,b");
    // AppendToList doesn't check for duplicates, and a blank list is replaced rather than joined.
    EXPECT_EQ(AppendToList("a", "a", ","), "a,a");
    EXPECT_EQ(AppendToList("", "b", ","), "b");
    EXPECT_EQ(AppendToList(" \t", "b", ","), "b");
    EXPECT_EQ(AppendToList("x", "y", "\r\n"), "x\r\ny");
}

TEST(AddToList, SkipsBlankAndContainedItems)
{
    struct Case {
        std::string_view list, item, separator, result;
    };
    const Case cases[] = {
        {"", "COM1", "\r\n", "COM1"},
        {"COM1", "COM2", "\r\n", "COM1\r\nCOM2"},
        {"COM1\r\nCOM2", " com2 ", "\r\n", "COM1\r\nCOM2"},
        {"COM1", "  ", "\r\n", "COM1"},
        {"a;b", "c", ";", "a;b;c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddToList(c.list, c.item, c.separator), c.result) << '"' << c.list << "\" + \"" << c.item << '"';

    std::string list;
    // "A" and "b " match existing items after trimming and upper-casing, so they are skipped.
    for (const char* item : {"a", "b", "A", "c", "b "}) list = AddToList(list, item, ",");
    EXPECT_EQ(list, "a,b,c");
}

TEST(ReplaceText, ReplacesEveryOccurrenceOnce)
{
    struct Case {
        std::string_view text, oldText, newText;
        bool ignoreCase;
        std::string_view result;
    };
    // Matches are taken left to right without overlap. With ignoreCase, a replacement equal to the
    // old text under that rule leaves the text as it was. Empty old text changes nothing.
    const Case cases[] = {
        {"aaa", "a", "aa", false, "aaaaaa"},  // inserted text is not searched again
        {"aaaa", "aa", "b", false, "bb"},
        {"aaa", "aa", "b", false, "ba"},
        {"a-b-c", "-", "", false, "abc"},
        {"Abc abc", "abc", "x", false, "Abc x"},
        {"Abc abc", "abc", "x", true, "x x"},
        {"\xE4pfel \xC4PFEL", "\xC4PFEL", "Obst", true, "Obst Obst"},
        {"\xE4pfel \xC4PFEL", "\xC4PFEL", "Obst", false, "\xE4pfel Obst"},
        {"com1 Com1", "com1", "COM1", true, "com1 Com1"},  // equal under the case rule: unchanged
        {"abc", "b", "b", true, "abc"},
        {"abc", "", "x", false, "abc"},
        {"abc", "", "x", true, "abc"},
        {"", "a", "b", false, ""},
        {"abc", "abcd", "x", false, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceText(c.text, c.oldText, c.newText, c.ignoreCase), c.result)
            << '"' << c.text << "\" \"" << c.oldText << "\"->\"" << c.newText << "\" ic=" << c.ignoreCase;
}

TEST(ReplaceChar, ReplacesEveryByte)
{
    std::string text = "a/b/c\xE4/";
    // Works byte by byte in place, bytes above 0x7F included.
    ReplaceChar(text, '/', '\\');
    EXPECT_EQ(text, "a\\b\\c\xE4\\");
    ReplaceChar(text, '\xE4', 'a');
    EXPECT_EQ(text, "a\\b\\ca\\");
}

TEST(Pair, SplitsAtFirstEquals)
{
    struct Case {
        std::string_view text, name, value;
    };
    // Both parts keep their blanks, and text without '=' is all name.
    const Case cases[] = {
        {"Port=COM1", "Port", "COM1"},
        {"a=b=c", "a", "b=c"},
        {"plain", "plain", ""},
        {"=v", "", "v"},
        {"n=", "n", ""},
        {"", "", ""},
        {" k = v ", " k ", " v "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameOfPair(c.text), c.name) << c.text;
        EXPECT_EQ(ValueOfPair(c.text), c.value) << c.text;
    }
}

TEST(DeleteText, ClampsPositionAndCount)
{
    struct Case {
        std::string_view text;
        int position, count;
        std::string_view result;
    };
    // Position is 1-based, and values below 1 count as 1. A start past the last character or a
    // count of 0 or less leaves the text alone. The count is cut to what remains, and INT_MAX
    // values must not overflow.
    const Case cases[] = {
        {"abcdef", 2, 3, "aef"},
        {"abcdef", 1, 2, "cdef"},
        {"abcdef", 0, 2, "cdef"},
        {"abcdef", -5, 2, "cdef"},
        {"abcdef", 6, 1, "abcde"},
        {"abcdef", 7, 1, "abcdef"},
        {"abcdef", 4, 100, "abc"},
        {"abcdef", 2, 0, "abcdef"},
        {"abcdef", 2, -1, "abcdef"},
        {"abcdef", 2147483647, 2147483647, "abcdef"},
        {"", 1, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeleteText(c.text, c.position, c.count), c.result) << c.text << " @" << c.position << " n" << c.count;
}

TEST(RepeatText, RepeatsOrGivesEmpty)
{
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(RepeatText("ab", 1), "ab");
    // A count of zero or below gives empty text.
    EXPECT_EQ(RepeatText("ab", 0), "");
    EXPECT_EQ(RepeatText("ab", -2), "");
    EXPECT_EQ(RepeatText("", 5), "");
}

TEST(StripMarked, Modes)
{
    struct Case {
        std::string_view text, startMark, endMark;
        bool dropLineBreak, remove;
        std::string_view result;
    };
    // A lone start mark keeps the text after it, and remove keeps the text before it. A lone end
    // mark keeps the text before it, and remove keeps the text after it. dropLineBreak also
    // removes a CRLF or LF right after an end mark, but not a lone CR.
    const Case cases[] = {
        // the program's main use: every double quote goes
        {"\"COM1\" and \"COM2\"", "\"", "\"", false, true, "COM1 and COM2"},
        {"\"a\"", "\"", "\"", false, false, ""},
        {"no marks", "\"", "\"", false, false, "no marks"},
        // start mark only
        {"key: value: x", ": ", "", false, false, "value: x"},
        {"key: value: x", ": ", "", false, true, "key"},
        {"plain", ":", "", false, true, "plain"},
        // end mark only
        {"text // comment // more", "", "//", false, false, "text "},
        {"text // comment // more", "", "//", false, true, " comment // more"},
        {"plain", "", "//", false, false, "plain"},
        // both marks, keep what they enclose (trimmed), first pair only
        {"x< a b\t>y<c>", "<", ">", false, false, "a b"},
        {"x<<inner>>y", "<<", ">>", false, false, "inner"},
        {"x{{ inner }y", "{{", "}", false, false, "inner"},
        {"x>a<b>", "<", ">", false, false, "x>a<b>"},  // first end before first start
        {"x<a", "<", ">", false, false, "x<a"},
        // both marks, cut out every enclosed part
        {"a<1>b<2>c", "<", ">", false, true, "abc"},
        {"a<<1>>b<<2>>c", "<<", ">>", false, true, "abc"},
        {"x>a<b>", "<", ">", false, true, "x>a<b>"},
        {"a{x}\r\nb{y}\r\nc", "{", "}", true, true, "abc"},
        {"a{x}\r\nb{y}\r\nc", "{", "}", false, true, "a\r\nb\r\nc"},
        {"a{x}\nb", "{", "}", true, true, "ab"},
        {"a{x}b\r\n", "{", "}", true, true, "ab\r\n"},  // only a break right after the mark
        {"a{x}\r", "{", "}", true, true, "a\r"},
        {"a{x}", "{", "}", true, true, "a"},
        // overlapping marks still end: each round removes at least the end mark
        {"xabcy", "abc", "a", false, true, "xbcy"},
        {"abab", "ab", "b", false, true, ""},
        {"aaaa", "aa", "a", false, true, "a"},
        {"abc", "", "", true, true, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripMarked(c.text, c.startMark, c.endMark, c.dropLineBreak, c.remove), c.result)
            << '"' << c.text << "\" [" << c.startMark << "|" << c.endMark << "] drop=" << c.dropLineBreak
            << " remove=" << c.remove;
}

TEST(TextToBool, KnownWordsElseFallback)
{
    struct Case {
        std::string_view text;
        bool fallback, result;
    };
    // Only exact words count, and blanks are not trimmed, so "TRUE " and " 1" give the fallback.
    // Any other text does as well.
    const Case cases[] = {
        {"TRUE", false, true}, {"true", false, true},  {"t", false, true},    {"1", false, true},
        {"FALSE", true, false}, {"False", true, false}, {"f", true, false},   {"0", true, false},
        {"TRUE ", false, false}, {" 1", false, false},  {"yes", true, true},  {"", true, true},
        {"", false, false},     {"2", true, true},      {"TR", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToBool(c.text, c.fallback), c.result) << '"' << c.text << "\" fallback " << c.fallback;

    // BoolToText's output must read back as the same value whatever the fallback.
    for (const bool value : {true, false}) EXPECT_EQ(TextToBool(BoolToText(value), !value), value);
    EXPECT_EQ(BoolToText(true), "TRUE");
    EXPECT_EQ(BoolToText(false), "FALSE");
}

TEST(ByteSwap32, ReversesBytes)
{
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwap32(0xFF000001u), 0x010000FFu);
    EXPECT_EQ(ByteSwap32(ByteSwap32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(ProgramBaseName, NameUpToFirstDot)
{
    struct Case {
        std::string_view path, name;
    };
    // The name is the part after the last '/' or '\', up to its first dot. Dots in folder names
    // don't count, and a trailing separator gives empty text.
    const Case cases[] = {
        {"a.b.exe", "a"},
        {"/usr/local/bin/quillmark", "quillmark"},
        {"C:\\Programme\\Quill.Mark\\qm.exe", "qm"},
        {"dir.d/tool", "tool"},
        {"mixed\\dir/name.ext", "name"},
        {"/trailing/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramBaseName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace qm::support
