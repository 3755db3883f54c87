/*
 * Implements INI reading and writing over a list of lines that keeps each line's own text and
 * break, so a parsed document serializes back unchanged. Each line is classified once, when made,
 * as a header, a key or other text. Lookups walk these lines case-insensitively and take the first
 * match. IniFile loads the document afresh for every call. Writes load, change and replace the
 * whole file, and a file that exists but cannot be read raises rather than being overwritten.
 */
#include "support/ini_file.h"

#include <cerrno>
#include <unordered_set>

#include "support/ansi.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/replace_file.h"

namespace qm::support {
namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

bool isBlankLine(std::string_view text) { return trimBlanks(text).empty(); }

std::string valueOfKeyLine(std::string_view text)
{
    // Only Key lines reach this, so '=' is always present and the value is what follows the first
    // one. Example: "k = 'a b' " trims to "'a b'" and loses the quotes, giving a b; the cut to
    // MaxValueLength comes after that.
    std::string_view v = trimBlanks(text.substr(text.find('=') + 1));
    if (v.size() >= 2 && isQuote(v.front()) && v.front() == v.back()) v = v.substr(1, v.size() - 2);
    return std::string(v.substr(0, IniDocument::MaxValueLength));
}

// Names are compared through their upper-cased form when collecting them.
bool firstOfItsName(std::unordered_set<std::string>& seen, std::string_view name)
{
    // The set's insert reports false when the upper-cased name is already present, so only the
    // first spelling is kept; Port hides a later PORT.
    return seen.insert(ansiUpperCase(name)).second;
}

}  // namespace

// ---- IniDocument ------------------------------------------------------------

IniDocument::Line IniDocument::makeLine(std::string text, std::string eol)
{
    Line line{std::move(text), std::move(eol), Kind::Other, {}};
    const std::string_view t = trimBlanks(line.text);
    // Blank lines and comments stay Other; a '[' line without ']' is also Other and is never taken
    // as a key, even when it holds '='.
    if (t.empty() || t.front() == ';') return line;
    if (t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            // For "[ Net ]x" the name is "Net"; text after ']' is ignored.
            line.name = trimBlanks(t.substr(1, close - 1));
        }
        return line;
    }
    const auto eq = t.find('=');
    if (eq != std::string_view::npos) {
        const std::string_view name = trimBlanks(t.substr(0, eq));
        // A line such as "=value" has no name, stays Other and is never found as a key.
        if (!name.empty()) {
            line.kind = Kind::Key;
            line.name = name;
        }
    }
    return line;
}

IniDocument IniDocument::parse(std::string_view bytes)
{
    IniDocument doc;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        while (j < bytes.size() && bytes[j] != '\r' && bytes[j] != '\n') ++j;
        std::string eol;
        if (j < bytes.size())
            eol = bytes[j] == '\r' && j + 1 < bytes.size() && bytes[j + 1] == '\n' ? "\r\n"
                                                                                   : std::string(1, bytes[j]);
        // Only the last line can have an empty eol, so this records the first break the text
        // actually uses.
        if (doc.lineBreak_.empty()) doc.lineBreak_ = eol;
        doc.lines_.push_back(makeLine(std::string(bytes.substr(i, j - i)), eol));
        i = j + eol.size();
    }
    return doc;
}

std::string IniDocument::serialize() const
{
    std::size_t size = 0;
    for (const Line& line : lines_) size += line.text.size() + line.eol.size();
    std::string out;
    out.reserve(size);
    for (const Line& line : lines_) out.append(line.text).append(line.eol);
    return out;
}

