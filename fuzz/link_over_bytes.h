#pragma once
// A USB link whose calculator side is the fuzzer's bytes, all there at once,
// with a clock that lets every timeout pass at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/memory_channel.h"
#include "link/fx9860sio.h"

inline std::unique_ptr<qm::link::TFX9860sio> linkOverBytes(qm::support::ManualClock& clock, const std::uint8_t* data,
                                                           std::size_t size)
{
    using namespace qm;
    auto sio = std::make_unique<link::TFX9860sio>(channels::ckUsb, clock);
    auto channel = std::make_unique<channels::MemoryChannel>();
    channel->queue(std::vector<std::uint8_t>(data, data + size));
    sio->AttachChannel(std::make_unique<channels::THardware>(channels::ckUsb, std::move(channel)));
    return sio;
}
