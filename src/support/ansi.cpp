/*
 * Upper-cases and trims text held as Windows-1252 bytes. ansiUpperChar maps ASCII and the code
 * page's lower-case letters to capitals and backs both ansiUpperCase and sameTextIgnoringCase,
 * while asciiUpperCase changes only a-z. The trim functions return views into the caller's text,
 * so that text must outlive them.
 */
#include "support/ansi.h"

namespace qm::support {

char ansiUpperChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    // The cast to unsigned makes bytes above 0x7F compare as 128 to 255 instead of as negative
    // values.
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
    // Windows-1252 lower-case letters and their capitals.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
    switch (b) {
    case 0x9A: return static_cast<char>(0x8A);  // s caron
    case 0x9C: return static_cast<char>(0x8C);  // oe
    case 0x9E: return static_cast<char>(0x8E);  // z caron
    case 0xFF: return static_cast<char>(0x9F);  // y diaeresis
    default: return c;
    }
}

std::string ansiUpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = ansiUpperChar(c);
    return out;
}

std::string asciiUpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // Strings of different lengths never match, because each byte maps to exactly one byte.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ansiUpperChar(a[i]) != ansiUpperChar(b[i])) return false;
    return true;
}

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlankChar(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankChar(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimControls(std::string_view text)
{
    // Every byte up to and including space counts, so CR, LF, tabs and NUL are all cut.
    auto low = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && low(text.front())) text.remove_prefix(1);
    while (!text.empty() && low(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace qm::support
