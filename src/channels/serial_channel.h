#pragma once
// The serial cable: a tty device opened exclusively and put in raw mode as the
// parameter string asks (the serial templates in channel_settings.h). Opening
// never raises: a port that cannot be had leaves the channel closed, and every
// call on it then answers with 0 / false. Nothing here blocks without a bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channels/byte_channel.h"
#include "channels/channel_settings.h"
#include "support/unique_fd.h"

struct termios;

namespace qm::channels {

// The port's own buffer: allocated with the channel, not used by reads or
// writes (they go straight to the device).
class TInternalBuffer {
public:
    explicit TInternalBuffer(std::size_t capacity) : block_(capacity, 0) {}

    std::size_t capacity() const { return block_.size(); }
    const std::vector<std::uint8_t>& block() const { return block_; }

    std::uint32_t readPosition = 0;
    std::uint32_t writePosition = 0;

private:
    std::vector<std::uint8_t> block_;
};

// The device a port name opens: COM1..COM128 (any case) are /dev/ttyS0..127,
// so that the default "COM1" means something here; any other name is a path.
std::string serialDevicePath(std::string_view portName);

// Opens a terminal for reading and writing with an exclusive lock; -1 when it
// is not a terminal, cannot be opened, or another program holds it.
int openSerialPortExclusively(const std::string& devicePath);

// Puts `line` (the port's current settings) in raw mode with what `settings`
// asks, and returns the flag word applied: the port's current flags (DTR and
// RTS as the modem lines are), then the string's flags on and off. The modem
// lines themselves are the caller's to set from the word.
std::uint32_t configureLine(::termios& line, bool dtrOn, bool rtsOn, const SerialSettings& settings);

// Control field values of the flag word: 0 disable, 1 enable, 2 handshake.
int dtrControlOf(std::uint32_t flagWord);
int rtsControlOf(std::uint32_t flagWord);

class tSio final : public ByteChannel {
public:
    explicit tSio(std::string_view parameterString);
    ~tSio() override;
    tSio(const tSio&) = delete;
    tSio& operator=(const tSio&) = delete;

    bool isOpen() const override { return fd_.get() >= 0; }
    int WriteBlock(const std::uint8_t* bytes, int count) override;
    int ReadByte(std::uint8_t& byte) override;
    bool WaitReadable(int timeoutMs) override;
    int Handle() const override { return fd_.get(); }

    const SerialSettings& settings() const { return settings_; }
    const std::string& portName() const { return portName_; }      // NAME as written
    const std::string& devicePath() const { return devicePath_; }  // what was opened
    bool overlapped() const { return settings_.overlapped(); }
    std::uint32_t flagWord() const { return flagWord_; }  // 0 when the port did not open
    int dtrControl() const { return dtrControlOf(flagWord_); }
    int rtsControl() const { return rtsControlOf(flagWord_); }
    std::size_t spareBufferSize() const { return spareBufferSize_; }
    const TInternalBuffer& internalBuffer() const { return internalBuffer_; }

private:
    void configure();
    int readNow(std::uint8_t& byte);
    std::int64_t readWaitMs() const;
    std::int64_t writeBoundMs(int count) const;

    TInternalBuffer internalBuffer_{1000};
    SerialSettings settings_;
    std::string portName_;
    std::string devicePath_;
    support::UniqueFd fd_;  // closed however construction ends
    std::uint32_t flagWord_ = 0;
    std::uint32_t lineBaud_ = 0;  // as the port took it; sizes the write bound
    std::unique_ptr<std::uint8_t[]> spareBuffer_;
    std::size_t spareBufferSize_ = 0;
};

}  // namespace qm::channels
