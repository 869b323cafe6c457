/*
 * Pins down the date-time arithmetic: dates and times are encoded to doubles, split back into
 * fields, and carried through whole milliseconds and Unix seconds. The expected day numbers are
 * written out as literals, so a mistake shared by encoding and decoding still shows. Where a test
 * runs a table, SCOPED_TRACE names the row that failed. The clock test depends on the date of the
 * machine.
 */
#include "rtl/datetime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rtl/exceptions.h"

namespace rtl {
namespace {

TEST(EncodeDate, CountsDaysFromDayZero) {
  // Day 61 for 1 March 1900 proves that 1900 has no leap day: 31 January is day 32 and 28 February
  // day 60.
  struct {
    int y, m, d;
    double want;
  } cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1899, 12, 29, -1}, {1900, 3, 1, 61},        {1970, 1, 1, 25569},
      {2008, 3, 5, 39512}, {2000, 2, 29, 36585}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, EncodeDate(c.y, c.m, c.d));
    int y, m, d;
    DecodeDate(c.want, y, m, d);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.m, m);
    EXPECT_EQ(c.d, d);
  }
}

TEST(EncodeDate, RejectsDaysThatDoNotExist) {
  // 1900 has no 29 February because a century must be divisible by 400. The last two rows lie just
  // outside the accepted years, 1 to 9999.
  struct {
    int y, m, d;
  } cases[] = {{2008, 2, 30}, {2007, 2, 29}, {1900, 2, 29}, {2008, 4, 31}, {2008, 0, 1},
               {2008, 13, 1}, {2008, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out));
  }
}

TEST(EncodeTime, RejectsTimesThatDoNotExist) {
  EXPECT_DOUBLE_EQ(0.5, EncodeTime(12, 0, 0, 0));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DecodeDateTime, SplitsTheRoundedValue) {
  const TDateTime day = EncodeDate(2008, 3, 5);  // a Wednesday
  // The nextafter row is the largest double below 14:30:05, which truncation would show as
  // 14:30:04.999. The row 0.3 ms before midnight rounds up and moves date and weekday on to
  // Thursday. In -2.75 the whole part gives 28 December and 0.75 gives 18:00.
  struct {
    TDateTime value;
    int y, mo, d, h, mi, s, ms, dow;
  } cases[] = {
      {day + EncodeTime(14, 30, 5, 123), 2008, 3, 5, 14, 30, 5, 123, 4},
      {std::nextafter(day + EncodeTime(14, 30, 5, 0), 0.0), 2008, 3, 5, 14, 30, 5, 0, 4},
      {day + 1 - 0.3 / 86400000, 2008, 3, 6, 0, 0, 0, 0, 5},
      {0, 1899, 12, 30, 0, 0, 0, 0, 7},
      {-1.25, 1899, 12, 29, 6, 0, 0, 0, 6},
      {-2.75, 1899, 12, 28, 18, 0, 0, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const DateTimeParts p = DecodeDateTime(c.value);
    EXPECT_EQ(c.y, p.year);
    EXPECT_EQ(c.mo, p.month);
    EXPECT_EQ(c.d, p.day);
    EXPECT_EQ(c.h, p.hour);
    EXPECT_EQ(c.mi, p.minute);
    EXPECT_EQ(c.s, p.second);
    EXPECT_EQ(c.ms, p.msec);
    EXPECT_EQ(c.dow, p.day_of_week);
  }
}

TEST(DecodeDateTime, RejectsValuesOutsideTheCalendar) {
  // 3e6 lies above the last day number, 2958465, and -7e5 below the first, -693593.
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 3e6, -7e5}) {
    SCOPED_TRACE(v);
    EXPECT_THROW(DecodeDateTime(v), EConvertError);
  }
}

TEST(Milliseconds, RoundTripKeepsNegativeValues) {
  // The fractions are quarters and halves, which a double holds exactly, so exact comparison is
  // right here.
  for (double v : {0.0, 1.5, 39512.25, -1.25, -2.75, -693593.0}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(v, MillisecondsToDateTime(DateTimeToMilliseconds(v)));
  }
  // Day -1 contributes -86400000 and its 06:00 adds 21600000, so the count is -64800000 and not
  // -1.25 days' worth of milliseconds.
  EXPECT_EQ(-86400000 + 21600000, DateTimeToMilliseconds(-1.25));
}

TEST(Unix, WallClockSecondsSince1970) {
  struct {
    TDateTime value;
    int64_t seconds;
    uint32_t nanos;
  } cases[] = {
      {EncodeDate(1970, 1, 1), 0, 0},
      {EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 123), 1204727405, 123000000},
      {0, -2209161600, 0},
      {EncodeDate(1969, 12, 31) + EncodeTime(23, 59, 59, 500), -1, 500000000},
  };
  // Half a second before 1970 is -1 s plus 500000000 ns: seconds round down, so the nanoseconds
  // stay positive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    int64_t s;
    uint32_t ns;
    DateTimeToUnix(c.value, s, ns);
    EXPECT_EQ(c.seconds, s);
    EXPECT_EQ(c.nanos, ns);
    // Compared as milliseconds because the way back divides by the day length, and the last bits
    // of the double may differ.
    EXPECT_EQ(DateTimeToMilliseconds(c.value), DateTimeToMilliseconds(UnixToDateTime(s, ns)));
  }
}

TEST(Now, TodayHasNoTime) {
  const TDateTime today = Date();
  const TDateTime now = Now();
  EXPECT_EQ(std::trunc(today), today);
  EXPECT_GE(now, today);
  // Midnight may pass between the two clock reads; 0.001 day allows about 86 seconds for that.
  EXPECT_LT(now, today + 1.001);
  EXPECT_GT(today, EncodeDate(2020, 1, 1));
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2007));
  EXPECT_EQ(29, DaysInMonth(2008, 2));
  EXPECT_EQ(28, DaysInMonth(1900, 2));
  EXPECT_EQ(30, DaysInMonth(2008, 4));
  EXPECT_EQ(31, DaysInMonth(2008, 12));
}

}  // namespace
}  // namespace rtl
