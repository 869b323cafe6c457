/*
 * Converts between calendar fields, clock fields and TDateTime, a count of days from 1899-12-30
 * with the time as a fraction. Encoding checks ranges and goes through DaysFromCivil; decoding
 * first turns the value into whole milliseconds and then splits off day and time. The day number
 * is rounded down, so the time part is not negative even before day zero. Now, Date and
 * DateTimeToUnix build on these conversions.
 */
#include "rtl/datetime.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "rtl/detail/milliseconds.h"
#include "rtl/exceptions.h"
#include "rtl/rtlconsts.h"

namespace rtl {

namespace {

using detail::kMsPerDay;
// Day zero, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kUnixDayZero = -25569;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
  // 1969, era 4, day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 is converted to unsigned and the sum wraps round to m - 3, so March is month 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. The year again starts in March, so January and February add one to
// y at the end.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Division in C++ truncates toward zero; this rounds down, so -1 over 1000 is -1 and the remainder
// is 999.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for an invalid month means that no day can be valid in it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  out = static_cast<double>(DaysFromCivil(year, month, day) - kUnixDayZero);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out;
  if (!TryEncodeDate(year, month, day, out)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    throw EConvertError(FmtLoadStr(res::SInvalidEncodedDate, {buf}));
  }
  return out;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", hour, minute, second, msec);
    throw EConvertError(FmtLoadStr(res::SInvalidEncodedTime, {buf}));
  }
  // The largest sum, 86399999, fits an int. 06:00 is 21600000 ms, or 0.25 of a day.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsPerDay;
}

namespace detail {

void InvalidDateTime(double value) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%g", value);
  throw EConvertError(FmtLoadStr(res::SInvalidDateTimeValue, {buf}));
}

}  // namespace detail

int64_t DateTimeToMilliseconds(TDateTime value) { return detail::ToMilliseconds(value); }

// One millisecond before day zero is day -1 at 23:59:59.999. day_of_week runs from 1 for Sunday to
// 7 for Saturday: day 0 gives (0 + 7 + 6) % 7 + 1 = 7, and the added 7 keeps earlier days from
// going negative.
DateTimeParts DecodeDateTime(TDateTime value) {
  const int64_t ms = DateTimeToMilliseconds(value);
  const int64_t day = FloorDiv(ms, kMsPerDay);
  int64_t t = ms - day * kMsPerDay;
  DateTimeParts p;
  CivilFromDays(day + kUnixDayZero, p.year, p.month, p.day);
  p.msec = static_cast<int>(t % 1000);
  t /= 1000;
  p.second = static_cast<int>(t % 60);
  t /= 60;
  p.minute = static_cast<int>(t % 60);
  p.hour = static_cast<int>(t / 60);
  // Day zero was a Saturday.
  p.day_of_week = static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DateTimeParts p = DecodeDateTime(value);
  year = p.year, month = p.month, day = p.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const DateTimeParts p = DecodeDateTime(value);
  hour = p.hour, minute = p.minute, second = p.second, msec = p.msec;
}

TDateTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  // A leap second can make tm_sec 60, which EncodeTime would reject, so it is held at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

void DateTimeToUnix(TDateTime value, int64_t& seconds, uint32_t& nanoseconds) {
  // Moves the origin from 1899-12-30 to 1970-01-01 without any time zone adjustment.
  const int64_t ms = DateTimeToMilliseconds(value) + kUnixDayZero * kMsPerDay;
  // Rounding down keeps the nanoseconds from going negative: -1 ms becomes second -1 and 999000000
  // ns.
  seconds = FloorDiv(ms, 1000);
  nanoseconds = static_cast<uint32_t>(ms - seconds * 1000) * 1000000u;
}

}  // namespace rtl
