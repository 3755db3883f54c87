#pragma once
// INI files with the semantics of the Windows profile functions, so that the
// Linux build reads and writes the very files the Windows build shares.
//
// Reading: section and key names are compared without regard to case and
// trimmed of blanks; "[name]" starts a section, "key=value" is a key, ";"
// starts a comment, anything else is ignored. The first section of a name and
// the first key of a name in it win. A value read is trimmed of blanks, loses
// one pair of enclosing matching quotes and is cut to MaxValueLength.
//
// Writing never disturbs another entry: CR and LF in a value become blanks, a
// value that would lose blanks or quotes on reading is written in quotes, and
// key or section names that would read as something else are refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::support {

// A parsed INI text; no I/O. Unchanged lines serialize back byte for byte.
class IniDocument {
public:
    static constexpr std::size_t MaxValueLength = 2047;

    static IniDocument parse(std::string_view bytes);
    std::string serialize() const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;

    // Raises SupportError for a name that isValidSection/isValidKey refuses.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the section that reads, so that the key
    // is really gone; true when something was removed.
    bool deleteKey(std::string_view section, std::string_view key);
    // Removes every section of the name, so that no duplicate surfaces.
    bool eraseSection(std::string_view section);

    bool hasSection(std::string_view section) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> sectionValues(std::string_view section) const;

    // Names that can be written without reading back as something else.
    static bool isValidSection(std::string_view section);
    static bool isValidKey(std::string_view key);
    // The text after "key=" that reads back as value (line breaks become blanks).
    static std::string encodeValue(std::string_view value);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string text;  // without the line break
        std::string eol;   // "\r\n", "\n", "\r" or empty on an unterminated last line
        Kind kind = Kind::Other;
        std::string name;  // trimmed section or key name
    };
    struct Range {
        std::size_t header, begin, end;  // end is the next header or the end
    };

    static Line makeLine(std::string text, std::string eol);
    std::optional<Range> findSection(std::string_view section) const;
    std::optional<std::size_t> findKey(const Range& range, std::string_view key) const;
    std::string newLineBreak() const;
    void terminateLastLine();

    std::vector<Line> lines_;
    std::string lineBreak_;  // the file's first line break; empty when it has none
};

// An INI file that is opened, read or written, and closed at every access.
// Reading never fails: a missing or unreadable file gives the fallbacks.
// Every write replaces the whole file at once (temporary file, then rename)
// or raises IniWriteError and leaves the file as it was.
class IniFile {
public:
    explicit IniFile(std::string path);
    const std::string& fileName() const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // These write only when there is something to remove.
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    IniDocument load() const;
    void save(const IniDocument& doc);

private:
    std::string path_;
};

}  // namespace qm::support
