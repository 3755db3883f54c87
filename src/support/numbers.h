#pragma once
// Reading and writing integers the way the framework's StrToInt does, so that
// configuration values and start parameters are read the same everywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::support {

// Leading blanks allowed, trailing characters not; optional sign; "$", "0x" or
// "0X" select hexadecimal. The value must fit 32 bits signed.
bool tryStrToInt(std::string_view text, int& value);
int strToIntDef(std::string_view text, int fallback);
// Decimal only (optional sign), nothing else around it.
bool tryDecimalToInt(std::string_view text, int& value);

// The value of one hexadecimal digit (either case); -1 for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Upper-case hexadecimal with leading zeros, e.g. hexText(0x1A, 8) = "0000001A".
std::string hexText(std::uint64_t value, int digits);

}  // namespace qm::support
