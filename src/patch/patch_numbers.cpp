/*
 * Implements the script value readers. parseNumber first tries the hex prefixes, then an optional
 * sign with decimal digits, using magnitude for the digits and inRange for the signed 32-bit
 * limit. strictNumber, lenientNumber and adjustmentNumber each wrap it with a throw, a fallback,
 * or the "-$" case. The rest cut fields at a delimiter and format bytes as hex.
 */
#include "patch/patch_numbers.h"

#include <limits>

#include "patch/patch_errors.h"
#include "support/numbers.h"
#include "support/text.h"

namespace qm::patch {
namespace {

// A hex digit at or above base, such as 'A' (10) in base 10, is turned into -1 and rejected.
int digitValue(char c, int base)
{
    const int v = support::hexDigitValue(c);
    return v < base ? v : -1;
}

// Digits only, at least one; the magnitude is kept below 2^32 so it cannot wrap.
std::optional<std::int64_t> magnitude(std::string_view digits, int base)
{
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0) return std::nullopt;
        value = value * base + d;
        // The check runs after each digit, so "0x100000000" fails at its ninth digit.
        if (value > 0xFFFF'FFFFll) return std::nullopt;
    }
    return value;
}

// Hex spans the full 32 bits before this check. "0xFFFFFFFF" is therefore rejected rather than
// read as -1.
std::optional<std::int32_t> inRange(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> parseNumber(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.starts_with("0x") || text.starts_with("0X")) {
        if (auto m = magnitude(text.substr(2), 16)) return inRange(*m);
        // "0x" without hex digits is not a decimal zero either
        return std::nullopt;
    }
    // "$FF" and "xFF" both give 255. Hex takes no sign, so "-0x10" falls to the decimal path and
    // fails there.
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        if (auto m = magnitude(text.substr(1), 16)) return inRange(*m);
        return std::nullopt;
    }
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto m = magnitude(text, 10);
    if (!m) return std::nullopt;
    // The sign is applied before the range check, so "-2147483648" is accepted.
    return inRange(negative ? -*m : *m);
}

std::int32_t strictNumber(std::string_view text)
{
    if (auto n = parseNumber(text)) return *n;
    throw PatchError("'" + std::string(text) + "' is not a valid integer value");
}

std::int32_t lenientNumber(std::string_view text, std::int32_t fallback)
{
    return parseNumber(text).value_or(fallback);
}

// Spaces are removed even inside the number, so "- $ 1 0" reads as "-$10", which is -16. A bad or
// out-of-range value gives 0.
std::int32_t adjustmentNumber(std::string_view text)
{
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    if (compact.starts_with("-$")) {
        if (auto m = magnitude(std::string_view(compact).substr(2), 16))
            return inRange(-*m).value_or(0);
        return 0;
    }
    return lenientNumber(compact, 0);
}

std::vector<std::string_view> splitFields(std::string_view value, std::string_view delimiter)
{
    std::vector<std::string_view> fields;
    // An empty delimiter returns the whole value as one field, even an empty value.
    if (delimiter.empty()) return {value};
    std::size_t start = 0;
    // "a;;b" cut at ";" gives "a", "" and "b". A trailing delimiter adds an empty last field.
    for (auto at = value.find(delimiter); at != std::string_view::npos; at = value.find(delimiter, start)) {
        fields.push_back(value.substr(start, at - start));
        start = at + delimiter.size();
    }
    fields.push_back(value.substr(start));
    return fields;
}

std::string_view fieldOf(const std::vector<std::string_view>& fields, std::size_t n)
{
    return n >= 1 && n <= fields.size() ? fields[n - 1] : std::string_view{};
}

int fieldCount(std::string_view value, std::string_view delimiter)
{
    // Checked before splitting, because splitting a blank value would still count one field.
    if (support::IsBlank(value)) return 0;
    return static_cast<int>(splitFields(value, delimiter).size());
}

std::string withoutQuotes(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c != '"') out += c;
    return out;
}

std::string hex8(std::uint32_t value) { return support::hexText(value, 8); }

std::string hexBytes(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[static_cast<unsigned>(b) >> 4];
        out += digits[static_cast<unsigned>(b) & 15u];
    }
    return out;
}

}  // namespace qm::patch
