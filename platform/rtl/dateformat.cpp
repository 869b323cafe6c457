// Date text: FormatDateTime and the regional short date (StrToDate,
// DateToStr, DateTimeToStr).
#include <cstring>
#include <ctime>
#include <vector>

#include "rtl/detail/milliseconds.h"
#include "rtl/detail/numtext.h"
#include "rtl/textbytes.h"
#include "rtl/exceptions.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

// The fields a pattern is parsed into. Day, month, hour, minute and second come unpadded or, with
// the suffix 2, as two digits; kMsec3 pads milliseconds to three.
enum class Tok : unsigned char {
  kLiteral,
  kDay,
  kDay2,
  kDayShort,
  kDayLong,
  kShortDate,
  kMonth,
  kMonth2,
  kMonthShort,
  kMonthLong,
  kYear2,
  kYear4,
  kHour,
  kHour2,
  kMinute,
  kMinute2,
  kSecond,
  kSecond2,
  kMsec,
  kMsec3,
  kDateSep,
  kTimeSep,
  kDateTime,
  kShortTime,
  kLongTime,
};

struct DateOp {
  Tok tok;
  unsigned short offset = 0, length = 0;  // kLiteral: its text in `literals`
};

// A pattern of two-digit fields and literals only (DDMMYYYYHHNNSS) is kept
// as its text with the places where each field goes.
struct FixedField {
  unsigned char pos;
  unsigned char value;  // 0-3 day, month, century, year; 4-6 hour, minute, second
};
// Also keeps each position in a fixed text small enough for the unsigned char in FixedField.
constexpr size_t kFixedMax = 64;

// A parsed pattern. ops and literals describe it in full; the fixed members are a faster form that
// BuildFixed fills when each token has a known width. The memo members change while formatting,
// even through a const reference.
struct DatePattern {
  std::vector<DateOp> ops;
  std::string literals;
  size_t max_length = 0;  // an upper bound of the text one value gives
  bool fixed = false;
  char fixed_text[kFixedMax] = {};  // the text, digits as 00
  size_t fixed_size = 0;
  std::vector<FixedField> date_fields;    // day, month, year
  std::vector<FixedField> time_fields;    // hour, minute, second
  std::vector<unsigned char> separators;  // where the regional date separator goes
  // The calendar date of the last day formatted: consecutive values mostly
  // fall on the same day. Patterns are cached per thread (a formatter is
  // used by one thread), so no lock.
  mutable int64_t memo_day = INT64_MIN;
  // Valid for memo_day alone; Remember replaces them together.
  mutable int memo_year = 0, memo_month = 0, memo_mday = 0, memo_dow = 0;
  mutable char memo_text[kFixedMax] = {};  // fixed: the text with that day's fields
};

// Overwrites the date digits in place. The index f.value follows the order of values, so a
// four-digit year is two entries: 2024 is written as 20 and 24.
void FillDateFields(char* text, const DatePattern& dp, const DateTimeParts& t) {
  const int values[4] = {t.day, t.month, t.year / 100, t.year % 100};
  for (const FixedField& f : dp.date_fields) detail::Put2(text + f.pos, static_cast<unsigned>(values[f.value]));
}

// A new day for the memo: its calendar date and, for a fixed pattern, its
// text with the date's digits in place.
DateTimeParts Remember(const DatePattern& dp, int64_t day, TDateTime value) {
  const DateTimeParts t = DecodeDateTime(value);
  dp.memo_day = day;
  dp.memo_year = t.year, dp.memo_month = t.month, dp.memo_mday = t.day;
  dp.memo_dow = t.day_of_week;
  if (dp.fixed) {
    // Starts again from the template, in which the time digits are still 00; PutFixedValue fills
    // those in its output, not here.
    std::memcpy(dp.memo_text, dp.fixed_text, kFixedMax);
    FillDateFields(dp.memo_text, dp, t);
  }
  return t;
}

