#pragma once
// Stand-in for the machine-wide registry values the Windows build read. The
// values live in a read-only INI-style key file: each section is a key path
// under the local-machine hive (for example [SoftWare\quillmark]), each line a
// NAME=VALUE pair. Key paths and names are compared without regard to case and
// "/" may stand for "\". The program never writes this file.

#include <string>
#include <string_view>

namespace qm::support {

// $QUILLMARK_REGISTRY when set, else /etc/quillmark/registry.ini.
std::string registryFilePath();

// Empty when the file, the key or the value does not exist.
std::string readRegistryValue(std::string_view keyPath, std::string_view valueName);

}  // namespace qm::support
