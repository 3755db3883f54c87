#pragma once
// The program image the link uploads when it is given the path "@@MEMFILE@@":
// the recovery loader record carried inside the program.

#include <string_view>

#include "support/files.h"

namespace qm::link {

inline constexpr std::string_view MemFilePath = "@@MEMFILE@@";

// For now a small valid upload image of our own (header with load and start
// address 0x88024000, then a routine that returns at once) standing in until
// the real loader is built; the record's checksum is computed from its bytes.
const support::MemoryFileRecord& recoveryLoaderRecord();

}  // namespace qm::link
