#pragma once
// The file a patch script edits: one current position, reads that must be
// whole, writes that lengthen the file when they run past its end. Every
// failure raises PatchError naming the file; the descriptor closes with the
// object.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/unique_fd.h"

namespace qm::patch {

class PatchTarget {
public:
    enum class Mode { OpenExisting, Create };
    PatchTarget(std::string path, Mode mode);
    ~PatchTarget();
    PatchTarget(const PatchTarget&) = delete;
    PatchTarget& operator=(const PatchTarget&) = delete;

    const std::string& path() const { return path_; }
    std::int64_t size() const;
    std::int64_t position() const { return position_; }
    void seek(std::int64_t position);

    // Exactly count bytes at the position, which moves past them.
    std::string read(std::int64_t count);
    // Up to count bytes; fewer where the file ends.
    std::string readSome(std::int64_t count);
    void write(std::string_view bytes);
    void writeRepeated(std::uint8_t byte, std::int64_t count);
    // Lengthens (with zeros) or shortens the file; the position stays.
    void resize(std::int64_t size);
    // Closes now so that a failing close is seen; the destructor only closes.
    void close();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    std::string readUpTo(std::int64_t count);

    std::string path_;
    support::UniqueFd fd_;
    std::int64_t position_ = 0;
};

// Puts the target's position back on every way out of a command.
class PositionGuard {
public:
    explicit PositionGuard(PatchTarget& target) : target_(target), saved_(target.position()) {}
    ~PositionGuard()
    {
        try {
            target_.seek(saved_);
        } catch (...) {
            // a saved position is never before the start; nothing to restore otherwise
        }
    }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    PatchTarget& target_;
    std::int64_t saved_;
};

}  // namespace qm::patch
