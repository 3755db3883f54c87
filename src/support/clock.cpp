#include "support/clock.h"

#include <chrono>
#include <thread>

namespace qm::support {
namespace {

class SystemClock final : public Clock {
public:
    TDateTime now() const override
    {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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

TDateTime ManualClock::now() const { return wall_; }

void ManualClock::advance(std::int64_t ms)
{
    mono_ += ms;
    wall_ += static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

}  // namespace qm::support
