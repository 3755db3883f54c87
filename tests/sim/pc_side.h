#pragma once
// The PC's end of a link in the simulator's tests: writes packets through a
// real channel and reads what comes back, every wait bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "channels/byte_channel.h"
#include "link/packet.h"
#include "sim/simulator.h"

namespace qm::sim::pc {

using link::Bytes;
using SteadyClock = std::chrono::steady_clock;

inline SimulatorOptions withFaults(const char* faults)
{
    SimulatorOptions options;
    options.faults = FaultSettings::parse(faults);
    return options;
}

// Polls until the simulator's own view catches up with what the PC saw.
template <typename Predicate>
bool eventually(Predicate done, int boundMs = 1000)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline int msLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

inline bool sendBytes(channels::ByteChannel& channel, const Bytes& bytes)
{
    return channel.WriteBlock(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

struct Heard {
    Bytes raw;                          // every byte read
    std::optional<link::Packet> packet; // the first packet they completed
};

// Reads until a packet is complete or boundMs have passed.
inline Heard readPacket(channels::ByteChannel& channel, int boundMs)
{
    Heard heard;
    link::PacketReader reader;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    std::uint8_t byte = 0;
    while (channel.WaitReadable(msLeft(deadline)) && channel.ReadByte(byte) == 1) {
        heard.raw.push_back(byte);
        if (auto packet = reader.push(byte)) {
            heard.packet = std::move(packet);
            break;
        }
        if (msLeft(deadline) == 0) break;
    }
    return heard;
}

// Everything that arrives within boundMs.
inline Bytes readFor(channels::ByteChannel& channel, int boundMs)
{
    Bytes out;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    std::uint8_t byte = 0;
    while (msLeft(deadline) > 0 && channel.WaitReadable(msLeft(deadline)) && channel.ReadByte(byte) == 1)
        out.push_back(byte);
    return out;
}

inline Heard ask(channels::ByteChannel& channel, const Bytes& packet, int boundMs = 1000)
{
    EXPECT_TRUE(sendBytes(channel, packet));
    return readPacket(channel, boundMs);
}

inline Bytes packetOf(std::uint8_t type, std::string_view subtype)
{
    return link::buildPacket(type, subtype);
}

inline Bytes linkSettings(std::string_view baud, std::string_view parity = "NONE", std::string_view stopBits = "1")
{
    const std::string block =
        link::commandFieldBlock(0, 0, 0, {std::string(baud), std::string(parity), std::string(stopBits), "", "", ""});
    return link::buildPacket(link::ptCommand, link::sub::LinkSettings,
                             reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
}

inline Bytes withBadChecksum(Bytes packet)
{
    packet.back() = packet.back() == '0' ? '1' : '0';
    return packet;
}

}  // namespace qm::sim::pc
