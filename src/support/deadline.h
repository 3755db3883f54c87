#pragma once
// The end of a bounded wait that is spent in several calls (a poll resumed
// after a signal, a write that goes out in pieces): each call gets what is left.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace qm::support {

class Deadline {
public:
    // A negative bound is no time at all.
    explicit Deadline(std::int64_t ms)
        : end_(Steady::now() + std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, maxMs)))
    {
    }

    // Rounded up, so that a wait does not end before its time; 0 once passed.
    int remainingMs() const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Steady::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
    }

private:
    using Steady = std::chrono::steady_clock;
    // Far enough for any wait a setting can ask, short of overflow.
    static constexpr std::int64_t maxMs = std::int64_t{1} << 40;
    Steady::time_point end_;
};

}  // namespace qm::support
