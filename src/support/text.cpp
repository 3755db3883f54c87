/*
 * Provides the string helpers for separated token lists, NAME=VALUE pairs, replacement and marked
 * sections. The token and list functions share forEachField, which walks the fields between
 * separators and lets the caller stop early. GetToken and ListIndexOf number the fields from 1.
 * Several functions treat text made only of blank characters as an empty list.
 */
#include "support/text.h"

#include <algorithm>
#include <climits>

#include "support/ansi.h"

namespace qm::support {
namespace {

constexpr auto npos = std::string_view::npos;

// Calls visit(field, hasSeparatorAfter) for each field until it returns false.
// An empty separator leaves the text as one field.
template <typename Visit>
void forEachField(std::string_view text, std::string_view separator, Visit visit)
{
    std::size_t start = 0;
    for (;;) {
        const auto pos = separator.empty() ? npos : text.find(separator, start);
        if (pos == npos) {
            // The last field is visited even when empty, e.g. "a;" yields "a" and then "".
            visit(text.substr(start), false);
            return;
        }
        if (!visit(text.substr(start, pos - start), true)) return;
        start = pos + separator.size();
    }
}

}  // namespace

bool IsBlank(std::string_view text, std::string_view extra)
{
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return isBlankChar(c) || extra.find(c) != npos;
    });
}

int GetToken(std::string_view text, int index, std::string_view separator, std::string& field)
{
    field.clear();
    // An index of 0 or less returns 0 with an empty field.
    if (index <= 0) return 0;
    int current = 0;
    // The code is 0 when the field has a separator after it, 1 when it is the last, and stays 2
    // past the end with field empty. E.g. GetToken("a;b", 2, ";") sets "b" and returns 1, while
    // index 3 returns 2.
    int code = 2;
    forEachField(text, separator, [&](std::string_view piece, bool more) {
        if (++current < index) return true;
        field.assign(piece);
        code = more ? 0 : 1;
        return false;
    });
    return code;
}

int NextToken(std::string_view text, int& index, std::string_view separator, std::string& field)
{
    // INT_MAX cannot be incremented without overflow, so it is answered as past the end.
    if (index == INT_MAX) {
        field.clear();
        return 2;
    }
    ++index;
    return GetToken(text, index, separator, field);
}

// Every position at which the separator starts counts, overlapping ones too.
int CountTokens(std::string_view text, std::string_view separator)
{
    if (IsBlank(text)) return 0;
    int count = 1;
    if (separator.empty()) return count;
    // E.g. "a;;b" with ";" counts 3, and "aaa" with "aa" also counts 3 because overlapping
    // positions count.
    for (auto pos = text.find(separator); pos != npos; pos = text.find(separator, pos + 1)) ++count;
    return count;
}

