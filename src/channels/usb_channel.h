#pragma once
// The USB channel: the calculator (vendor 07CF, product 6101) reached through
// libusb, a USB device node, a virtual device (a UNIX stream socket a
// simulator listens on) or any other character device such as a pty.
//
// Construction never raises. With DEVICENAME blank the device interfaces are
// searched for VENDORID (see usb_device_search.h); otherwise DEVICENAME is
// opened as given. What the link's start-up reads afterwards:
//   devicePath() empty             no matching device was found;
//   devicePath() set, !isOpen()    found, but it could not be opened (the
//                                  calculator is not ready, another program
//                                  holds it, nobody listens on the socket).
//
// Reads go through a 512-byte read-ahead: one request to the device fetches
// up to 512 bytes, which ReadByte then hands out one at a time. Every request
// and every write is bounded by readTimeoutMs(), so nothing waits forever.
// Overlapped mode (the default; NO_FILE_FLAG_OVERLAPPED=1 turns it off) is
// recorded only: here both modes complete each request before returning, so
// they behave the same.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channels/byte_channel.h"

namespace qm::channels {

// A spare block kept alongside the channel, sized by BUFFERSIZE; nothing
// reads or writes through it.
class TAnyBuffer {
public:
    TAnyBuffer() = default;
    ~TAnyBuffer() { Release(); }
    TAnyBuffer(const TAnyBuffer&) = delete;
    TAnyBuffer& operator=(const TAnyBuffer&) = delete;

    // Drops the old block; a size above 0 gets size + 1 bytes. Both positions
    // return to 0. When the memory cannot be had the buffer stays empty.
    void Allocate(std::int32_t size);
    void Release();

    const std::uint8_t* data() const { return data_.get(); }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t readPosition() const { return readPosition_; }
    std::uint32_t writePosition() const { return writePosition_; }

private:
    std::uint32_t readPosition_ = 0;
    std::uint32_t writePosition_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t capacity_ = 0;
};

class UsbTransport;  // the opened device, whichever kind it is

class TUSB final : public ByteChannel {
public:
    static constexpr int ReadAheadSize = 512;
    static constexpr int DefaultReadTimeoutMs = 5000;

    explicit TUSB(std::string_view parameterString);
    ~TUSB() override;
    TUSB(const TUSB&) = delete;
    TUSB& operator=(const TUSB&) = delete;

    bool isOpen() const override;
    int WriteBlock(const std::uint8_t* bytes, int count) override;
    int ReadByte(std::uint8_t& byte) override;
    // A bound of 0 only looks whether bytes are there.
    bool WaitReadable(int timeoutMs) override;
    // The socket's or file's descriptor; -1 for a device driven through libusb.
    int Handle() const override;

    // Sets devicePath() to the first device interface whose upper-cased path
    // contains vendorId (compared with case), else empties it. It opens
    // nothing. A blank vendorId matches nothing.
    void SearchDevice(std::string_view vendorId);

    const std::string& devicePath() const { return devicePath_; }
    bool overlapped() const { return overlapped_; }
    std::uint64_t readRequests() const { return readRequests_; }
    const TAnyBuffer& spareBuffer() const { return spareBuffer_; }
    int readTimeoutMs() const { return readTimeoutMs_; }
    void setReadTimeoutMs(int timeoutMs) { readTimeoutMs_ = timeoutMs < 0 ? 0 : timeoutMs; }

private:
    void fillReadAhead(int timeoutMs);

    std::unique_ptr<UsbTransport> transport_;
    std::string devicePath_;
    bool overlapped_ = true;
    TAnyBuffer spareBuffer_;
    int readPosition_ = 1;  // 1-based index of the next byte to deliver
    int readAheadCount_ = 0;
    std::array<std::uint8_t, ReadAheadSize> readAhead_{};
    std::uint64_t readRequests_ = 0;
    int readTimeoutMs_ = DefaultReadTimeoutMs;
};

}  // namespace qm::channels