std::optional<IniDocument::Range> IniDocument::findSection(std::string_view section) const
{
    const std::string_view name = trimBlanks(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !sameTextIgnoringCase(lines_[i].name, name)) continue;
        // The range stops at the next header of any name, so a later section of the same name is
        // not part of it. begin skips the header line itself.
        std::size_t end = i + 1;
        while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;
        return Range{i, i + 1, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniDocument::findKey(const Range& range, std::string_view key) const
{
    const std::string_view name = trimBlanks(key);
    for (std::size_t i = range.begin; i < range.end; ++i)
        if (lines_[i].kind == Kind::Key && sameTextIgnoringCase(lines_[i].name, name)) return i;
    return std::nullopt;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    const auto range = findSection(section);
    if (!range) return std::nullopt;
    const auto index = findKey(*range, key);
    if (!index) return std::nullopt;
    return valueOfKeyLine(lines_[*index].text);
}

std::string IniDocument::readString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const
{
    auto v = value(section, key);
    return v ? std::move(*v) : std::string(fallback);
}

bool IniDocument::isValidSection(std::string_view section)
{
    // A ']' would end the header early and a break would split it. An empty name passes, and "[]"
    // reads back as a section with an empty name.
    return section.find_first_of("]\r\n") == std::string_view::npos;
}

bool IniDocument::isValidKey(std::string_view key)
{
    const std::string_view k = trimBlanks(key);
    // A key starting with '[' would read as a header and one starting with ';' as a comment. An
    // '=' inside it would move the split between key and value.
    return !k.empty() && k.front() != '[' && k.front() != ';' &&
           k.find_first_of("=\r\n") == std::string_view::npos;
}

std::string IniDocument::encodeValue(std::string_view value)
{
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    // Reading trims blanks and drops one pair of matching quotes, so such values are wrapped in
    // double quotes. Example: " x" is written as "\" x\"", and "'q'" as "\"'q'\"", which reads
    // back as 'q' with its quotes.
    const bool losesBlanks = !v.empty() && (isBlankChar(v.front()) || isBlankChar(v.back()));
    const bool losesQuotes = v.size() >= 2 && isQuote(v.front()) && v.front() == v.back();
    return losesBlanks || losesQuotes ? '"' + v + '"' : v;
}

// New lines follow the file's own break, or CRLF when it has none.
std::string IniDocument::newLineBreak() const { return lineBreak_.empty() ? "\r\n" : lineBreak_; }

void IniDocument::terminateLastLine()
{
    // Without this, a line added after an unterminated last line would run into it on serialize.
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = newLineBreak();
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    if (!isValidSection(section) || !isValidKey(key))
        throw SupportError("BASE_00.IniDocument.setValue: invalid name");
    // The key is written trimmed, matching how lookups compare names.
    std::string text = std::string(trimBlanks(key)) + "=" + encodeValue(value);

    const auto range = findSection(section);
    if (!range) {
        terminateLastLine();
        const std::string eol = newLineBreak();
        // A new section goes at the end, after one blank separator unless the last line is already
        // blank.
        if (!lines_.empty() && !isBlankLine(lines_.back().text)) lines_.push_back(makeLine({}, eol));
        lines_.push_back(makeLine("[" + std::string(trimBlanks(section)) + "]", eol));
        lines_.push_back(makeLine(std::move(text), eol));
        return;
    }
    if (const auto index = findKey(*range, key)) {
        Line& line = lines_[*index];
        // The old line's break is kept, so only this line's bytes change. Later duplicates of the
        // key in the range stay as they are, and reads still take this first one.
        line = makeLine(std::move(text), std::move(line.eol));
        return;
    }
    // A new key goes after the section's last non-blank line, keeping trailing blank lines before
    // the next header. Example: [A], k=1, blank, [B] gives the range 1..3; at falls from 3 to 2,
    // so the key lands right after k=1.
    std::size_t at = range->end;
    while (at > range->begin && isBlankLine(lines_[at - 1].text)) --at;
    // Only an insertion at the very end can follow an unterminated line.
    if (at == lines_.size()) terminateLastLine();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), makeLine(std::move(text), newLineBreak()));
}