// Gives the same parts as DecodeDateTime but skips the calendar arithmetic when the day matches
// the memo. A rest of 3723004 ms leaves msec 4, then 3723 seconds, which is 01:02:03.
DateTimeParts Split(const DatePattern& dp, TDateTime value) {
  int64_t day;
  uint32_t rest;
  detail::SplitMilliseconds(value, day, rest);
  DateTimeParts t;
  if (day != dp.memo_day) return Remember(dp, day, value);
  t.year = dp.memo_year, t.month = dp.memo_month, t.day = dp.memo_mday;
  t.day_of_week = dp.memo_dow;
  uint32_t r = rest;
  t.msec = static_cast<int>(r % 1000);
  r /= 1000;
  t.second = static_cast<int>(r % 60);
  r /= 60;
  t.minute = static_cast<int>(r % 60);
  t.hour = static_cast<int>(r / 60);
  return t;
}

// Tries to turn the ops into a fixed text. For dd/mm/yyyy the text is 00/00/0000, with date fields
// at 0, 3, 6 and 8 and separators at 2 and 5. Results are collected in locals, so an early return
// leaves dp.fixed false and RenderDate walks the ops instead.
void BuildFixed(DatePattern& dp) {
  std::string text;
  std::vector<FixedField> date_fields, time_fields;
  std::vector<unsigned char> separators;
  auto two = [&](unsigned char value) {
    // The position is the text's length before the two placeholder digits are added.
    const FixedField field{static_cast<unsigned char>(text.size()), value};
    (value < 4 ? date_fields : time_fields).push_back(field);
    text += "00";
  };
  for (const DateOp& op : dp.ops) {
    switch (op.tok) {
      case Tok::kLiteral:
        text.append(dp.literals, op.offset, op.length);
        break;
      case Tok::kDay2:
        two(0);
        break;
      case Tok::kMonth2:
        two(1);
        break;
      case Tok::kYear4:
        two(2), two(3);
        break;
      case Tok::kYear2:
        two(3);
        break;
      case Tok::kHour2:
        two(4);
        break;
      case Tok::kMinute2:
        two(5);
        break;
      case Tok::kSecond2:
        two(6);
        break;
      case Tok::kTimeSep:
        text += ':';
        break;
      case Tok::kDateSep:
        // The slash is a placeholder: the regional separator is read on each call, not stored with
        // the pattern.
        separators.push_back(static_cast<unsigned char>(text.size()));
        text += '/';
        break;
      // Names, unpadded numbers, milliseconds and the composite date and time tokens have no fixed
      // form here, and one of them rules out the fast path for the whole pattern.
      default:
        return;
    }
    // Tested after each token, before another position is recorded, so positions are not truncated
    // and the copy below fits fixed_text.
    if (text.size() > kFixedMax) return;
  }
  dp.fixed = true;
  std::memcpy(dp.fixed_text, text.data(), text.size());
  dp.fixed_size = text.size();
  dp.date_fields = std::move(date_fields);
  dp.time_fields = std::move(time_fields);
  dp.separators = std::move(separators);
}

