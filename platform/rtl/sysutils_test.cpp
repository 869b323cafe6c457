/*
 * Pins down the text that the number and date routines give, mostly by tables of inputs and
 * expected strings read under regional settings that ScopedSettings puts in force. The formatters
 * that write into a caller's buffer are held to the text of the string-returning forms and to the
 * room MaxLength states, with guard bytes behind it. The byte helpers are run over ranges of
 * lengths and positions. The last test sets FormatFloat against a second way of rounding, built on
 * snprintf, over seeded random values and values beside rounding boundaries.
 */
#include "rtl/sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iomanip>
#include <random>
#include <vector>

#include "rtl/detail/numtext.h"
#include "rtl/exceptions.h"
#include "rtl/textbytes.h"
#include "testing/settings.h"

namespace rtl {
namespace {

using testing_support::ScopedSettings;

// The double nearest 1.005 lies slightly below it, and so does the one nearest 2.675. Rounding the
// exact binary value would give 1,00 and 2,67; the decimal shown with 15 digits is an exact half,
// which goes away from zero to 1,01 and 2,68.
TEST(FormatFloat, MoneyPictureRoundsTheShownDecimalHalfAwayFromZero) {
  struct {
    double value;
    const char* comma;
  } cases[] = {
      {0.125, "0,13"},
      {-0.125, "-0,13"},
      {1.005, "1,01"},
      {2.675, "2,68"},
      {-2.675, "-2,68"},
      {1234567.891, "1234567,89"},
      {25.5, "25,50"},
      {7, "7,00"},
      {0, "0,00"},
      {-0.0, "0,00"},
      {-12.5, "-12,50"},
      {-0.004, "0,00"},  // rounds to zero: no sign
      {-0.005, "-0,01"},
      {0.1 + 0.2, "0,30"},
      {999.995, "1000,00"},
      {0.994999, "0,99"},
      {123456789012.345, "123456789012,35"},
      {1e15, "1000000000000000,00"},
  };
  // The table is written with commas, and each expected text has them replaced by the separator
  // under test, so one table serves both settings.
  for (char sep : {',', '.'}) {
    ScopedSettings settings(sep);
    for (const auto& c : cases) {
      std::string want = c.comma;
      for (char& ch : want)
        if (ch == ',') ch = sep;
      SCOPED_TRACE(want);
      EXPECT_EQ(want, FormatFloat("0.00", c.value));
    }
  }
}

// Sections split by ';' serve positive, negative and zero values in that order. The section for
// zero is chosen after rounding: 0.001 at two decimals is zero, so it gives "zero". A negative
// section writes no minus of its own accord, so -1.5 gives "(1,50)". An empty picture gives the
// general form, as FloatToStr does for 25.5.
TEST(FormatFloat, OtherPictures) {
  ScopedSettings settings(',');
  struct {
    const char* picture;
    double value;
    const char* want;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1.234.567,89"},
      {"#,##0.00", -1234.5, "-1.234,50"},
      {"#,##0", 999.6, "1.000"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"000", 7, "007"},
      {"0.##", 2.5, "2,5"},
      {"0.##", 2, "2"},
      {"#.##", 0.5, ",5"},
      {"0.0#", 1.234, "1,23"},
      {"'R$ '0.00", 1.5, "R$ 1,50"},
      {"0.00 \"kg\"", 3, "3,00 kg"},
      {"0.00;(0.00)", -1.5, "(1,50)"},
      {"0.00;(0.00)", 1.5, "1,50"},
      {"0.00;(0.00);'zero'", 0.001, "zero"},
      {"", 25.5, "25,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " " + c.want);
    EXPECT_EQ(c.want, FormatFloat(c.picture, c.value));
  }
}

TEST(FormatFloat, HugeValuesAreWrittenInFull) {
  ScopedSettings settings(',');
  // The 15 digits the largest double shows, then zeros to its 309 places.
  const std::string digits = "179769313486232" + std::string(294, '0');
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A point goes before a digit when the digits from it to the end are a multiple of three. The
    // length, 15 + 294 = 309, is itself such a multiple, so without the test on i the text would
    // start with a point.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  EXPECT_EQ(digits + ",00", FormatFloat("0.00", 1.7976931348623157e308));
  EXPECT_EQ("-" + grouped + ",00", FormatFloat("#,##0.00", -1.7976931348623157e308));
}

// The formatters give the same text as the string forms and stay within
// the room they ask for.
TEST(FormatTo, SameTextWithinTheStatedRoom) {
  ScopedSettings settings(',');
  // Runs one formatter against the text wanted. The buffer has 16 bytes more than the stated room,
  // filled with 0x7F; any of them changed means that Put wrote further than MaxLength promised.
  auto check = [](const std::string& want, size_t room, const std::function<char*(char*)>& put) {
    std::vector<char> buf(room + 16, '\x7f');
    const char* end = put(buf.data());
    EXPECT_EQ(want, std::string(buf.data(), static_cast<size_t>(end - buf.data())));
    EXPECT_EQ(std::string(16, '\x7f'), std::string(buf.data() + room, 16));
  };
  // The rows reach for the longest outputs (values near the top of the double range, grouping,
  // long quoted text) as well as NaN, infinity and values that round to zero, since the stated
  // room must hold for whatever value comes.
  struct {
    std::string picture;
    double value;
  } floats[] = {
      {"0.00", 25.5},
      {"0.00", -0.004},
      {"0.00", 1.005},
      {"0.00", -1e300},
      {"#,##0.00", 1.7976931348623157e308},
      {"#,##0.00;(#,##0.00)", -1e300},
      {"'R$ '0.00\" por kg\"", 1e20},
      {"0.00", NAN},
      {"0.00", -INFINITY},
      {"", -1e-300},
      {"", 25.5},
      {"000", 5},
      {"#.##", 0.001},
      {std::string(400, '0'), 1e300},
      {"'" + std::string(600, 'y') + "'0.00", -2.5},  // longer than the local buffer
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.picture);
    const FloatFormatter formatter(c.picture);
    // FormatFloat reads the picture afresh while the formatter reuses the one it read, so the two
    // must agree byte for byte.
    check(FormatFloat(c.picture, c.value), formatter.MaxLength(),
          [&](char* out) { return formatter.Put(out, c.value); });
  }
  // Hour, minute and second have two digits and the milliseconds three, so even the tokens without
  // padding write their full length.
  const TDateTime when = EncodeDate(2008, 9, 24) + EncodeTime(23, 59, 58, 999);
  const std::string long_text = "'" + std::string(300, 'x') + "' dddd";
  for (const std::string& pattern :
       {std::string("DDMMYYYYHHNNSS"), std::string("YYYYMMDD"), std::string("dd/mm/yyyy hh:nn"), std::string("c"),
        std::string(), std::string("dddd, d 'de' mmmm 'de' yyyy hh:nn:ss.zzz"), std::string("ddddd tt"), long_text}) {
    SCOPED_TRACE(pattern);
    const DateTimeFormatter formatter(pattern);
    check(FormatDateTime(pattern, when), formatter.MaxLength(), [&](char* out) { return formatter.Put(out, when); });
  }
}

TEST(DateTimeFormatter, FollowsTheDayAsValuesMoveBackAndForth) {
  ScopedSettings settings(',');
  DateTimeFormatter fixed("DDMMYYYYHHNNSS");
  DateTimeFormatter tokens("dddd d/m/yyyy h:n");
  // The order matters, because a formatter remembers the last day it wrote. The values step over
  // midnight by two milliseconds, go back to the first day, drop below day zero and return. The
  // last one is 23:59:59.999 plus 0.9 ms, which rounds to midnight of 6 March although its whole
  // part is still 5 March.
  const TDateTime values[] = {
      EncodeDate(2008, 3, 5) + EncodeTime(23, 59, 59, 999), EncodeDate(2008, 3, 6) + EncodeTime(0, 0, 0, 1),
      EncodeDate(2008, 3, 5) + EncodeTime(7, 8, 9, 0), EncodeDate(1899, 12, 29) + EncodeTime(6, 0, 0, 0),
      EncodeDate(2008, 3, 5) + EncodeTime(23, 59, 59, 999) + 0.9 / 86400000};
  char buf[64];
  // The second round begins with the day remembered from the end of the first, so the first value
  // too is met with another day in memory.
  for (int round = 0; round < 2; ++round) {
    for (TDateTime v : values) {
      EXPECT_EQ(FormatDateTime("DDMMYYYYHHNNSS", v), std::string(buf, fixed.Put(buf, v)));
      EXPECT_EQ(FormatDateTime("dddd d/m/yyyy h:n", v), std::string(buf, tokens.Put(buf, v)));
    }
  }
  // Copied after use, so a copy of a formatter that already remembers a day must still write the
  // right text for another value, and the original must go on working once the copy has written.
  DateTimeFormatter copy = fixed;
  EXPECT_EQ("05032008070809", std::string(buf, copy.Put(buf, values[2])));
  // Rounds up into the next day.
  EXPECT_EQ("06032008000000", std::string(buf, fixed.Put(buf, values[4])));
}

// Each length from 0 to 64 is copied to offset 8 of a buffer of dots. Comparing all 80 bytes shows
// a byte written before the start or after the end as well as a wrong one inside: 8 dots, n bytes
// and 72 - n dots.
TEST(PutText, CopiesExactlyTheBytesAskedFor) {
  char source[64];
  // 'A' + 63 is 128, so the last byte also has its high bit set.
  for (int i = 0; i < 64; ++i) source[i] = static_cast<char>('A' + i);
  for (size_t n = 0; n <= 64; ++n) {
    char dest[80];
    std::memset(dest, '.', sizeof dest);
    EXPECT_EQ(dest + 8 + n, PutText(dest + 8, std::string_view(source, n)));
    const std::string want = std::string(8, '.') + std::string(source, n) + std::string(72 - n, '.');
    EXPECT_EQ(want, std::string(dest, sizeof dest)) << n;
  }
}

TEST(PutInteger, WritesEveryDigitAndTheSign) {
  // Besides the lengths from one to three digits, the values stand on both sides of 2^32 and at
  // the ends of the 64-bit range, where INT64_MIN has no positive counterpart to negate into.
  const int64_t cases[] = {0,    7,          -7,         9,          10,        99,        100,
                           -100, 4294967295, 4294967296, 1000000007, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t v : cases) {
    // One byte more than the stated room; it must still be a dot afterwards.
    char buf[kMaxIntegerText + 1];
    std::memset(buf, '.', sizeof buf);
    char* end = PutInteger(buf, v);
    EXPECT_EQ(std::to_string(v), std::string(buf, end));
    EXPECT_EQ('.', buf[sizeof buf - 1]) << v;  // nothing past the room
  }
  // v - 1 and v stand on the two sides of a change in length, such as 99 and 100. The bound on v
  // keeps v * 10 within int64_t, so the loop ends before the product could overflow.
  for (int64_t v = 1; v > 0 && v <= INT64_MAX / 10; v *= 10) {  // every length
    char buf[kMaxIntegerText];
    EXPECT_EQ(std::to_string(v - 1), std::string(buf, PutInteger(buf, v - 1)));
    EXPECT_EQ(std::to_string(v), std::string(buf, PutInteger(buf, v)));
  }
}

// The byte looked for at every place of texts of every length the word
// tests cover, and bytes that differ from it only in the high bit or by one.
TEST(ByteSet, FindsAByteWhereverItStands) {
  // The length is given explicitly, which makes the set exactly these three bytes.
  const ByteSet separators(std::string_view(";\r\n", 3));
  const ByteSet xyz("xyz");
  for (size_t n = 0; n <= 40; ++n) {
    const std::string clean(n, 'a');
    EXPECT_FALSE(separators.In(clean)) << n;
    EXPECT_FALSE(separators.In(std::string(n, '\xbb'))) << n;  // ';' | 0x80
    // ':' is 0x3A and ';' is 0x3B, so a test on whole words that lets a borrow or carry cross into
    // a neighbouring byte would report a match here.
    EXPECT_FALSE(separators.In(std::string(n, ':'))) << n;
    for (size_t at = 0; at < n; ++at) {
      for (char c : {';', '\r', '\n'}) {
        std::string text = clean;
        text[at] = c;
        EXPECT_TRUE(separators.In(text)) << n << " at " << at << " " << int(c);
        // The same text against a set that has none of its bytes: finding a separator must not
        // depend on the text merely containing something other than 'a'.
        EXPECT_FALSE(xyz.In(text)) << n;
      }
    }
  }
  // 0xFF is negative where char is signed, so it must be handled as an unsigned byte to be found.
  EXPECT_TRUE(ByteSet("\xff").In(std::string("ab\xff")));
  EXPECT_TRUE(ByteSet("dcba").In("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzza"));
}

TEST(FormatDateTime, Tokens) {
  ScopedSettings settings(',');
  // Day, month, minute and second have one digit each, which tells the padded tokens from the
  // plain ones: "dd" gives 05, "d" gives 5, and "zzz" gives 007 where "z" gives 7.
  const TDateTime when = EncodeDate(2008, 3, 5) + EncodeTime(14, 3, 5, 7);
  // Quoted text is copied without its quotes, even where it spells a token, and characters that
  // are no token ('-', '#', 'x') are copied as they are. "ddddd" is the regional short date, and
  // "c" is that date followed by the time.
  struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"DDMMYYYYHHNNSS", "05032008140305"},
      {"YYYYMMDD", "20080305"},
      {"d/m/yy h:n:s", "5/3/08 14:3:5"},
      {"YyYy-Mm-Dd", "2008-03-05"},
      {"hh:mm", "14:03"},        // m after an hour token is minutes
      {"hh:nn mm", "14:03 03"},  // ... but not after minutes
      {"h:m", "14:3"},
      {"mm/dd", "03/05"},
      {"hh:nn:ss.zzz", "14:03:05.007"},
      {"z", "7"},
      {"\"dd\" dd 'mm' mm", "dd 05 mm 03"},
      {"dd-mm#x", "05-03#x"},
      {"ddddd", "05/03/2008"},
      {"c", "05/03/2008 14:03:05"},
      {"dd/mm/yyyy hh:nn:ss 'a' yyyy-mm-dd hh:nn:ss", "05/03/2008 14:03:05 a 2008-03-05 14:03:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.want, FormatDateTime(c.pattern, when));
  }
}

TEST(FormatDateTime, DateSeparatorAndOrderAreRegional) {
  // In a pattern '/' only stands for the regional separator, so "dd/mm/yyyy" keeps the day first
  // and just gets points. "ddddd" and DateToStr follow the regional order as well, which puts the
  // month first: 03.05.2008.
  ScopedSettings settings(',', DateOrder::kMDY, '.');
  const TDateTime when = EncodeDate(2008, 3, 5);
  EXPECT_EQ("05.03.2008", FormatDateTime("dd/mm/yyyy", when));
  EXPECT_EQ("03.05.2008", FormatDateTime("ddddd", when));
  EXPECT_EQ("03.05.2008", DateToStr(when));
}

TEST(FormatDateTime, RoundsToTheMillisecondBeforeSplitting) {
  const TDateTime day = EncodeDate(2008, 3, 5);
  // The rows around this second show where rounding happens. 0.4 ms below it is 04.9996, which
  // rounds to 05.000. 0.6 ms below it is 04.9994, which rounds to 04.999, and the seconds then
  // read 04 because the milliseconds are cut off, not rounded again.
  const TDateTime second = day + EncodeTime(14, 30, 5, 0);
  // Below day zero the whole part counts days back from 30/12/1899, but the fraction still runs
  // forward from midnight: -1.25 is one day back at 0.25 of a day, so 29/12/1899 06:00. -0.5 stays
  // on day zero, at noon.
  struct {
    const char* name;
    TDateTime value;
    const char* full;
    const char* key;
  } cases[] = {
      {"exact", second, "05032008143005", "20080305"},
      {"midnight", day, "05032008000000", "20080305"},
      {"day zero", 0.0, "30121899000000", "18991230"},
      {"one ulp below the second", std::nextafter(second, 0.0), "05032008143005", "20080305"},
      {"0.4 ms below the second", second - 0.4 / 86400000.0, "05032008143005", "20080305"},
      {"0.6 ms below the second", second - 0.6 / 86400000.0, "05032008143004", "20080305"},
      // 23:59:59.9996 rounds to midnight: the next day, in both texts.
      {"rounds into the next day", day + 1 - 0.4 / 86400000.0, "06032008000000", "20080306"},
      {"last millisecond of the day", day + EncodeTime(23, 59, 59, 999), "05032008235959", "20080305"},
      {"before day zero", -1.25, "29121899060000", "18991229"},
      {"negative fraction", -0.5, "30121899120000", "18991230"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.full, FormatDateTime("DDMMYYYYHHNNSS", c.value));
    // The date-only text must round too; otherwise a value just before midnight would show one day
    // here and the next day in the full text.
    EXPECT_EQ(c.key, FormatDateTime("YYYYMMDD", c.value));
  }
}

TEST(Format, Directives) {
  ScopedSettings settings(',');
  EXPECT_EQ("abc tem 3 itens (100%)", Format("%s tem %d itens (%d%%)", {"abc", 3, 100}));
  // A width pads on the left, '-' moves the blanks to the right, and an integer's precision adds
  // zeros after the sign: -42 becomes -0042.
  EXPECT_EQ("[    3|ab   |-0042]", Format("[%5d|%-5s|%.4d]", {3, std::string("ab"), -42}));
  EXPECT_EQ("1,01 25,5 3,142", Format("%.2f %g %.3f", {1.005, 25.5, 3.14159}));
  // Without a precision, %f and %n write two decimals; %n also groups the thousands.
  EXPECT_EQ("1,50", Format("%f", {1.5}));
  EXPECT_EQ("1.234,50", Format("%n", {1234.5}));
  EXPECT_EQ("FF", Format("%x", {255}));
  EXPECT_EQ("no directives", Format("no directives", {}));
}

// Covers an argument of the wrong kind, too few arguments, a directive cut short, an unknown
// letter, and widths or precisions over the limit. The longest numbers would overflow an int if
// their digits were read to the end before the limit was checked.
TEST(Format, BadDirectivesRaise) {
  struct {
    const char* tmpl;
    // The braces that initialise this local array keep the lists' elements alive as long as the
    // array itself. Moving the rows into a std::vector would leave each args pointing at elements
    // already destroyed.
    std::initializer_list<FormatArg> args;
  } cases[] = {
      {"%d", {"text"}}, {"%s", {1}},     {"%f", {1}},        {"%s %s", {"one"}},    {"50%", {}},
      {"%q", {1}},      {"%1000d", {1}}, {"%.1000f", {1.5}}, {"%1000000000d", {1}}, {"%99999999999999999999s", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_THROW(Format(c.tmpl, c.args), EConvertError);
  }
  // The limit itself is accepted: 998 blanks and the digit.
  EXPECT_EQ(999u, Format("%999d", {1}).size());
}

TEST(Format, ArgKindsOfATemplate) {
  struct {
    const char* tmpl;
    bool ok;
    const char* kinds;
  } cases[] = {
      {"plain 100%%", true, ""},
      {"%s: %d of %u (%x)", true, "siii"},
      {"%-5.2f %n %g %E", true, "ffff"},
      {"%999.999s", true, "s"},
      {"%1000d", false, ""},
      {"%.1000d", false, ""},
      {"ends in %", false, ""},
      {"%5", false, ""},
      {"%q", false, ""},
      {"%1000000000d", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    std::string kinds;
    EXPECT_EQ(c.ok, FormatArgKinds(c.tmpl, kinds));
    // The letters are compared only for a good template, since a refused one may leave those
    // gathered before the fault.
    if (c.ok) {
      EXPECT_EQ(c.kinds, kinds);
    }
  }
}

// The sum 0.1 + 0.2 is 0.30000000000000004 as a double, and 15 digits show it as 0,3. A whole
// number of 15 digits is still written plainly, while 1e20 and 1.5e-7 take the exponent form,
// without a plus sign or leading zeros in the exponent.
TEST(FloatToStr, FifteenDigitsNoTrailingZeros) {
  ScopedSettings settings(',');
  struct {
    double value;
    const char* want;
  } cases[] = {
      {25.5, "25,5"},
      {7, "7"},
      {0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {-0.0001, "-0,0001"},
      {1e20, "1E20"},
      {1.5e-7, "1,5E-7"},
      {123456789012345678.0, "1,23456789012346E17"},
      {999999999999999.0, "999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, FloatToStr(c.value));
  }
  EXPECT_EQ("-9223372036854775808", IntToStr(INT64_MIN));
}

// The current year in local time, which StrToDate is expected to supply for a text without a year;
// tm_year counts from 1900.
int ThisYear() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

TEST(StrToDate, ReadsTheRegionalShortDate) {
  ScopedSettings settings(',');
  const int year = ThisYear();
  char late[16], early[16];
  // A two-digit year is read as the one lying from 50 years back to 49 years ahead. Were the
  // current year 2008, "57" would be 2057 and "58" would be 1958. The rows are computed from
  // today's year because the window moves with it.
  snprintf(late, sizeof late, "1/1/%02d", (year + 49) % 100);
  snprintf(early, sizeof early, "1/1/%02d", (year - 50) % 100);
  struct {
    std::string text;
    TDateTime want;
  } cases[] = {
      {"05/03/2008", EncodeDate(2008, 3, 5)},   {"5/3/2008", EncodeDate(2008, 3, 5)},
      {" 05/03/2008 ", EncodeDate(2008, 3, 5)}, {"29/02/2008", EncodeDate(2008, 2, 29)},
      {"5/3/08", EncodeDate(2008, 3, 5)},       {"5/3", EncodeDate(year, 3, 5)},
      {late, EncodeDate(year + 49, 1, 1)},      {early, EncodeDate(year - 50, 1, 1)},
      {"01/01/0001", EncodeDate(1, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no row expects, so a call that returned true without setting it would be
    // noticed.
    TDateTime got = -1;
    EXPECT_TRUE(TryStrToDate(c.text, got));
    EXPECT_EQ(c.want, got);
    EXPECT_EQ(c.want, StrToDate(c.text));
  }
}

TEST(StrToDate, RejectsTextThatIsNoDate) {
  ScopedSettings settings(',');
  // Among these are days that the month lacks (29/02/2007 is not in a leap year), parts that are
  // empty or blank, a single number, a separator other than the regional one, text left over after
  // a full date, and a year of five digits.
  const char* cases[] = {"31/02/2008", "29/02/2007",  "32/01/2008", "05/13/2008", "00/01/2008",
                         "12/0/",      "//",          "  /  /    ", "",           "5",
                         "05-03-2008", "05/03/2008x", "5/3/2008/1", "a/b/c",      "1/1/10000"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TDateTime got = 0;
    EXPECT_FALSE(TryStrToDate(text, got));
    try {
      StrToDate(text);
      // Records the failure and goes on to the next text.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      // The text is quoted as it was given, blanks included. The wording is the built-in English,
      // so the comparison holds only while no translated text is in use.
      EXPECT_EQ("'" + std::string(text) + "' is not a valid date", e.Message());
    }
  }
}

TEST(StrToDate, FollowsTheRegionalOrderAndSeparator) {
  {
    // The inner braces end these settings before the next ones are put in force.
    ScopedSettings settings('.', DateOrder::kMDY, '/');
    EXPECT_EQ(EncodeDate(2008, 3, 5), StrToDate("03/05/2008"));
    EXPECT_EQ("03/05/2008", DateToStr(EncodeDate(2008, 3, 5)));
  }
  ScopedSettings settings('.', DateOrder::kYMD, '-');
  EXPECT_EQ(EncodeDate(2008, 3, 5), StrToDate("2008-03-05"));
  TDateTime got = 0;
  // With '-' as the separator, a '/' is not accepted in its place.
  EXPECT_FALSE(TryStrToDate("2008/03/05", got));
}

TEST(DateTimeToStr, LeavesMidnightOut) {
  ScopedSettings settings(',');
  const TDateTime day = EncodeDate(2008, 3, 5);
  // A time of exactly midnight is left out, so the text is the date alone; one second later,
  // below, the time is written in full.
  EXPECT_EQ("05/03/2008", DateTimeToStr(day));
  EXPECT_EQ("05/03/2008 14:30:05", DateTimeToStr(day + EncodeTime(14, 30, 5, 0)));
  EXPECT_EQ("05/03/2008 00:00:01", DateTimeToStr(day + EncodeTime(0, 0, 1, 0)));
}

}  // namespace
}  // namespace rtl

namespace rtl {
namespace {

// An independent reading of the rounding rule: glibc's "%.14e" is the exact
// value rounded to 15 significant digits; the decimal string is then rounded
// to `decimals` places, a half away from zero. Empty for an exact tie at the
// 15th digit, where the two half rules may differ.
std::string Reference(double v, int decimals) {
  char exact[128];
  std::snprintf(exact, sizeof exact, "%.60e", std::fabs(v));
  const std::string e = exact;
  // e[0] is the first digit and e[1] the point, so e[15] is the 15th significant digit and e[16]
  // the one after it. A 5 there with nothing but zeros up to the 'e' is a tie.
  if (e[16] == '5' && e.find_first_not_of('0', 17) == e.find('e')) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  // 2.675 prints as 2.67500000000000e+00, so the digits are 2675 followed by zeros and exp is 0 +
  // 1 = 1.
  const int exp = std::atoi(p + 1) + 1;  // digits are 0.d1d2... x 10^exp
  // Fixed digits: integer part and `decimals` places, plus one to round on.
  std::string fixed;
  // Starting at a negative exp supplies the zeros after the point: 0.004 has exp -2, and at two
  // decimals i runs from -2 to 0, giving "004". For 2.675 it runs from 0 to 3, giving "2675".
  // Places beyond the 15 digits are zeros.
  for (int i = std::min(exp, 0); i < exp + decimals + 1; ++i) {
    fixed += i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0';
  }
  // The one extra digit decides and is then dropped: "2675" ends in 5, so "267" goes up to "268",
  // and the result is 2.68.
  const bool up = fixed.back() >= '5';
  fixed.pop_back();
  if (up) {
    int i = static_cast<int>(fixed.size()) - 1;
    while (i >= 0 && fixed[i] == '9') fixed[i--] = '0';
    // The carry ran through every digit, so the number gets one longer: "999" has become "000" and
    // now "1000".
    if (i < 0)
      fixed.insert(0, "1");
    else
      ++fixed[i];
  }
  std::string int_part = fixed.substr(0, fixed.size() - decimals);
  const std::string dec_part = fixed.substr(fixed.size() - decimals);
  // Leading zeros go, but the last digit stays, so "0" is not emptied. With an empty part, size()
  // - 1 wraps to the largest value and the erase does nothing; the next line then supplies the
  // "0".
  int_part.erase(0, std::min(int_part.find_first_not_of('0'), int_part.size() - 1));
  if (int_part.empty()) int_part = "0";
  std::string out = int_part + (decimals > 0 ? "." + dec_part : "");
  // Nothing but zeros and the point means the value rounded to zero, which is written without a
  // sign.
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (v < 0 && !zero ? "-" : "") + out;
}

TEST(FormatFloat, AgreesWithExactRoundingOverManyValues) {
  ScopedSettings settings('.');
  // A fixed seed, so a failing value turns up again at the next run.
  std::mt19937_64 rng(20080305);
  std::vector<double> values;
  for (int i = 0; i < 5000; ++i) {
    // Cents as a numeric column gives them, at every magnitude.
    const int64_t cents = static_cast<int64_t>(rng() % 100000000000000ull) >> static_cast<int>(rng() % 47);
    // Half of these amounts are made negative, to test the sign along with the rounding. The shift
    // by 0 to 46 bits above is what spreads the amounts from a few cents up to about 10^14.
    values.push_back(static_cast<double>(cents) / 100 * (rng() % 2 ? 1 : -1));
    // Any double from 1e-9 to 1e17.
    values.push_back(std::pow(10.0, std::uniform_real_distribution<double>(-9, 17)(rng)));
    // Next to a half cent, and next to a 15-digit rounding boundary.
    const double half = (static_cast<double>(rng() % 10000000) + 0.5) / 100;
    // One step below and one step above the half cent. At 15 digits both still show the half, so
    // both must round away from zero.
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e300));
  }
  for (double boundary :
       {1.004999999999995, 2.674999999999995, 0.1249999999999995, 1234567.891249995, 99.99499999999995}) {
    double v = boundary;
    // Four steps down, then nine values upward: four below the boundary, the boundary itself and
    // four above it.
    for (int i = 0; i < 4; ++i) v = std::nextafter(v, 0.0);
    for (int i = 0; i < 9; ++i, v = std::nextafter(v, 1e300)) values.push_back(v);
  }
  const char* pictures[] = {"0", "0.0", "0.00", "0.000", "0.0000"};
  int compared = 0;
  for (double v : values) {
    // d is both the index of the picture and its number of decimals.
    for (int d = 0; d < 5; ++d) {
      const std::string want = Reference(v, d);
      if (want.empty()) continue;
      ++compared;
      // Seventeen significant digits identify a double exactly, so the value printed on a failure
      // can be used to repeat it.
      ASSERT_EQ(want, FormatFloat(pictures[d], v)) << std::setprecision(17) << v;
      if (d == 2) {
        // With '.' for decimals the thousands separator is ',', so taking the commas out must
        // leave the ungrouped text.
        std::string grouped = FormatFloat("#,##0.00", v);
        grouped.erase(std::remove(grouped.begin(), grouped.end(), ','), grouped.end());
        ASSERT_EQ(want, grouped) << std::setprecision(17) << v;
      }
    }
  }
  // 5000 rounds of 4 values and 5 boundaries of 9 make 20045 values, which over 5 pictures is
  // 100225 comparisons less the ties. The bound keeps the test from passing on a reference that
  // skips nearly everything.
  EXPECT_GT(compared, 90000);  // the reference skipped few values
}

}  // namespace
}  // namespace rtl
