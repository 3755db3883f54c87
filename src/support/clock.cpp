/*
 * Implements three clocks: the real one over system_clock and steady_clock, a manual one that
 * moves only when advanced, and a scaled one whose milliseconds run factor times faster than
 * steady time. Blocking waits go through waitFor, so each clock decides how long the real block
 * lasts.
 */
#include "support/clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace qm::support {
namespace {

class SystemClock final : public Clock {
public:
    TDateTime now() const override
    {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        // Splits into whole seconds and the millisecond remainder for dateTimeFromUnix.
        return dateTimeFromUnix(ms / 1000, static_cast<int>(ms % 1000));
    }
    std::int64_t monotonicMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleepMs(std::int64_t ms) override
    {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

}  // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

bool Clock::waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms)
{
    // Clamped to 0..INT_MAX because the wait takes an int timeout.
    return wait(static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max())));
}

TDateTime ManualClock::now() const { return wall_; }

bool ManualClock::waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms)
{
    // One zero-timeout look; on a miss, the whole ms passes at once and false is returned without
    // waiting again.
    if (wait(0)) return true;
    advance(ms);
    return false;
}

ScaledClock::ScaledClock(int factor)
    : factor_(factor < 1 ? 1 : factor), startMs_(systemClock().monotonicMs()), startWall_(systemClock().now())
{
}

std::int64_t ScaledClock::monotonicMs() const { return (systemClock().monotonicMs() - startMs_) * factor_; }

TDateTime ScaledClock::now() const
{
    // Wall time is the start time plus the scaled milliseconds as a fraction of a day.
    return startWall_ + static_cast<double>(monotonicMs()) / static_cast<double>(MSecsPerDay);
}

void ScaledClock::sleepMs(std::int64_t ms)
{
    // Rounds up: 5000 ms at factor 100 sleeps 50 real ms, and 1 ms still sleeps 1 ms rather than
    // 0.
    if (ms > 0) systemClock().sleepMs((ms + factor_ - 1) / factor_);
}

bool ScaledClock::waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms)
{
    return Clock::waitFor(wait, ms <= 0 ? 0 : (ms + factor_ - 1) / factor_);
}

void ManualClock::advance(std::int64_t ms)
{
    mono_ += ms;
    wall_ += static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

}  // namespace qm::support