// Sunday comes first because day_of_week counts from 1 for Sunday; callers subtract 1.
constexpr const char* kDayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDayLong[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// Sets the buffer size callers provide, so it may be too large but not too small. Nine is
// Wednesday or September, 10 a full short date, and 19 that date, a space and hh:nn:ss. Separators
// are counted as 2 although they take one byte.
size_t MaxLength(Tok t) {
  switch (t) {
    case Tok::kDayLong:
    case Tok::kMonthLong:
      return 9;
    case Tok::kShortDate:
      return 10;
    case Tok::kDateTime:
      return 19;
    case Tok::kLongTime:
      return 8;
    case Tok::kShortTime:
      return 5;
    case Tok::kYear4:
      return 4;
    case Tok::kMsec:
    case Tok::kMsec3:
    case Tok::kDayShort:
    case Tok::kMonthShort:
      return 3;
    default:
      return 2;
  }
}

// Splits a pattern into ops, one run of equal letters at a time, ignoring case, and adds up
// max_length on the way. In dd/mm/yyyy hh:mm the first mm is a month and the second, coming after
// hh, is minutes.
DatePattern ParseDatePattern(std::string_view pat) {
  DatePattern dp;
  char last = 0;  // the last letter token, upper case
  auto add = [&dp](Tok t) {
    dp.ops.push_back({t});
    dp.max_length += MaxLength(t);
  };
  auto literal = [&dp](std::string_view text) {
    if (text.empty()) return;
    // Joins a literal to the one before it, so a run of plain characters becomes one op and one
    // copy.
    if (!dp.ops.empty() && dp.ops.back().tok == Tok::kLiteral &&
        dp.ops.back().offset + dp.ops.back().length == dp.literals.size()) {
      dp.ops.back().length += static_cast<unsigned short>(text.size());
    } else {
      dp.ops.push_back(
          {Tok::kLiteral, static_cast<unsigned short>(dp.literals.size()), static_cast<unsigned short>(text.size())});
    }
    dp.literals.append(text);
    dp.max_length += text.size();
  };
  size_t i = 0;
  while (i < pat.size()) {
    const char c = pat[i];
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // Measures the run in either case, so Dd counts as 2. For characters that are not letters the
    // result has no meaning, which is why those cases below set count themselves.
    size_t count = 1;
    while (i + count < pat.size() && (pat[i + count] == c || pat[i + count] == (up == c ? c + 32 : up))) ++count;
    if (up >= 'A' && up <= 'Z') {
      // 'm' right after an hour token means minutes.
      if (up == 'M' && last == 'H' && count <= 2) up = 'N';
      // Stores N when M was read as minutes, so in hh:mm mm the last mm is a month again.
      // Separators and quoted text leave last alone, which lets the colon stand between hh and mm.
      last = up;
    }
    switch (up) {
      case 'D':
        // Letters beyond the limit are left for the next pass as a token of their own; five and
        // six both mean the short date.
        if (count > 6) count = 6;
        add(count == 1   ? Tok::kDay
            : count == 2 ? Tok::kDay2
            : count == 3 ? Tok::kDayShort
            : count == 4 ? Tok::kDayLong
                         : Tok::kShortDate);
        break;
      case 'M':
        // With the limit at four, mmmmm gives the long month name followed by an unpadded month
        // number.
        if (count > 4) count = 4;
        add(count == 1 ? Tok::kMonth : count == 2 ? Tok::kMonth2 : count == 3 ? Tok::kMonthShort : Tok::kMonthLong);
        break;
      case 'Y':
        // The run is not cut here: three or more letters are all consumed and give one four-digit
        // year.
        add(count <= 2 ? Tok::kYear2 : Tok::kYear4);
        break;
      case 'H':
        if (count > 2) count = 2;
        add(count == 1 ? Tok::kHour : Tok::kHour2);
        break;
      case 'N':
        if (count > 2) count = 2;
        add(count == 1 ? Tok::kMinute : Tok::kMinute2);
        break;
      case 'S':
        if (count > 2) count = 2;
        add(count == 1 ? Tok::kSecond : Tok::kSecond2);
        break;
      case 'Z':
        if (count > 3) count = 3;
        add(count < 3 ? Tok::kMsec : Tok::kMsec3);
        break;
      case 'T':
        if (count > 2) count = 2;
        add(count == 1 ? Tok::kShortTime : Tok::kLongTime);
        break;
      case 'C':
        count = 1;
        add(Tok::kDateTime);
        break;
      case '/':
        count = 1;
        add(Tok::kDateSep);
        break;
      case ':':
        count = 1;
        add(Tok::kTimeSep);
        break;
      case '"':
      case '\'': {
        // Text up to the same kind of quote is literal, so the other kind can appear inside it.
        // Without a closing quote the literal runs to the end of the pattern.
        const size_t end = pat.find(c, i + 1);
        const size_t stop = end == std::string_view::npos ? pat.size() : end;
        literal(pat.substr(i + 1, stop - i - 1));
        // Skips both quotes and the text between them, or just the opening quote and the text when
        // nothing closes it.
        count = (stop == pat.size() ? stop : stop + 1) - i;
        break;
      }
      default:
        count = 1;
        // Copies from the pattern, not from up, so an unrecognised letter keeps its case.
        literal(pat.substr(i, 1));
        break;
    }
    i += count;
  }
  // Needs the complete list of ops and literals, so it comes last.
  BuildFixed(dp);
  return dp;
}

inline char* Put2(char* p, int v) { return detail::Put2(p, static_cast<unsigned>(v)); }

// One digit below 10, otherwise two. It cannot take values of 100 or more, so the milliseconds
// case splits those first.
inline char* PutN(char* p, int v) {
  if (v >= 10) return Put2(p, v);
  *p = static_cast<char>('0' + v);
  return p + 1;
}

// Day and month take two digits and the year four, so the result is 10 bytes in each order. The
// separator and order are those in force at the time of the call.
char* PutShortDate(char* p, const DateTimeParts& t, const FormatSettings& fs) {
  auto year = [&](char* q) {
    q = Put2(q, t.year / 100);
    return Put2(q, t.year % 100);
  };
  const char sep = fs.date_separator;
  switch (fs.date_order) {
    case DateOrder::kMDY:
      p = Put2(p, t.month), *p++ = sep, p = Put2(p, t.day), *p++ = sep, p = year(p);
      break;
    case DateOrder::kYMD:
      p = year(p), *p++ = sep, p = Put2(p, t.month), *p++ = sep, p = Put2(p, t.day);
      break;
    case DateOrder::kDMY:
      p = Put2(p, t.day), *p++ = sep, p = Put2(p, t.month), *p++ = sep, p = year(p);
      break;
  }
  return p;
}

char* PutLongTime(char* p, const DateTimeParts& t) {
  p = Put2(p, t.hour), *p++ = ':', p = Put2(p, t.minute), *p++ = ':';
  return Put2(p, t.second);
}

// A fixed pattern: the day's text from the memo, the time's digits from
// the milliseconds, without splitting the value into its parts.
char* PutFixedValue(char* out, const DatePattern& dp, TDateTime value) {
  int64_t day;
  uint32_t ms;
  detail::SplitMilliseconds(value, day, ms);
  // The returned parts are not needed; the call is made to refresh memo_text.
  if (day != dp.memo_day) Remember(dp, day, value);
  // Must come before the time digits and separators, which overwrite placeholders in this copy and
  // leave the memo unchanged.
  PutText(out, std::string_view(dp.memo_text, dp.fixed_size));
  const uint32_t seconds = ms / 1000, minutes = seconds / 60;
  // Time fields are numbered 4 to 6, hence the subtraction below. 45296000 ms is 45296 seconds or
  // 754 minutes, giving 12, 34 and 56.
  const unsigned values[3] = {minutes / 60, minutes % 60, seconds % 60};
  for (const FixedField& f : dp.time_fields) detail::Put2(out + f.pos, values[f.value - 4]);
  // Settings are fetched only when the pattern has a date separator.
  if (!dp.separators.empty()) {
    const char sep = GetFormatSettings().date_separator;
    for (unsigned char pos : dp.separators) out[pos] = sep;
  }
  return out + dp.fixed_size;
}

// Writes the text at `out`, which has room for dp.max_length bytes.
char* RenderDate(char* out, const DatePattern& dp, TDateTime value) {
  if (dp.fixed) return PutFixedValue(out, dp, value);
  const DateTimeParts t = Split(dp, value);
  const FormatSettings& fs = GetFormatSettings();
  char* p = out;
  for (const DateOp& op : dp.ops) {
    switch (op.tok) {
      case Tok::kLiteral:
        std::memcpy(p, dp.literals.data() + op.offset, op.length);
        p += op.length;
        break;
      case Tok::kDay:
        p = PutN(p, t.day);
        break;
      case Tok::kDay2:
        p = Put2(p, t.day);
        break;
      case Tok::kDayShort:
        p = PutText(p, kDayShort[t.day_of_week - 1]);
        break;
      case Tok::kDayLong:
        p = PutText(p, kDayLong[t.day_of_week - 1]);
        break;
      case Tok::kShortDate:
        p = PutShortDate(p, t, fs);
        break;
      case Tok::kMonth:
        p = PutN(p, t.month);
        break;
      case Tok::kMonth2:
        p = Put2(p, t.month);
        break;
      case Tok::kMonthShort:
        p = PutText(p, kMonthShort[t.month - 1]);
        break;
      case Tok::kMonthLong:
        p = PutText(p, kMonthLong[t.month - 1]);
        break;
      case Tok::kYear2:
        p = Put2(p, t.year % 100);
        break;
      case Tok::kYear4:
        p = Put2(p, t.year / 100), p = Put2(p, t.year % 100);
        break;
      case Tok::kHour:
        p = PutN(p, t.hour);
        break;
      case Tok::kHour2:
        p = Put2(p, t.hour);
        break;
      case Tok::kMinute:
        p = PutN(p, t.minute);
        break;
      case Tok::kMinute2:
        p = Put2(p, t.minute);
        break;
      case Tok::kSecond:
        p = PutN(p, t.second);
        break;
      case Tok::kSecond2:
        p = Put2(p, t.second);
        break;
      case Tok::kMsec:
        // PutN handles at most two digits, so 123 is written as 1 and then 23; 7 stays a single
        // digit.
        if (t.msec >= 100) {
          *p++ = static_cast<char>('0' + t.msec / 100);
          p = Put2(p, t.msec % 100);
        } else {
          p = PutN(p, t.msec);
        }
        break;
      case Tok::kMsec3:
        *p++ = static_cast<char>('0' + t.msec / 100);
        p = Put2(p, t.msec % 100);
        break;
      case Tok::kDateSep:
        *p++ = fs.date_separator;
        break;
      case Tok::kTimeSep:
        *p++ = ':';
        break;
      case Tok::kShortTime:
        p = Put2(p, t.hour), *p++ = ':', p = Put2(p, t.minute);
        break;
      case Tok::kLongTime:
        p = PutLongTime(p, t);
        break;
      case Tok::kDateTime:
        p = PutShortDate(p, t, fs);
        // A value at exact midnight shows the date alone. Half a second past it shows 00:00:00,
        // because milliseconds count in the test although they are not printed.
        if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.msec != 0) {
          *p++ = ' ';
          p = PutLongTime(p, t);
        }
        break;
    }
  }
  return p;
}

