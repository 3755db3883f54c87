#pragma once
// The one place where the program asks for the time or waits. Everything that
// times out takes a Clock, so that tests can run a 5-second wait in no time.

#include <cstdint>
#include <functional>

#include "support/datetime.h"

namespace qm::support {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime now() const = 0;            // local wall time
    virtual std::int64_t monotonicMs() const = 0;  // never goes back
    virtual void sleepMs(std::int64_t ms) = 0;
    // Runs a wait that blocks for at most the given milliseconds (poll on a
    // channel, say) in this clock's time; returns what the wait returned.
    virtual bool waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms);
};

Clock& systemClock();

// A clock that only moves when told to; sleeping moves it at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TDateTime start = 0) : wall_(start) {}
    TDateTime now() const override;
    std::int64_t monotonicMs() const override { return mono_; }
    void sleepMs(std::int64_t ms) override { advance(ms); }
    // Only looks whether the wait is over at once; if not, the time passes.
    bool waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms) override;
    void advance(std::int64_t ms);
    void setNow(TDateTime value) { wall_ = value; }

private:
    TDateTime wall_;
    std::int64_t mono_ = 0;
};

// Real time running faster by a factor: a 5-second timeout passes in 50 ms
// at factor 100, while a peer that answers at once is still heard at once.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(int factor);
    TDateTime now() const override;
    std::int64_t monotonicMs() const override;
    void sleepMs(std::int64_t ms) override;
    bool waitFor(const std::function<bool(int timeoutMs)>& wait, std::int64_t ms) override;

private:
    int factor_;
    std::int64_t startMs_;
    TDateTime startWall_;
};

}  // namespace qm::support
