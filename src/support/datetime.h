#pragma once
// Date and time as the design counts them: days since 30.12.1899 with the time
// of day as the fraction. Zero is the date-time origin; formatting is ours, so
// no process-wide locale is touched.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::support {

using TDateTime = double;

constexpr std::int64_t MSecsPerDay = 86'400'000;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool isLeapYear(int year);
int daysInMonth(int year, int month);
bool tryEncodeDate(int year, int month, int day, TDateTime& out);
bool tryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
DateTimeParts decodeDateTime(TDateTime value);
TDateTime encodeDateTime(const DateTimeParts& parts);  // parts must be valid

// Local time of a point given as seconds since the Unix epoch.
TDateTime dateTimeFromUnix(std::int64_t seconds, int milliseconds = 0);

// Pattern letters (either case): d dd, m mm, yy yyyy, h hh, n nn, s ss, z zzz.
// An "m" that follows an "h" means minutes. Text in quotes is copied.
std::string formatDateTime(std::string_view pattern, TDateTime value);

// The process-wide formats: short date "dd.MM.yyyy", long time "HH:MM:SS".
std::string formatShortDate(TDateTime value);
std::string formatLongTime(TDateTime value);
std::string dateTimeToStr(TDateTime value);  // short date, blank, long time

}  // namespace qm::support