using DatePatternCache = detail::PatternCache<DatePattern, ParseDatePattern>;

int TwoDigitYear(int yy) {
  // Two-digit years fall within 50 years of the current year.
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  // The pivot is the first year of a 100-year window. With a current year of 2024 it is 1974: 80
  // gives 1980, while 30 gives 1930, which is below the pivot and becomes 2030.
  const int pivot = local.tm_year + 1900 - 50;
  int year = yy + pivot / 100 * 100;
  if (year < pivot) year += 100;
  return year;
}

int CurrentYear() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Reads two or three groups of digits parted by the regional separator, with spaces allowed only
// around the whole text. The order of the groups comes from the settings. On failure it returns
// false and leaves out untouched.
bool ParseDate(std::string_view text, TDateTime& out) {
  const FormatSettings& fs = GetFormatSettings();
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  int values[3];
  int lengths[3];
  int parts = 0;
  size_t i = b;
  while (true) {
    if (parts == 3) return false;
    int v = 0, len = 0;
    while (i < e && text[i] >= '0' && text[i] <= '9') {
      // Stops accumulating after five digits so a long run cannot overflow v; len goes on counting
      // and the run is rejected below.
      if (len < 5) v = v * 10 + (text[i] - '0');
      ++len, ++i;
    }
    if (len == 0 || len > 4) return false;
    values[parts] = v, lengths[parts] = len;
    ++parts;
    if (i == e) break;
    if (text[i] != fs.date_separator) return false;
    ++i;
    if (i == e) return false;  // a trailing separator: a part is missing
  }
  if (parts < 2) return false;
  int year, month, day, year_len;
  if (parts == 2) {
    // The year was not typed, so a length of 4 keeps it away from TwoDigitYear.
    year = CurrentYear(), year_len = 4;
    // With two groups only the order of day and month matters, so YMD is read like MDY, month
    // first.
    if (fs.date_order == DateOrder::kDMY)
      day = values[0], month = values[1];
    else
      month = values[0], day = values[1];
  } else {
    switch (fs.date_order) {
      case DateOrder::kMDY:
        month = values[0], day = values[1], year = values[2], year_len = lengths[2];
        break;
      case DateOrder::kYMD:
        year = values[0], year_len = lengths[0], month = values[1], day = values[2];
        break;
      default:
        day = values[0], month = values[1], year = values[2], year_len = lengths[2];
        break;
    }
  }
  // The typed length decides, not the value: 05 is moved into the window, while 0005 means year 5.
  if (year_len <= 2) year = TwoDigitYear(year);
  return TryEncodeDate(year, month, day, out);
}

