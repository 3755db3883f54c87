#pragma once
// Reading a memory again, to catch what the packets' 8-bit sum lets through:
// two changes inside one block that cancel in the sum. The calculator has no
// command to read a part of its memory, so every reading is an ordinary
// whole transfer (a later one is ended as soon as nothing more is needed).
//
// The first image is in FILE.part. A second reading is compared with it block
// by block; a block that differs is disputed, and further readings settle it:
// a block counts when two readings agree, and the agreeing version is put
// into the file. Only the versions of disputed blocks are held in memory.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/fx9860sio.h"

namespace qm::maintenance {

class ImageVerifier {
public:
    // Readings in all, the first one included.
    static constexpr int MaxReadings = 5;
    // More disputed blocks than this: the line is too poor to settle them.
    static constexpr std::size_t MaxDisputes = 4096;

    // One reading into the sink given; returns the reception's result (0: failed).
    using Reading = std::function<int(link::ImageSink&)>;
    using Log = std::function<void(const std::string&)>;

    ImageVerifier(int partFd, std::string partName, std::uint32_t imageSize, Log log);

    // Reads again until every block is confirmed by two readings. False when
    // a reading fails or blocks are still disputed after MaxReadings; the log
    // says why, and the file then holds the first reading's version of them.
    bool run(const Reading& read);

    int readings() const { return readings_; }
    std::size_t disputed() const { return disputedTotal_; }

private:
    friend class CompareSink;
    friend class SettleSink;
    struct Dispute {
        std::uint32_t size = 0;
        std::vector<link::Bytes> versions;  // other than the file's, each seen once
    };

    bool fileHolds(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) const;
    void put(std::uint32_t offset, const link::Bytes& bytes) const;
    static std::string where(std::uint32_t offset);

    int fd_;
    std::string partName_;
    std::uint32_t imageSize_;
    Log log_;
    std::map<std::uint32_t, Dispute> disputes_;  // by offset
    int readings_ = 1;
    std::size_t disputedTotal_ = 0;
};

}  // namespace qm::maintenance
