/*
 * Splits a parameter string into items, applying the Serial style's upper-casing, and answers
 * lookups by key, the first matching item winning. Numeric values go through tryParameterNumber,
 * which accepts decimal or "$"-prefixed hexadecimal and refuses anything else so that number() can
 * fall back.
 */
#include "channels/parameter_string.h"

#include <limits>

#include "support/ansi.h"
#include "support/numbers.h"
#include "support/text.h"

namespace qm::channels {

ParameterString ParameterString::parse(std::string_view text, Style style)
{
    ParameterString p;
    std::size_t start = 0;
    // Items end at ';', CR or LF, and empty items from doubled separators or a trailing ';' are
    // dropped. After a trailing ';', start equals the size, the substring is empty and the search
    // returns npos, which ends the loop.
    while (start <= text.size()) {
        const auto end = text.find_first_of(";\r\n", start);
        const auto item = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!item.empty()) {
            std::string line(item);
            if (style == Style::Serial) {
                // The port name is a device path on this system: its case matters.
                const std::string key = support::NameOfPair(line);
                // Only a NAME item that holds '=' keeps the case of its value: "name=/dev/ttyUSB0"
                // becomes "NAME=/dev/ttyUSB0". Any other item is upper-cased whole.
                line = support::sameTextIgnoringCase(key, "NAME") && line.find('=') != std::string::npos
                           ? support::ansiUpperCase(key) + "=" + support::ValueOfPair(line)
                           : support::ansiUpperCase(line);
            }
            p.lines_.push_back(std::move(line));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return p;
}

bool ParameterString::has(std::string_view key) const
{
    // Items without '=' are skipped, and the first match ends the search.
    for (const auto& line : lines_)
        if (line.find('=') != std::string::npos && support::sameTextIgnoringCase(support::NameOfPair(line), key))
            return true;
    return false;
}

std::string ParameterString::text(std::string_view key) const
{
    for (const auto& line : lines_)
        if (line.find('=') != std::string::npos && support::sameTextIgnoringCase(support::NameOfPair(line), key))
            return support::ValueOfPair(line);
    return {};
}

// Leading blanks and one sign are allowed, then an optional '$' for hexadecimal; any trailing
// character fails. In decimal, "-2147483648" passes because the limit grows by one for a negative
// value, while "2147483648" fails. In hexadecimal the value wraps, so "$FFFFFFFF" gives -1.
// Anything above 32 bits fails inside the digit loop.
bool tryParameterNumber(std::string_view text, std::int32_t& value)
{
    while (!text.empty() && support::isBlankChar(text.front())) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const bool hex = !text.empty() && text.front() == '$';
    if (hex) text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        const int d = support::hexDigitValue(c);
        if (d < 0 || d >= (hex ? 16 : 10)) return false;
        v = v * (hex ? 16u : 10u) + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    std::int64_t signedValue;
    if (hex) {
        signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));  // hexadecimal wraps to 32 bits
    } else {
        signedValue = static_cast<std::int64_t>(v);
        if (signedValue > std::numeric_limits<std::int32_t>::max() + std::int64_t{negative}) return false;
    }
    value = static_cast<std::int32_t>(negative ? -signedValue : signedValue);
    return true;
}

std::int32_t ParameterString::number(std::string_view key, std::int32_t fallback) const
{
    std::int32_t v;
    // A missing key reads as empty text, which fails the parse, so it gives the fallback like any
    // malformed value.
    return tryParameterNumber(text(key), v) ? v : fallback;
}

}  // namespace qm::channels
