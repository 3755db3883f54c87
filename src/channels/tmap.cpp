/*
 * Tables are searched linearly in insertion order.
 */
#include "channels/tmap.h"

#include "support/ansi.h"
#include "support/text.h"

namespace qm::channels {

TMap::TMap(std::initializer_list<std::pair<std::string_view, std::uint32_t>> entries)
{
    for (const auto& [name, value] : entries) AddEntry(name, value);
}

void TMap::AddEntry(std::string_view name, std::uint32_t value) { entries_.emplace_back(name, value); }

std::uint32_t TMap::ValueOf(std::string_view name) const
{
    // The first case-insensitive match wins, so a repeated name keeps its earlier value.
    for (const auto& [entry, value] : entries_)
        if (support::sameTextIgnoringCase(entry, name)) return value;
    return entries_.empty() ? 0 : entries_.front().second;
}

std::uint32_t TMap::FlagsOf(std::string_view list) const
{
    std::uint32_t flags = 0;
    // Every entry named in the list adds its bits, so two names that share a value both count.
    for (const auto& [entry, value] : entries_)
        if (support::ListContains(list, entry, ",")) flags |= value;
    return flags;
}

}  // namespace qm::channels
