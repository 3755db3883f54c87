// The link's answer reception fed arbitrary bytes: it ends with a result or a
// LinkError, never reads past a buffer, and never keeps an oversized data part.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "link_over_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qm;
    support::ManualClock clock;
    const auto owned = linkOverBytes(clock, data, size);
    link::TFX9860sio& sio = *owned;
    for (int i = 0; i < 8; ++i) {
        try {
            const int result = sio.ReceiveAnswer();
            if (result < 0 || static_cast<std::size_t>(result) > link::MaxIncomingData) std::abort();
        } catch (const link::LinkError&) {
        }
        if (sio.Data.size() > link::MaxIncomingData) std::abort();
        sio.ExpectAnswer(link::packetHeader(link::ptAck, link::sub::Ack, false), false);
    }
    return 0;
}
