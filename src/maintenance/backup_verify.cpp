/*
 * Checks an image already received into FILE.part by reading the calculator's memory again.
 * CompareSink takes the second reading and opens a dispute for every block that differs from the
 * file. SettleSink takes each further reading and votes only on disputed blocks. run drives the
 * readings in that order, counting them in readings_, until disputes_ is empty or MaxReadings is
 * reached. The file is written only when some version of a block has been seen twice, so a
 * confirmed block keeps the first reading's bytes.
 */
#include "maintenance/backup_verify.h"

#include <algorithm>
#include <cstring>

#include "link/packet.h"
#include "support/files.h"

namespace qm::maintenance {

using link::Bytes;

// The second reading: every block against the first.
class CompareSink final : public link::ImageSink {
public:
    explicit CompareSink(ImageVerifier& verifier) : v_(verifier) {}
    std::string name() const override { return v_.partName_; }
    std::uint32_t received() const { return received_; }
    void append(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) override
    {
        // The end of each block as it arrives; run compares the last one with the image size to
        // tell whether this reading came whole.
        received_ = offset + static_cast<std::uint32_t>(count);
        if (v_.fileHolds(offset, bytes, count)) return;
        // Checked before a new dispute is added, so disputes_ never holds more than MaxDisputes
        // blocks; the exception is raised from inside the reading.
        if (v_.disputes_.size() >= ImageVerifier::MaxDisputes)
            throw link::LinkError("Verification: more than " + std::to_string(ImageVerifier::MaxDisputes)
                                  + " blocks differ between two readings; the line is too poor");
        auto& dispute = v_.disputes_[offset];
        dispute.size = static_cast<std::uint32_t>(count);
        // The file's bytes are not kept here: versions holds only what other readings delivered,
        // at first the second reading's block.
        dispute.versions.assign(1, Bytes(bytes, bytes + count));
        v_.log_("Verification: block at " + ImageVerifier::where(offset) + " differs between two readings");
    }

private:
    ImageVerifier& v_;
    std::uint32_t received_ = 0;
};

// A further reading: only the disputed blocks matter, and it ends after the last.
class SettleSink final : public link::ImageSink {
public:
    explicit SettleSink(ImageVerifier& verifier) : v_(verifier) {}
    std::string name() const override { return v_.partName_; }
    std::uint32_t wanted(std::uint32_t imageSize) const override
    {
        // The transfer may stop after the highest disputed block, since the map is ordered by
        // offset. With the last dispute at 0x2000 and 0x100 bytes long, 0x2100 is asked for, and
        // never more than the image. The value is 0 when nothing is disputed.
        if (v_.disputes_.empty()) return 0;
        const auto& [offset, last] = *v_.disputes_.rbegin();
        return std::min(imageSize, offset + last.size);
    }
    void append(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) override
    {
        const auto it = v_.disputes_.find(offset);
        if (it == v_.disputes_.end()) return;
        auto& dispute = it->second;
        if (count != dispute.size) return;  // not the same block: no vote
        // run raised readings_ before this reading started, so it is this reading's own number.
        const std::string reading = std::to_string(v_.readings_);
        // Agreeing with the file means the first reading and this one agree, and the file already
        // holds those bytes.
        if (v_.fileHolds(offset, bytes, count)) {
            v_.log_("Verification: block at " + ImageVerifier::where(offset) + " confirmed by reading " + reading);
            v_.disputes_.erase(it);
            return;
        }
        const Bytes version(bytes, bytes + count);
        // A version seen before and now again has two readings behind it, so it replaces the
        // file's bytes. A new version is only kept for a later vote.
        if (std::find(dispute.versions.begin(), dispute.versions.end(), version) != dispute.versions.end()) {
            v_.put(offset, version);
            v_.log_("Verification: block at " + ImageVerifier::where(offset) + " corrected by reading " + reading);
            v_.disputes_.erase(it);
            return;
        }
        dispute.versions.push_back(version);
    }

private:
    ImageVerifier& v_;
};

ImageVerifier::ImageVerifier(int partFd, std::string partName, std::uint32_t imageSize, Log log)
    : fd_(partFd), partName_(std::move(partName)), imageSize_(imageSize), log_(std::move(log))
{
}

std::string ImageVerifier::where(std::uint32_t offset) { return "0x" + link::hexDigits(offset, 8); }

bool ImageVerifier::fileHolds(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) const
{
    Bytes stored(count);
    std::size_t done = 0;
    if (const int rc = support::readAt(fd_, stored.data(), count, offset, done); rc != 0)
        throw link::LinkError("Cannot read " + partName_ + ": " + std::strerror(rc));
    // A file shorter than the reading differs from it.
    return done == count && std::equal(stored.begin(), stored.end(), bytes);
}

void ImageVerifier::put(std::uint32_t offset, const Bytes& bytes) const
{
    if (const int rc = support::writeAt(fd_, bytes.data(), bytes.size(), offset); rc != 0)
        throw link::LinkError("Cannot write " + partName_ + ": " + std::strerror(rc));
}

bool ImageVerifier::run(const Reading& read)
{
    log_("Verification: reading the memory again...");
    // readings_ starts at 1 for the image already in the file, so the comparison is reading 2.
    ++readings_;
    CompareSink compare(*this);
    if (read(compare) == 0 || compare.received() != imageSize_) {
        log_("Verification failed: the second reading did not come whole");
        return false;
    }
    // Taken before settling shrinks disputes_; it feeds the closing log line and disputed().
    disputedTotal_ = disputes_.size();
    while (!disputes_.empty()) {
        // With MaxReadings at 5, at most three settling readings (3, 4 and 5) follow the
        // comparison, and this check fails after the fifth.
        if (readings_ >= MaxReadings) {
            log_("Verification failed: " + std::to_string(disputes_.size()) + " block(s) from "
                 + where(disputes_.begin()->first) + " on differ in every one of " + std::to_string(readings_)
                 + " readings");
            return false;
        }
        log_("Verification: " + std::to_string(disputes_.size()) + " block(s) in dispute, reading again...");
        ++readings_;
        SettleSink settle(*this);
        if (read(settle) == 0) {
            log_("Verification failed: reading " + std::to_string(readings_) + " did not come whole");
            return false;
        }
    }
    log_(disputedTotal_ == 0
             ? std::string("Verification: the image is confirmed by a second reading")
             : "Verification: " + std::to_string(disputedTotal_) + " block(s) differed, all settled after "
                   + std::to_string(readings_) + " readings");
    return true;
}

}  // namespace qm::maintenance
