/*
 * Parses integers in the framework's format and formats hexadecimal text. Each public parser
 * strips its own blanks, sign and base prefix, then hands the bare digits to parseDigits.
 * parseDigits checks every digit against the base and the int range as it goes, so nothing is
 * stored on failure.
 */
#include "support/numbers.h"

#include <limits>

#include "support/ansi.h"

namespace qm::support {
namespace {

bool parseDigits(std::string_view text, int base, bool negative, int& value)
{
    if (text.empty()) return false;
    std::int64_t v = 0;
    // A negative number may be one larger than a positive one, so "-2147483648" reaches exactly
    // the limit and negates into an int.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                        : std::numeric_limits<int>::max();
    for (const char c : text) {
        const int d = hexDigitValue(c);
        if (d < 0 || d >= base) return false;
        v = v * base + d;
        // Checking after every digit keeps v far below int64 overflow, since it never exceeds the
        // limit times the base plus one digit.
        if (v > limit) return false;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace

bool tryStrToInt(std::string_view text, int& value)
{
    while (!text.empty() && isBlankChar(text.front())) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    return parseDigits(text, base, negative, value);
}

int strToIntDef(std::string_view text, int fallback)
{
    int v;
    return tryStrToInt(text, v) ? v : fallback;
}

bool tryDecimalToInt(std::string_view text, int& value)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return parseDigits(text, 10, negative, value);
}

std::string hexText(std::uint64_t value, int digits)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The do-while gives "0" for the value 0 before padding; a longer result is never cut to
    // digits.
    do {
        out.insert(out.begin(), hex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < digits)
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    return out;
}

}  // namespace qm::support
