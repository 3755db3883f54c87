#pragma once
// The wrapper through which the link talks to either cable: it builds the
// channel of a kind from a parameter string and forwards reads and writes.

#include <cstdint>
#include <memory>
#include <string_view>

#include "channels/byte_channel.h"
#include "support/channel_kind.h"

namespace qm::channels {

class tSio;
class TUSB;

using support::ChannelKind;
using support::ckSerial;
using support::ckUsb;

class THardware {
public:
    // Kind 0 builds a serial channel, kind 1 a USB channel; any other kind
    // builds none, and using it raises ChannelError.
    THardware(int kind, std::string_view parameterString);
    // Wraps a channel built elsewhere (a memory channel, say).
    THardware(int kind, std::unique_ptr<ByteChannel> channel);
    ~THardware();
    THardware(const THardware&) = delete;
    THardware& operator=(const THardware&) = delete;

    int kind() const { return kind_; }
    int WriteBlock(const std::uint8_t* bytes, int count);
    int ReadByte(std::uint8_t& byte);
    bool WaitReadable(int timeoutMs);
    int Handle() const;

    ByteChannel* channel() const { return channel_.get(); }
    tSio* serial() const;
    TUSB* usb() const;

private:
    ByteChannel& require() const;

    int kind_;
    std::unique_ptr<ByteChannel> channel_;
};

}  // namespace qm::channels
