#pragma once
// The filters the commands give the file dialogs, written "Name|*.a;*.b".

#include <string_view>

namespace qm::app {

inline constexpr std::string_view FlashFilter = "Flash-image|*.fls;*.G1S;*.bin";
inline constexpr std::string_view RamFilter = "RAM-image|*.RAM";
inline constexpr std::string_view UploadFilter = "SHX-binary|*.BIN;*.SH3;*.SH4";
inline constexpr std::string_view BugfixFilter = "bugfix script|*.PSC";
inline constexpr std::string_view ProjectFilter = "fxCG-project|*.PRJ";

}  // namespace qm::app
