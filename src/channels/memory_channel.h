#pragma once
// A channel whose far end is a byte queue in memory: what is written is kept
// for inspection, what is queued is read. For feeding the link exact bytes
// (the fuzzer, and answers no simulator would give).

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "channels/byte_channel.h"

namespace qm::channels {

class MemoryChannel final : public ByteChannel {
public:
    void queue(const std::vector<std::uint8_t>& bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }
    std::vector<std::uint8_t>& written() { return written_; }
    // Lets the far end answer what was just written, as a peer would.
    std::function<void(MemoryChannel&, const std::uint8_t* bytes, int count)> onWrite;

    bool isOpen() const override { return true; }
    int WriteBlock(const std::uint8_t* bytes, int count) override
    {
        if (count <= 0) return 0;
        written_.insert(written_.end(), bytes, bytes + count);
        if (onWrite) onWrite(*this, bytes, count);
        return count;
    }
    int ReadByte(std::uint8_t& byte) override
    {
        if (incoming_.empty()) return 0;
        byte = incoming_.front();
        incoming_.pop_front();
        return 1;
    }
    bool WaitReadable(int) override { return !incoming_.empty(); }
    int Handle() const override { return -1; }

private:
    std::deque<std::uint8_t> incoming_;
    std::vector<std::uint8_t> written_;
};

}  // namespace qm::channels
