#pragma once
// The two operations the link needs from any cable, and a way to wait for
// data without spinning. Channels never raise for I/O failures: counts tell.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qm::channels {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;

    virtual bool isOpen() const = 0;  // the handle is valid
    // Returns the number of bytes written (0 on an invalid handle).
    virtual int WriteBlock(const std::uint8_t* bytes, int count) = 0;
    // 1 when a byte was delivered, 0 when none was there.
    virtual int ReadByte(std::uint8_t& byte) = 0;
    // Waits at most timeoutMs for a byte that ReadByte can then deliver at
    // once; returns at once when one is already there. True when one is.
    virtual bool WaitReadable(int timeoutMs) = 0;
    // The open descriptor, -1 when none (for direct device control).
    virtual int Handle() const = 0;
};

// A channel used in a way it cannot serve (an unknown kind, for one).
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qm::channels
