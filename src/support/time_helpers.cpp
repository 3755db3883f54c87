/*
 * Waits on a Clock and converts between TDateTime and compact number and pattern forms. Delay
 * re-measures elapsed monotonic time on each turn and sleeps the whole remainder, or at most
 * CallbackRoundMs between callback calls. The number converters split decimal digits and leave
 * range checks to tryEncodeDate and tryEncodeTime. ParseDateTime reads the text in runs of equal
 * pattern letters, then fills missing date parts from clock.now().
 */
#include "support/time_helpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "support/ansi.h"
#include "support/text.h"

namespace qm::support {
namespace {

// Longest single sleep while a callback is given: a 25 ms wait calls it with about 25, 15 and 5 ms
// remaining.
constexpr std::int64_t CallbackRoundMs = 10;

// A part of ParseDateTime's text is set only when it reads as a number.
struct Part {
    bool present = false;
    int value = 0;
};

// Only unsigned decimal digits count after trimming; "-1", "1a" or all blanks give an unset part.
Part readPart(std::string_view digits)
{
    const std::string_view trimmed = trimBlanks(digits);
    if (trimmed.empty()) return {};
    long long value = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9') return {};
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long digit run stops before value itself can overflow.
        if (value > INT_MAX) return {};
    }
    return {true, static_cast<int>(value)};
}

}  // namespace

void Delay(std::int64_t milliseconds, const DelayCallback& callback, Clock& clock)
{
    if (milliseconds <= 0) return;
    const std::int64_t start = clock.monotonicMs();
    for (;;) {
        // Elapsed rather than a deadline, so that huge waits cannot overflow.
        const std::int64_t remaining = milliseconds - (clock.monotonicMs() - start);
        if (remaining <= 0) return;
        if (callback) {
            callback(remaining);
            clock.sleepMs(std::min(remaining, CallbackRoundMs));
        } else {
            clock.sleepMs(remaining);
        }
    }
}

int ExpandYear(int year)
{
    // For example 24 becomes 2024, 75 becomes 1975, and 100 or -5 pass through unchanged.
    if (year >= 0 && year <= 60) return year + 2000;
    if (year >= 61 && year <= 99) return year + 1900;
    return year;
}

TDateTime NumberToDate(int yyyymmdd)
{
    TDateTime date = 0;
    // 20240315 splits into year 2024, month 3 and day 15; tryEncodeDate then refuses a date such
    // as month 13.
    if (yyyymmdd < 0
        || !tryEncodeDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100, date))
        return -1;
    return date;
}

TDateTime NumberToTime(int hhmmss)
{
    TDateTime time = 0;
    // Milliseconds are always 0: 143005 becomes 14:30:05.
    if (hhmmss < 0 || !tryEncodeTime(hhmmss / 10000, hhmmss / 100 % 100, hhmmss % 100, 0, time))
        return -1;
    return time;
}

int DateToNumber(TDateTime date)
{
    TDateTime first = 0, last = 0;
    tryEncodeDate(1, 1, 1, first);
    tryEncodeDate(9999, 12, 31, last);
    // The upper bound is the day after 9999-12-31, so any time on that last day still counts; NaN
    // and infinities are refused before floor.
    if (!std::isfinite(date) || date < first || date >= last + 1) return -1;
    const DateTimeParts parts = decodeDateTime(std::floor(date));
    return parts.year * 10000 + parts.month * 100 + parts.day;
}

// Parts that are not numbers stay unset (today's date fills them); a time
// that is out of range is left off the date.
TDateTime ParseDateTime(std::string_view text, std::string_view pattern, const Clock& clock)
{
    if (IsBlank(text) || text.size() != pattern.size()) return -1;

    const std::string upper = ansiUpperCase(pattern);
    static constexpr std::string_view letters = "DMYHNSZ";
    Part parts[letters.size()];
    // Pattern "DD.MM.YY" gives runs DD, ., MM, ., YY; each letter run reads the text at the same
    // positions, and a later run of the same letter overwrites an earlier one that read.
    for (std::size_t i = 0; i < upper.size();) {
        const auto kind = letters.find(upper[i]);
        std::size_t run = 1;
        while (i + run < upper.size() && upper[i + run] == upper[i]) ++run;
        if (kind != std::string_view::npos) {
            if (const Part part = readPart(text.substr(i, run)); part.present) parts[kind] = part;
        }
        i += run;
    }
    const auto& [day, month, year, hour, minute, second, milli] = parts;

    const DateTimeParts today = decodeDateTime(clock.now());
    const int d = day.present ? day.value : today.day;
    const int m = month.present ? month.value : today.month;
    const int y = ExpandYear(year.present ? year.value : today.year);

    TDateTime time = 0;
    const bool timeValid = tryEncodeTime(hour.value, minute.value, second.value, milli.value, time);
    // Missing day and month come from today, so only explicit zeros for both reach this branch.
    if (d == 0 && m == 0 && timeValid) return time;

    TDateTime date = 0;
    if (!tryEncodeDate(y, m, d, date)) return -1;
    return timeValid ? date + time : date;
}

}  // namespace qm::support
