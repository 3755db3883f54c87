#pragma once
// Name-to-number tables behind the enumerations and flag lists of parameter
// strings, kept in insertion order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::channels {

class TMap {
public:
    TMap() = default;
    TMap(std::initializer_list<std::pair<std::string_view, std::uint32_t>> entries);

    void AddEntry(std::string_view name, std::uint32_t value);
    // The entry of that name (without regard to case); else the first entry's
    // number; 0 for an empty table.
    std::uint32_t ValueOf(std::string_view name) const;
    // OR of the entries named in a comma-separated list (items trimmed, compared
    // without regard to case); unknown names are ignored.
    std::uint32_t FlagsOf(std::string_view list) const;

    const std::vector<std::pair<std::string, std::uint32_t>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::uint32_t>> entries_;
};

}  // namespace qm::channels