// An empty pattern means c, the short date plus a time unless it is midnight. The parsed form
// comes from the calling thread's cache, so its memo carries over between calls with the same
// pattern.
const DatePattern& PatternOf(std::string_view pattern) {
  if (pattern.empty()) pattern = "c";
  return detail::ThreadCache<DatePatternCache>().Get(pattern);
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DatePattern& dp = PatternOf(pattern);
  char local[256];
  // max_length is known before rendering, so typical patterns are written on the stack and copied
  // once; longer ones render into a string that is then cut to the length used.
  if (dp.max_length <= sizeof local) return std::string(local, RenderDate(local, dp, value));
  std::string out(dp.max_length, '\0');
  out.resize(static_cast<size_t>(RenderDate(&out[0], dp, value) - &out[0]));
  return out;
}

struct DateTimeFormatter::Pattern {
  DatePattern dp;
};

// Parses its own copy instead of using the thread cache, so the memo belongs to this formatter.
DateTimeFormatter::DateTimeFormatter(std::string_view pattern)
    : pattern_(new Pattern{ParseDatePattern(pattern.empty() ? std::string_view("c") : pattern)}) {}

DateTimeFormatter::~DateTimeFormatter() = default;

// Copies the pattern itself, memo included, so two formatters do not write to one shared memo.
DateTimeFormatter::DateTimeFormatter(const DateTimeFormatter& other) : pattern_(new Pattern(*other.pattern_)) {}

DateTimeFormatter& DateTimeFormatter::operator=(const DateTimeFormatter& other) {
  if (this != &other) *pattern_ = *other.pattern_;
  return *this;
}

// The number of bytes Put needs at out; the text is often shorter.
size_t DateTimeFormatter::MaxLength() const { return pattern_->dp.max_length; }

// Returns the end of the text and writes no terminating NUL. Although const, it can update the
// memo, so one formatter must not be used by two threads at once.
char* DateTimeFormatter::Put(char* out, TDateTime value) const {
  const DatePattern& dp = pattern_->dp;
  return dp.fixed ? PutFixedValue(out, dp, value) : RenderDate(out, dp, value);
}

bool TryStrToDate(std::string_view text, TDateTime& out) { return ParseDate(text, out); }

TDateTime StrToDate(std::string_view text) {
  TDateTime out;
  if (!ParseDate(text, out)) throw EConvertError(FmtLoadStr(res::SInvalidDate, {std::string(text)}));
  return out;
}

// Five d letters parse to the short date token, so the regional order and separator apply.
std::string DateToStr(TDateTime value) { return FormatDateTime("ddddd", value); }

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

}  // namespace rtl
