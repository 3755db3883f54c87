#include "channels/unix_socket.h"

#include <sys/socket.h>

#include <cstring>

namespace qm::channels {

std::optional<sockaddr_un> unixSocketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace qm::channels
