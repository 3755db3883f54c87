#pragma once
// Naming a UNIX stream socket by its path, for the virtual USB device and the
// simulator that offers it.

#include <sys/un.h>

#include <optional>
#include <string>

namespace qm::channels {

// None when the path is too long to fit an address.
std::optional<sockaddr_un> unixSocketAddress(const std::string& path);

}  // namespace qm::channels
