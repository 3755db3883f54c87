#pragma once
// The line speeds a Linux terminal can be set to, by their number in baud.

#include <termios.h>

#include <cstdint>
#include <optional>

namespace qm::channels {

// B50..B4000000 for its number; none for a rate the driver does not name.
std::optional<speed_t> terminalSpeed(std::uint32_t baud);
// The number of a terminal speed; 0 for B0 and anything unknown.
std::uint32_t baudOfTerminalSpeed(speed_t speed);

}  // namespace qm::channels
