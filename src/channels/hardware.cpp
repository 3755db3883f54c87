/*
 * THardware owns the one channel its kind calls for and forwards writes, reads and waits to it. An
 * unknown kind leaves no channel: the object still constructs, but the first read, write or wait
 * raises ChannelError, while Handle just answers -1. serial() and usb() downcast and give null
 * when the channel is of another type, a memory channel included.
 */
#include "channels/hardware.h"

#include <string>

#include "channels/serial_channel.h"
#include "channels/usb_channel.h"

namespace qm::channels {

THardware::THardware(int kind, std::string_view parameterString) : kind_(kind)
{
    if (kind == ckSerial) channel_ = std::make_unique<tSio>(parameterString);
    else if (kind == ckUsb) channel_ = std::make_unique<TUSB>(parameterString);
}

THardware::THardware(int kind, std::unique_ptr<ByteChannel> channel) : kind_(kind), channel_(std::move(channel)) {}

THardware::~THardware() = default;

ByteChannel& THardware::require() const
{
    // The message names the kind; kind 7, for example, gives "THardware: no channel for kind 7".
    if (!channel_) throw ChannelError("THardware: no channel for kind " + std::to_string(kind_));
    return *channel_;
}

int THardware::WriteBlock(const std::uint8_t* bytes, int count) { return require().WriteBlock(bytes, count); }
int THardware::ReadByte(std::uint8_t& byte) { return require().ReadByte(byte); }
bool THardware::WaitReadable(int timeoutMs) { return require().WaitReadable(timeoutMs); }
int THardware::Handle() const { return channel_ ? channel_->Handle() : -1; }

tSio* THardware::serial() const { return dynamic_cast<tSio*>(channel_.get()); }
TUSB* THardware::usb() const { return dynamic_cast<TUSB*>(channel_.get()); }

}  // namespace qm::channels
