#pragma once
// A channel's parameter string ("NAME=COM1;BAUDRATE=9600;..."), split into
// KEY=VALUE items with the lookup rules every channel relies on: keys without
// regard to case, the first occurrence wins, a missing key reads as empty.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::channels {

class ParameterString {
public:
    enum class Style {
        Serial,  // keys and values upper-cased, except the port name
        Usb,     // kept as written
    };

    static ParameterString parse(std::string_view text, Style style);

    const std::vector<std::string>& lines() const { return lines_; }
    bool has(std::string_view key) const;
    std::string text(std::string_view key) const;
    // Decimal, or "$" and hexadecimal digits (32 bits, as the framework reads
    // them: "$FFFFFFFF" is -1); anything else gives the fallback.
    std::int32_t number(std::string_view key, std::int32_t fallback) const;

private:
    std::vector<std::string> lines_;
};

// The number rule of parameter strings on its own.
bool tryParameterNumber(std::string_view text, std::int32_t& value);

}  // namespace qm::channels
