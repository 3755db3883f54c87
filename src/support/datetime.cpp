/*
 * Converts between calendar dates and TDateTime, a count of days since 30.12.1899 with the time of
 * day as its fraction, and formats such values with a small pattern language. daysFromCivil and
 * civilFromDays do the calendar arithmetic relative to 1970-01-01, and UnixEpochDays shifts that
 * count onto the TDateTime origin and back. Encoding checks every part first. Decoding rounds a
 * value to whole milliseconds before splitting it into fields, and formatting decodes once and
 * then walks the pattern.
 */
#include "support/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace qm::support {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so that February and its leap day fall at its end; January
    // and February are counted with the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 March gives 0, and 1 January (month index 10) gives
    // 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: z counts days from 1970-01-01, and the date is written to y, m and
// d.
void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the next calendar year, since the counted year starts in March.
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t UnixEpochDays = 25569;  // 01.01.1970 as a day number

std::string twoDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool tryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    if (day < 1 || day > daysInMonth(year, month)) return false;
    // Example: 1970-01-01 gives 0 from daysFromCivil and so the day number 25569.
    out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) + UnixEpochDays);
    return true;
}

bool tryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        return false;
    // Example: 12:30:00.000 is 45,000,000 ms, which is 0.5208333 of a day.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    out = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
    return true;
}

DateTimeParts decodeDateTime(TDateTime value)
{
    // Rounding to the nearest millisecond means a value a hair below a whole millisecond decodes
    // as that millisecond, not the one before.
    const auto total = static_cast<std::int64_t>(std::llround(value * static_cast<double>(MSecsPerDay)));
    std::int64_t days = total / MSecsPerDay;
    std::int64_t ms = total % MSecsPerDay;
    // Division truncates toward zero, so a negative value borrows a day: -0.25 gives total
    // -21,600,000, days 0 and ms -21,600,000, corrected to day -1 at 64,800,000 ms, which is 18:00
    // on 29.12.1899.
    if (ms < 0) {
        ms += MSecsPerDay;
        --days;
    }
    DateTimeParts p;
    // civilFromDays counts from 1970-01-01, so the TDateTime day number is shifted back first.
    civilFromDays(days - UnixEpochDays, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    return p;
}

TDateTime encodeDateTime(const DateTimeParts& p)
{
    // A half that fails its check stays 0, so an invalid date yields only the time and an invalid
    // time only the date.
    TDateTime date = 0, time = 0;
    tryEncodeDate(p.year, p.month, p.day, date);
    tryEncodeTime(p.hour, p.minute, p.second, p.millisecond, time);
    return date + time;
}

TDateTime dateTimeFromUnix(std::int64_t seconds, int milliseconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    DateTimeParts p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    // A leap second (tm_sec 60) is folded to 59, since tryEncodeTime rejects seconds above 59.
    p.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    p.millisecond = milliseconds;
    return encodeDateTime(p);
}

std::string formatDateTime(std::string_view pattern, TDateTime value)
{
    const DateTimeParts p = decodeDateTime(value);
    std::string out;
    bool lastWasHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Quoted text is copied up to the matching quote; an unclosed quote copies the rest of the
        // pattern.
        if (c == '"' || c == '\'') {
            const auto end = pattern.find(c, i + 1);
            const auto stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        // The run takes following characters in either case: OR-ing 0x20 folds an upper-case
        // letter onto its lower case, so "MM" and "mm" form one run.
        std::size_t run = 1;
        while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lc) ++run;
        switch (lc) {
        case 'd':
            out += run >= 2 ? twoDigits(p.day) : std::to_string(p.day);
            break;
        case 'm':
            // Literal text does not reset lastWasHour, so in "hh:mm" the "mm" means minutes, while
            // in "dd.MM.yyyy" it means the month.
            if (lastWasHour)
                out += run >= 2 ? twoDigits(p.minute) : std::to_string(p.minute);
            else
                out += run >= 2 ? twoDigits(p.month) : std::to_string(p.month);
            break;
        case 'y':
            // Three or more y letters give four digits; one or two give the last two, so 2024
            // prints as "24".
            if (run >= 3) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d", p.year);
                out += buf;
            } else {
                out += twoDigits(p.year % 100);
            }
            break;
        case 'h':
            out += run >= 2 ? twoDigits(p.hour) : std::to_string(p.hour);
            break;
        case 'n':
            out += run >= 2 ? twoDigits(p.minute) : std::to_string(p.minute);
            break;
        case 's':
            out += run >= 2 ? twoDigits(p.second) : std::to_string(p.second);
            break;
        case 'z': {
            char buf[16];
            std::snprintf(buf, sizeof buf, run >= 3 ? "%03d" : "%d", p.millisecond);
            out += buf;
            break;
        }
        // Any other run, such as ":" or ".", is copied as written and leaves lastWasHour as it
        // was.
        default:
            out.append(pattern.substr(i, run));
            i += run;
            continue;
        }
        // Only a run of h letters makes a following m mean minutes; any other pattern letter
        // clears it.
        lastWasHour = lc == 'h';
        i += run;
    }
    return out;
}

std::string formatShortDate(TDateTime value) { return formatDateTime("dd.MM.yyyy", value); }
// MM follows HH here, so it prints minutes, not the month.
std::string formatLongTime(TDateTime value) { return formatDateTime("HH:MM:SS", value); }
std::string dateTimeToStr(TDateTime value)
{
    return formatShortDate(value) + " " + formatLongTime(value);
}

}  // namespace qm::support