bool IniDocument::deleteKey(std::string_view section, std::string_view key)
{
    const auto range = findSection(section);
    if (!range) return false;
    const std::string_view name = trimBlanks(key);
    bool removed = false;
    // Walking backwards keeps the indices still to visit valid after each erase. Only the first
    // section of the name is searched.
    for (std::size_t i = range->end; i-- > range->begin;) {
        if (lines_[i].kind == Kind::Key && sameTextIgnoringCase(lines_[i].name, name)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

bool IniDocument::eraseSection(std::string_view section)
{
    const std::string_view name = trimBlanks(section);
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    bool erasing = false;
    bool removed = false;
    for (Line& line : lines_) {
        // Each header switches erasing on or off, so every section of the name goes with all its
        // lines. Lines before the first header are kept.
        if (line.kind == Kind::Section) erasing = sameTextIgnoringCase(line.name, name);
        if (erasing) removed = true;
        else kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    return removed;
}

bool IniDocument::hasSection(std::string_view section) const { return findSection(section).has_value(); }

std::vector<std::string> IniDocument::sectionNames() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Line& line : lines_)
        if (line.kind == Kind::Section && firstOfItsName(seen, line.name)) names.push_back(line.name);
    return names;
}

std::vector<std::string> IniDocument::keyNames(std::string_view section) const
{
    std::vector<std::string> names;
    const auto range = findSection(section);
    if (!range) return names;
    std::unordered_set<std::string> seen;
    for (std::size_t i = range->begin; i < range->end; ++i)
        if (lines_[i].kind == Kind::Key && firstOfItsName(seen, lines_[i].name)) names.push_back(lines_[i].name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::sectionValues(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    const auto range = findSection(section);
    if (!range) return values;
    std::unordered_set<std::string> seen;
    for (std::size_t i = range->begin; i < range->end; ++i)
        if (lines_[i].kind == Kind::Key && firstOfItsName(seen, lines_[i].name))
            values.emplace_back(lines_[i].name, valueOfKeyLine(lines_[i].text));
    return values;
}

// ---- IniFile ----------------------------------------------------------------

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

const std::string& IniFile::fileName() const { return path_; }

IniDocument IniFile::load() const
{
    try {
        // A FIFO or device reads as an unreadable file, not as a wait.
        std::string bytes;
        // Any read failure, including a missing file, gives an empty document, so every read falls
        // back.
        if (readWholeFile(path_, bytes) != 0) return {};
        return IniDocument::parse(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

void IniFile::save(const IniDocument& doc)
{
    // A false result from replaceFile becomes IniWriteError.
    if (!replaceFile(path_, doc.serialize(), {.createFolder = true, .checkAccess = true})) throw IniWriteError(path_);
}

namespace {

// A write starts from the file as it is; one that cannot be read is not
// overwritten with only the new key.
IniDocument loadForWrite(const std::string& path)
{
    std::string bytes;
    const int rc = readWholeFile(path, bytes);
    if (rc == 0) return IniDocument::parse(bytes);
    // Only a missing file starts empty; any other read error raises, so the existing file is left
    // as it was.
    if (rc == ENOENT) return {};
    throw IniWriteError(path);
}

}  // namespace

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    return load().readString(section, key, fallback);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const
{
    // A missing key is passed on as empty text, and strToIntDef decides with the fallback.
    return strToIntDef(ReadString(section, key, {}), fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const
{
    int v = 0;
    // Any integer tryStrToInt accepts counts, with nonzero meaning true; other text gives the
    // fallback.
    return tryStrToInt(ReadString(section, key, {}), v) ? v != 0 : fallback;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const
{
    return load().sectionValues(section);
}

std::vector<std::string> IniFile::ReadSections() const { return load().sectionNames(); }

std::vector<std::string> IniFile::ReadSection(std::string_view section) const { return load().keyNames(section); }

bool IniFile::SectionExists(std::string_view section) const { return load().hasSection(section); }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return load().value(section, key).has_value();
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // Names are checked before the file is read, so a refused name raises IniWriteError rather
    // than setValue's SupportError, and nothing is touched.
    if (!IniDocument::isValidSection(section) || !IniDocument::isValidKey(key)) throw IniWriteError(path_);
    IniDocument doc = loadForWrite(path_);
    doc.setValue(section, key, value);
    save(doc);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    // Written as 1 or 0, which ReadBool reads back as an integer.
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    IniDocument doc = loadForWrite(path_);
    // Saving only on a change leaves an unchanged file untouched and never creates a missing one.
    if (doc.deleteKey(section, key)) save(doc);
}

void IniFile::EraseSection(std::string_view section)
{
    IniDocument doc = loadForWrite(path_);
    if (doc.eraseSection(section)) save(doc);
}

}  // namespace qm::support