std::size_t CountOccurrences(std::string_view text, std::string_view part)
{
    if (part.empty()) return 0;
    std::size_t count = 0;
    // Unlike CountTokens, the search resumes after each match, so "aaa" holds "aa" once.
    for (auto pos = text.find(part); pos != npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

int ListIndexOf(std::string_view list, std::string_view item, std::string_view separator)
{
    // Returns 0 for a blank item or separator and -1 when not found, else the 1-based position.
    // Fields and the item are compared trimmed and without regard to case.
    if (IsBlank(item) || IsBlank(separator)) return 0;
    const std::string_view wanted = trimBlanks(item);
    int current = 0;
    int found = -1;
    forEachField(list, separator, [&](std::string_view piece, bool) {
        ++current;
        if (!sameTextIgnoringCase(trimBlanks(piece), wanted)) return true;
        found = current;
        return false;
    });
    return found;
}

bool ListContains(std::string_view list, std::string_view item, std::string_view separator)
{
    return ListIndexOf(list, item, separator) > 0;
}

std::string AppendToList(std::string_view list, std::string_view item, std::string_view separator)
{
    // A blank list is replaced by the item alone; no separator is added.
    if (IsBlank(list)) return std::string(item);
    std::string out;
    out.reserve(list.size() + separator.size() + item.size());
    out.append(list).append(separator).append(item);
    return out;
}

std::string AddToList(std::string_view list, std::string_view item, std::string_view separator)
{
    // A blank item, or one already present by ListIndexOf's trimmed, case-blind match, leaves the
    // list as it is.
    if (IsBlank(item) || ListContains(list, item, separator)) return std::string(list);
    return AppendToList(list, item, separator);
}

// Only an exact match of old and new is a no-op; under ignoreCase a change of
// case ("com1" -> "COM1") is still carried out.
std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        bool ignoreCase)
{
    if (oldText.empty()) return std::string(text);
    if (ignoreCase ? sameTextIgnoringCase(oldText, newText) : oldText == newText) return std::string(text);
    std::string upperText, upperOld;
    std::string_view haystack = text, needle = oldText;
    if (ignoreCase) {
        // Positions found in the upper-cased copies are used to cut the original text, so
        // ansiUpperCase must keep every character at its position.
        upperText = ansiUpperCase(text);
        upperOld = ansiUpperCase(oldText);
        haystack = upperText;
        needle = upperOld;
    }
    std::string out;
    std::size_t done = 0;
    // The search resumes after each match, so replacements never overlap or get rescanned, e.g.
    // "aaa" with "aa" to "b" gives "ba".
    for (auto pos = haystack.find(needle); pos != npos; pos = haystack.find(needle, done)) {
        out.append(text.substr(done, pos - done)).append(newText);
        done = pos + needle.size();
    }
    out.append(text.substr(done));
    return out;
}

void ReplaceChar(std::string& text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
}

std::string NameOfPair(std::string_view text)
{
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c". Without '=' the whole
    // text is the name and the value is empty.
    return std::string(text.substr(0, text.find('=')));
}

std::string ValueOfPair(std::string_view text)
{
    const auto pos = text.find('=');
    return pos == npos ? std::string() : std::string(text.substr(pos + 1));
}

std::string DeleteText(std::string_view text, int position, int count)
{
    std::string out(text);
    if (count <= 0) return out;
    // The position is 1-based and values below 1 start at the first character, e.g.
    // DeleteText("abcdef", 2, 3) gives "aef".
    const std::size_t start = position < 1 ? 0 : static_cast<std::size_t>(position) - 1;
    if (start >= out.size()) return out;
    out.erase(start, static_cast<std::size_t>(count));  // erase clamps to the end
    return out;
}

std::string RepeatText(std::string_view text, int count)
{
    std::string out;
    if (count <= 0 || text.empty()) return out;
    out.reserve(text.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.append(text);
    return out;
}

// With both marks, the end mark is searched from the start of the text, not
// after the start mark: equal one-character marks thus find themselves, so
// remove=true deletes every mark character and remove=false yields "". Each
// removal round deletes at least the end mark, so the loop always ends.
std::string StripMarked(std::string_view text, std::string_view startMark, std::string_view endMark,
                        bool dropLineBreak, bool remove)
{
    std::string out(text);
    if (startMark.empty() && endMark.empty()) return out;

    if (endMark.empty()) {
        const auto p = out.find(startMark);
        if (p == npos) return out;
        // With only a start mark, remove keeps what precedes it and otherwise what follows, e.g.
        // "ab#cd" with "#" gives "ab" or "cd".
        return remove ? out.substr(0, p) : out.substr(p + startMark.size());
    }
    if (startMark.empty()) {
        const auto q = out.find(endMark);
        if (q == npos) return out;
        // With only an end mark, remove keeps what follows it and otherwise what precedes.
        return remove ? out.substr(q + endMark.size()) : out.substr(0, q);
    }

    for (;;) {
        const auto p = out.find(startMark);
        const auto q = out.find(endMark);
        // Stops when either mark is missing or the first end mark lies before the first start
        // mark, e.g. "x}a{b}" comes back unchanged.
        if (p == npos || q == npos || q < p) return out;
        if (!remove) {
            // What lies between the marks; empty when they overlap.
            const std::size_t from = p + startMark.size();
            if (from >= q) return {};
            // Only the first section is extracted, passed through trimControls.
            return std::string(trimControls(std::string_view(out).substr(from, q - from)));
        }
        std::size_t end = q + endMark.size();
        // A line break right after the end mark goes too, CR LF tried before LF. E.g. "a<x>\r\nb"
        // with "<" and ">" gives "ab".
        if (dropLineBreak) {
            if (out.compare(end, 2, "\r\n") == 0)
                end += 2;
            else if (out.compare(end, 1, "\n") == 0)
                end += 1;
        }
        out.erase(p, end - p);
    }
}

bool TextToBool(std::string_view text, bool fallback)
{
    const std::string upper = ansiUpperCase(text);
    // Case does not matter, but surrounding blanks do: " T" gives the fallback.
    if (upper == "TRUE" || upper == "T" || upper == "1") return true;
    if (upper == "FALSE" || upper == "F" || upper == "0") return false;
    return fallback;
}

std::string BoolToText(bool value) { return value ? "TRUE" : "FALSE"; }

std::uint32_t ByteSwap32(std::uint32_t value)
{
    // E.g. 0x11223344 becomes 0x44332211.
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8)
        | ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

std::string ProgramBaseName(std::string_view path)
{
    // Either slash separates folders, and the name is cut at its first dot, e.g. "bin\qm.tool.exe"
    // gives "qm".
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == npos ? path : path.substr(slash + 1);
    return std::string(name.substr(0, name.find('.')));
}

}  // namespace qm::support
