// Internal to the run-time library: a date-time value as whole milliseconds,
// inline so the date formatting computes it without a call.
#pragma once

#include <cmath>
#include <cstdint>

namespace rtl::detail {

constexpr int64_t kMsPerDay = 86400000;
// 0001-01-01 and 9999-12-31 as day numbers: the range a value may hold.
constexpr double kMinDay = -693593;
constexpr double kMaxDay = 2958466;

/// Raises EConvertError for a value outside the calendar.
[[noreturn]] void InvalidDateTime(double value);

/// The value's day (as FloorDiv(DateTimeToMilliseconds(value), kMsPerDay)
/// gives it) and the milliseconds into that day, without the division.
inline void SplitMilliseconds(double value, int64_t& day, uint32_t& ms_of_day) {
  if (!(value > kMinDay - 1 && value < kMaxDay)) InvalidDateTime(value);
  // The integer part is the day; the fraction's absolute value is the time
  // of day, also for days before day zero (-1.25 is 29/12/1899 06:00). In
  // this range the conversion is exact and truncates as trunc does.
  const int64_t whole_day = static_cast<int64_t>(value);
  const double ms = std::fabs(value - static_cast<double>(whole_day)) * kMsPerDay;
  int64_t whole = static_cast<int64_t>(ms);
  if (ms - static_cast<double>(whole) >= 0.5) ++whole;
  const bool midnight = whole >= kMsPerDay;  // rounded up into the next day
  day = whole_day + midnight;
  ms_of_day = static_cast<uint32_t>(midnight ? whole - kMsPerDay : whole);
}

/// What DateTimeToMilliseconds gives.
inline int64_t ToMilliseconds(double value) {
  int64_t day;
  uint32_t ms;
  SplitMilliseconds(value, day, ms);
  return day * kMsPerDay + ms;
}

}  // namespace rtl::detail
