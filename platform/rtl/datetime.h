// Date-time values: days since 30 December 1899 as double, the fraction the
// time of day. Splitting a value into fields rounds it to the millisecond
// first, so a time stored as 14:30:05 never prints as 14:30:04, and a value
// that rounds up to midnight belongs to the next day.
#pragma once

#include <cstdint>

#include "rtl/export.h"

namespace rtl {

using TDateTime = double;

struct DateTimeParts {
  int year, month, day;            // month 1-12, day 1-31
  int hour, minute, second, msec;  // 24-hour clock
  int day_of_week;                 // 1 = Sunday ... 7 = Saturday
};

/// Raises EConvertError for a date or time that does not exist.
PLATFORM_API TDateTime EncodeDate(int year, int month, int day);
PLATFORM_API TDateTime EncodeTime(int hour, int minute, int second, int msec);
PLATFORM_API bool TryEncodeDate(int year, int month, int day, TDateTime& out);

/// Splits a value (rounded to the millisecond first). Negative values are
/// days before day zero, their fraction still the time of day.
PLATFORM_API DateTimeParts DecodeDateTime(TDateTime value);
PLATFORM_API void DecodeDate(TDateTime value, int& year, int& month, int& day);
PLATFORM_API void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

PLATFORM_API bool IsLeapYear(int year);
PLATFORM_API int DaysInMonth(int year, int month);

/// The local date (no time) and the local date and time.
PLATFORM_API TDateTime Date();
PLATFORM_API TDateTime Now();

/// Whole milliseconds since day zero, the rounded value every split uses.
PLATFORM_API int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(int64_t msec);

/// Seconds since 1970-01-01 00:00 of the same wall-clock time (no time zone
/// applied): how dates travel as MessagePack timestamps.
PLATFORM_API void DateTimeToUnix(TDateTime value, int64_t& seconds, uint32_t& nanoseconds);
TDateTime UnixToDateTime(int64_t seconds, uint32_t nanoseconds);

// ---- inline: a data packet's rows turn timestamps into values as they are read ----

inline TDateTime MillisecondsToDateTime(int64_t msec) {
  constexpr int64_t kMsPerDay = 86400000;
  int64_t day = msec / kMsPerDay;
  if (msec % kMsPerDay != 0 && msec < 0) --day;  // towards minus infinity
  // The fraction is the time of day, also for days before day zero.
  const double time = static_cast<double>(msec - day * kMsPerDay) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

inline TDateTime UnixToDateTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kMsFromDayZeroTo1970 = int64_t{25569} * 86400000;
  const int64_t ms = seconds * 1000 + (static_cast<int64_t>(nanoseconds) + 500000) / 1000000;
  return MillisecondsToDateTime(ms + kMsFromDayZeroTo1970);
}

}  // namespace rtl
