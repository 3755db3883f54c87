// A RAM reception fed arbitrary bytes as the calculator's side: it ends with a
// result or a LinkError, and whatever it hands on is contiguous, block-sized
// and never beyond the image.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "link_over_bytes.h"

namespace {

class CheckingSink final : public qm::link::ImageSink {
public:
    std::string name() const override { return "fuzz"; }
    void append(std::uint32_t offset, const std::uint8_t*, std::size_t count) override
    {
        if (offset != next_ || count > qm::link::ImageBlockSize) std::abort();
        next_ += static_cast<std::uint32_t>(count);
        if (next_ > qm::link::RamImageSize) std::abort();
    }

private:
    std::uint32_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm;
    support::ManualClock clock;
    const auto sio = linkOverBytes(clock, data, size);
    CheckingSink sink;
    try {
        sio->ReceiveRAM("fls0", sink);
    } catch (const link::LinkError&) {
    }
    return 0;
}
