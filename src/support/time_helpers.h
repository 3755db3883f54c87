#pragma once
// Waiting and the compact date forms the program stores and reads: dates as
// YYYYMMDD numbers, times as HHMMSS numbers and date-times in a fixed-width
// pattern such as "DD.MM.YYYY HH:NN". All waiting goes through a Clock.

#include <cstdint>
#include <functional>
#include <string_view>

#include "support/clock.h"
#include "support/datetime.h"

namespace qm::support {

using DelayCallback = std::function<void(std::int64_t remainingMs)>;

// Waits until `milliseconds` have passed on the monotonic clock, sleeping
// rather than spinning. With a callback it wakes at least every 10 ms and
// reports the time still to wait. Returns at once for 0 or below.
void Delay(std::int64_t milliseconds, const DelayCallback& callback = {}, Clock& clock = systemClock());

// Two-digit years: 0..60 are 20xx, 61..99 are 19xx; others stay as they are.
int ExpandYear(int year);

TDateTime NumberToDate(int yyyymmdd);  // -1 when not a valid date
TDateTime NumberToTime(int hhmmss);    // -1 when not a valid time
// YYYYMMDD of the day of `date`; -1 when it lies outside the years 1..9999.
int DateToNumber(TDateTime date);

// Reads text laid out like pattern (same length). Runs of D, M, Y, H, N, S, Z
// (any case) take the characters at the same positions: day, month, year,
// hour, minute, second, millisecond. A part whose letters are absent or whose
// characters are all blank is missing: day, month and year then come from
// clock.now(), time parts are 0. The year goes through ExpandYear.
// Day and month both 0 give the time alone. Returns -1 for a blank text, a
// length mismatch, a part that is not a non-negative number, or an invalid
// date or time.
TDateTime ParseDateTime(std::string_view text, std::string_view pattern,
                        const Clock& clock = systemClock());

}  // namespace qm::support
