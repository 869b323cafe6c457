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

/// What DateTimeToMilliseconds gives.
inline int64_t ToMilliseconds(double value) {
  if (!(value > kMinDay - 1 && value < kMaxDay)) InvalidDateTime(value);
  // The integer part is the day; the fraction's absolute value is the time
  // of day, also for days before day zero (-1.25 is 29/12/1899 06:00).
  // In this range the conversion is exact and truncates as trunc does,
  // without the library call.
  const double day = static_cast<double>(static_cast<int64_t>(value));
  const double frac = std::fabs(value - day);
  const double ms = frac * kMsPerDay;
  int64_t whole = static_cast<int64_t>(ms);
  if (ms - static_cast<double>(whole) >= 0.5) ++whole;
  return static_cast<int64_t>(day) * kMsPerDay + whole;
}

}  // namespace rtl::detail
