#pragma once
// The one place where the program asks for the time or waits. Everything that
// times out takes a Clock, so that tests can run a 5-second wait in no time.

#include <cstdint>

#include "support/datetime.h"

namespace qm::support {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime now() const = 0;            // local wall time
    virtual std::int64_t monotonicMs() const = 0;  // never goes back
    virtual void sleepMs(std::int64_t ms) = 0;
};

Clock& systemClock();

// A clock that only moves when told to; sleeping moves it at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TDateTime start = 0) : wall_(start) {}
    TDateTime now() const override;
    std::int64_t monotonicMs() const override { return mono_; }
    void sleepMs(std::int64_t ms) override { advance(ms); }
    void advance(std::int64_t ms);
    void setNow(TDateTime value) { wall_ = value; }

private:
    TDateTime wall_;
    std::int64_t mono_ = 0;
};

}  // namespace qm::support
