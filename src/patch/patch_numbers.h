#pragma once
// How patch scripts read their values: fields cut at a delimiter, numbers in
// decimal or with a hexadecimal prefix, and double quotes that are dropped
// from names and texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::patch {

// Leading spaces, then [+|-]decimal or ($|x|X|0x|0X)hex, nothing after;
// nothing outside the signed 32-bit range.
std::optional<std::int32_t> parseNumber(std::string_view text);
// A number that must convert; PatchError "'text' is not a valid integer value".
std::int32_t strictNumber(std::string_view text);
std::int32_t lenientNumber(std::string_view text, std::int32_t fallback);
// All spaces dropped; "-$" and hex digits is a negative hex number; anything
// else reads leniently with 0 as the default.
std::int32_t adjustmentNumber(std::string_view text);

// The value cut at each delimiter, untrimmed; an empty delimiter leaves one
// field. Views into value.
std::vector<std::string_view> splitFields(std::string_view value, std::string_view delimiter);
// Field n (1-based); empty beyond the last one.
std::string_view fieldOf(const std::vector<std::string_view>& fields, std::size_t n);
// 0 for a blank value, else the delimiters found plus one.
int fieldCount(std::string_view value, std::string_view delimiter);

std::string withoutQuotes(std::string_view text);
std::string hex8(std::uint32_t value);
std::string hexBytes(std::string_view bytes);  // two upper-case digits per byte

}  // namespace qm::patch
