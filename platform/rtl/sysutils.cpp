#include "rtl/sysutils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a double.

// The value as at most 15 significant decimal digits: |v| = 0.d1d2...dn x 10^exp.
// No trailing zeros; n == 0 means zero.
struct Decimal {
  char digits[24];
  int n = 0;
  int exp = 0;
  bool negative = false;
};

void ParseScientific(const char* first, const char* last, Decimal& d) {
  // "d.ddde+XX" or "de+XX"
  d.n = 0;
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.n++] = *p;
  }
  int e = 0;
  if (p != last) std::from_chars(p + 1 + (p[1] == '+'), last, e);
  d.exp = e + 1;
  while (d.n > 0 && d.digits[d.n - 1] == '0') --d.n;
}

// Rounds the exact binary value to 15 significant digits: a decimal with up
// to 15 digits that reads back as the double is that rounding already.
Decimal ToDecimal15(double v) {
  Decimal d;
  d.negative = std::signbit(v);
  v = std::fabs(v);
  if (v == 0) return d;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  int sig = 0;
  for (const char* p = buf; p != r.ptr && *p != 'e'; ++p) sig += *p != '.';
  if (sig > 15) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  ParseScientific(buf, r.ptr, d);
  return d;
}

// Rounds to `decimals` places, an exact half away from zero.
void RoundDecimal(Decimal& d, int decimals) {
  const int keep = d.exp + decimals;
  if (keep >= d.n) return;
  if (keep < 0) {
    d.n = 0;
    return;
  }
  const bool up = d.digits[keep] >= '5';
  d.n = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {
      d.digits[0] = '1';
      d.n = 1;
      ++d.exp;
    } else {
      ++d.digits[i];
      d.n = i + 1;
    }
  }
  while (d.n > 0 && d.digits[d.n - 1] == '0') --d.n;
}

char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < d.n ? d.digits[index] : '0';
}

// Appends the integer part (at least `min_int` digits, grouped when
// `thousands` is set) and up to `max_dec` decimals, at least `min_dec`.
void AppendFixed(std::string& out, const Decimal& d, int min_int, int min_dec, int max_dec,
                 bool thousands, const FormatSettings& fs) {
  char buf[400];
  char* p = buf;
  int int_digits = d.n > 0 && d.exp > 0 ? d.exp : 0;
  if (int_digits > 330) int_digits = 330;
  const int shown = int_digits > min_int ? int_digits : min_int;
  for (int i = 0; i < shown; ++i) {
    *p++ = DigitAt(d, int_digits - shown + i);
    const int left = shown - 1 - i;
    if (thousands && left > 0 && left % 3 == 0) *p++ = fs.thousand_separator;
  }
  int dec = max_dec;
  while (dec > min_dec && DigitAt(d, d.exp + dec - 1) == '0') --dec;
  if (dec > 0) {
    *p++ = fs.decimal_separator;
    for (int i = 0; i < dec; ++i) *p++ = DigitAt(d, d.exp + i);
  }
  out.append(buf, p);
}

bool AppendNonFinite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NAN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

// The general float text: `precision` significant digits, no trailing zeros,
// scientific for very large and very small magnitudes ("1,5E20").
void AppendGeneral(std::string& out, double v, int precision, const FormatSettings& fs) {
  if (AppendNonFinite(out, v)) return;
  Decimal d = ToDecimal15(v);
  if (precision < 15 && d.n > precision) {
    const int decimals = precision - d.exp;
    RoundDecimal(d, decimals);
  }
  if (d.n == 0) {
    out += '0';
    return;
  }
  if (d.negative) out += '-';
  const int e = d.exp - 1;
  if (e >= 15 || e < -5) {
    out += d.digits[0];
    if (d.n > 1) {
      out += fs.decimal_separator;
      out.append(d.digits + 1, d.n - 1);
    }
    out += 'E';
    out += std::to_string(e);
    return;
  }
  const int decimals = d.n - d.exp > 0 ? d.n - d.exp : 0;
  AppendFixed(out, d, 1, 0, decimals, false, fs);
}

// ---------------------------------------------------------------------------
// FormatFloat pictures.

struct PictureSection {
  std::string prefix, suffix;  // literal text around the number
  int min_int = 0, min_dec = 0, max_dec = 0;
  bool thousands = false;
  bool digits = false;  // holds at least one placeholder
};

struct Picture {
  PictureSection sections[3];
  int count = 0;
};

Picture ParsePicture(std::string_view pic) {
  Picture result;
  size_t i = 0;
  do {
    PictureSection& s = result.sections[result.count++];
    bool in_decimals = false;
    bool seen_zero = false;
    for (; i < pic.size() && pic[i] != ';'; ++i) {
      const char c = pic[i];
      std::string& lit = s.digits ? s.suffix : s.prefix;
      if (c == '"' || c == '\'') {
        const size_t end = pic.find(c, i + 1);
        const size_t stop = end == std::string_view::npos ? pic.size() : end;
        lit.append(pic.substr(i + 1, stop - i - 1));
        i = stop == pic.size() ? stop - 1 : stop;
      } else if (c == '0' || c == '#') {
        s.digits = true;
        if (in_decimals) {
          ++s.max_dec;
          if (c == '0') s.min_dec = s.max_dec;
        } else {
          if (c == '0') seen_zero = true;
          if (seen_zero) ++s.min_int;
        }
      } else if (c == '.') {
        if (!in_decimals) in_decimals = true;
        else lit += c;
      } else if (c == ',') {
        if (!in_decimals) s.thousands = true;
      } else {
        lit += c;
      }
    }
    if (i < pic.size()) ++i;  // the ';'
  } while (i < pic.size() && result.count < 3);
  return result;
}

// ---------------------------------------------------------------------------
// FormatDateTime patterns.

enum class Tok : unsigned char {
  kLiteral, kDay, kDay2, kDayShort, kDayLong, kShortDate, kMonth, kMonth2, kMonthShort,
  kMonthLong, kYear2, kYear4, kHour, kHour2, kMinute, kMinute2, kSecond, kSecond2, kMsec,
  kMsec3, kDateSep, kTimeSep, kDateTime, kShortTime, kLongTime,
};

struct DateOp {
  Tok tok;
  unsigned short offset = 0, length = 0;  // kLiteral: its text in `literals`
};

struct DatePattern {
  std::vector<DateOp> ops;
  std::string literals;
  size_t max_length = 0;  // an upper bound of the text one value gives
};

constexpr const char* kDayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDayLong[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthLong[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};

size_t MaxLength(Tok t) {
  switch (t) {
    case Tok::kDayLong: case Tok::kMonthLong: return 9;
    case Tok::kShortDate: return 10;
    case Tok::kDateTime: return 19;
    case Tok::kLongTime: return 8;
    case Tok::kShortTime: return 5;
    case Tok::kYear4: return 4;
    case Tok::kMsec: case Tok::kMsec3: case Tok::kDayShort: case Tok::kMonthShort: return 3;
    default: return 2;
  }
}

DatePattern ParseDatePattern(std::string_view pat) {
  DatePattern dp;
  char last = 0;  // the last letter token, upper case
  auto add = [&dp](Tok t) {
    dp.ops.push_back({t});
    dp.max_length += MaxLength(t);
  };
  auto literal = [&dp](std::string_view text) {
    if (text.empty()) return;
    if (!dp.ops.empty() && dp.ops.back().tok == Tok::kLiteral &&
        dp.ops.back().offset + dp.ops.back().length == dp.literals.size()) {
      dp.ops.back().length += static_cast<unsigned short>(text.size());
    } else {
      dp.ops.push_back({Tok::kLiteral, static_cast<unsigned short>(dp.literals.size()),
                        static_cast<unsigned short>(text.size())});
    }
    dp.literals.append(text);
    dp.max_length += text.size();
  };
  size_t i = 0;
  while (i < pat.size()) {
    const char c = pat[i];
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    size_t count = 1;
    while (i + count < pat.size() &&
           (pat[i + count] == c || pat[i + count] == (up == c ? c + 32 : up)))
      ++count;
    if (up >= 'A' && up <= 'Z') {
      // 'm' right after an hour token means minutes.
      if (up == 'M' && last == 'H' && count <= 2) up = 'N';
      last = up;
    }
    switch (up) {
      case 'D':
        if (count > 6) count = 6;
        add(count == 1 ? Tok::kDay : count == 2 ? Tok::kDay2 : count == 3 ? Tok::kDayShort
            : count == 4 ? Tok::kDayLong : Tok::kShortDate);
        break;
      case 'M':
        if (count > 4) count = 4;
        add(count == 1 ? Tok::kMonth : count == 2 ? Tok::kMonth2 : count == 3 ? Tok::kMonthShort
                                                                               : Tok::kMonthLong);
        break;
      case 'Y':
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
        const size_t end = pat.find(c, i + 1);
        const size_t stop = end == std::string_view::npos ? pat.size() : end;
        literal(pat.substr(i + 1, stop - i - 1));
        count = (stop == pat.size() ? stop : stop + 1) - i;
        break;
      }
      default:
        count = 1;
        literal(pat.substr(i, 1));
        break;
    }
    i += count;
  }
  return dp;
}

inline char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

inline char* PutN(char* p, int v) {
  if (v >= 10) return Put2(p, v);
  *p = static_cast<char>('0' + v);
  return p + 1;
}

inline char* PutText(char* p, const char* s) {
  const size_t n = std::strlen(s);
  std::memcpy(p, s, n);
  return p + n;
}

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

void RenderDate(std::string& out, const DatePattern& dp, TDateTime value) {
  const DateTimeParts t = DecodeDateTime(value);
  const FormatSettings& fs = GetFormatSettings();
  const size_t start = out.size();
  out.resize(start + dp.max_length);
  char* const begin = &out[start];
  char* p = begin;
  for (const DateOp& op : dp.ops) {
    switch (op.tok) {
      case Tok::kLiteral:
        std::memcpy(p, dp.literals.data() + op.offset, op.length);
        p += op.length;
        break;
      case Tok::kDay: p = PutN(p, t.day); break;
      case Tok::kDay2: p = Put2(p, t.day); break;
      case Tok::kDayShort: p = PutText(p, kDayShort[t.day_of_week - 1]); break;
      case Tok::kDayLong: p = PutText(p, kDayLong[t.day_of_week - 1]); break;
      case Tok::kShortDate: p = PutShortDate(p, t, fs); break;
      case Tok::kMonth: p = PutN(p, t.month); break;
      case Tok::kMonth2: p = Put2(p, t.month); break;
      case Tok::kMonthShort: p = PutText(p, kMonthShort[t.month - 1]); break;
      case Tok::kMonthLong: p = PutText(p, kMonthLong[t.month - 1]); break;
      case Tok::kYear2: p = Put2(p, t.year % 100); break;
      case Tok::kYear4: p = Put2(p, t.year / 100), p = Put2(p, t.year % 100); break;
      case Tok::kHour: p = PutN(p, t.hour); break;
      case Tok::kHour2: p = Put2(p, t.hour); break;
      case Tok::kMinute: p = PutN(p, t.minute); break;
      case Tok::kMinute2: p = Put2(p, t.minute); break;
      case Tok::kSecond: p = PutN(p, t.second); break;
      case Tok::kSecond2: p = Put2(p, t.second); break;
      case Tok::kMsec:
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
      case Tok::kDateSep: *p++ = fs.date_separator; break;
      case Tok::kTimeSep: *p++ = ':'; break;
      case Tok::kShortTime:
        p = Put2(p, t.hour), *p++ = ':', p = Put2(p, t.minute);
        break;
      case Tok::kLongTime: p = PutLongTime(p, t); break;
      case Tok::kDateTime:
        p = PutShortDate(p, t, fs);
        if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.msec != 0) {
          *p++ = ' ';
          p = PutLongTime(p, t);
        }
        break;
    }
  }
  out.resize(start + static_cast<size_t>(p - begin));
}

// A few parsed patterns per thread: the file writer formats the same two
// patterns for every line.
template <typename Parsed, Parsed (*Parse)(std::string_view)>
class PatternCache {
 public:
  const Parsed& Get(std::string_view key) {
    for (int i = 0; i < kSize; ++i) {
      Entry& e = entries_[(last_ + i) % kSize];
      if (e.used && e.key == key) {
        last_ = (last_ + i) % kSize;
        return e.parsed;
      }
    }
    Entry& e = entries_[next_];
    last_ = next_;
    next_ = (next_ + 1) % kSize;
    e.key.assign(key.data(), key.size());
    e.parsed = Parse(key);
    e.used = true;
    return e.parsed;
  }

 private:
  static constexpr int kSize = 8;
  struct Entry {
    std::string key;
    Parsed parsed;
    bool used = false;
  };
  Entry entries_[kSize];
  int last_ = 0, next_ = 0;
};

const DatePattern& CachedDatePattern(std::string_view pattern) {
  thread_local PatternCache<DatePattern, ParseDatePattern> cache;
  return cache.Get(pattern);
}

const Picture& CachedPicture(std::string_view picture) {
  thread_local PatternCache<Picture, ParsePicture> cache;
  return cache.Get(picture);
}

// ---------------------------------------------------------------------------
// Format.

[[noreturn]] void ThrowFormat(std::string_view tmpl, const char* why) {
  throw EConvertError("Format '" + std::string(tmpl) + "': " + why);
}

void Pad(std::string& out, std::string_view text, int width, bool left) {
  const int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), ' ');
  out.append(text);
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), ' ');
}

// ---------------------------------------------------------------------------
// Date text.

int TwoDigitYear(int yy) {
  // Two-digit years fall within 50 years of the current year.
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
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
    year = CurrentYear(), year_len = 4;
    if (fs.date_order == DateOrder::kDMY) day = values[0], month = values[1];
    else month = values[0], day = values[1];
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
  if (year_len <= 2) year = TwoDigitYear(year);
  return TryEncodeDate(year, month, day, out);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string Format(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  const FormatArg* arg = args.begin();
  const FormatSettings& fs = GetFormatSettings();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= tmpl.size()) ThrowFormat(tmpl, "a directive ends the text");
    if (tmpl[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    int width = 0, precision = -1;
    if (tmpl[i] == '-') left = true, ++i;
    while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') width = width * 10 + (tmpl[i++] - '0');
    if (i < tmpl.size() && tmpl[i] == '.') {
      precision = 0;
      ++i;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9')
        precision = precision * 10 + (tmpl[i++] - '0');
    }
    if (i >= tmpl.size()) ThrowFormat(tmpl, "a directive ends the text");
    const char type = static_cast<char>(tmpl[i] | 0x20);
    if (arg == args.end()) ThrowFormat(tmpl, "more directives than arguments");
    const FormatArg& a = *arg++;
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (a.kind() != FormatArg::Kind::kInteger) ThrowFormat(tmpl, "%d needs an integer");
        int64_t v = a.integer();
        if (type == 'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        const bool neg = v < 0;
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf,
                               neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v),
                               type == 'x' ? 16 : 10);
        std::string digits(buf, r.ptr);
        if (type == 'x')
          for (char& ch : digits) ch = static_cast<char>(ch >= 'a' ? ch - 32 : ch);
        if (precision > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        text = (neg ? "-" : "") + digits;
        break;
      }
      case 's':
        if (a.kind() != FormatArg::Kind::kString) ThrowFormat(tmpl, "%s needs a string");
        text = precision >= 0 ? a.str().substr(0, static_cast<size_t>(precision)) : a.str();
        break;
      case 'f':
      case 'n':
      case 'g':
      case 'e': {
        if (a.kind() != FormatArg::Kind::kFloat) ThrowFormat(tmpl, "a float directive needs a float");
        const double v = a.real();
        if (AppendNonFinite(text, v)) break;
        if (type == 'g') {
          AppendGeneral(text, v, precision < 0 || precision > 15 ? 15 : precision, fs);
        } else if (type == 'e') {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.*E", precision < 0 ? 14 : precision, v);
          for (char* p = buf; *p; ++p)
            if (*p == '.') *p = fs.decimal_separator;
          text = buf;
        } else {
          const int decimals = precision < 0 ? 2 : precision;
          Decimal d = ToDecimal15(v);
          RoundDecimal(d, decimals);
          if (d.negative && d.n > 0) text += '-';
          AppendFixed(text, d, 1, decimals, decimals, type == 'n', fs);
        }
        break;
      }
      default:
        ThrowFormat(tmpl, "unknown directive");
    }
    Pad(out, text, width, left);
  }
  return out;
}

void AppendFormatDateTime(std::string& out, std::string_view pattern, TDateTime value) {
  if (pattern.empty()) pattern = "c";
  RenderDate(out, CachedDatePattern(pattern), value);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  std::string out;
  AppendFormatDateTime(out, pattern, value);
  return out;
}

void AppendFormatFloat(std::string& out, std::string_view picture, double value) {
  const FormatSettings& fs = GetFormatSettings();
  if (AppendNonFinite(out, value)) return;
  if (picture.empty()) {
    AppendGeneral(out, value, 15, fs);
    return;
  }
  const Picture& pic = CachedPicture(picture);
  const Decimal exact = ToDecimal15(value);
  const bool negative = exact.negative && exact.n > 0;
  int index = negative && pic.count >= 2 ? 1 : 0;
  Decimal d = exact;
  RoundDecimal(d, pic.sections[index].max_dec);
  if (d.n == 0) {
    // Rounds to zero: the zero section when there is one, else the
    // positive one, never with a sign.
    index = pic.count >= 3 ? 2 : 0;
    d = exact;
    RoundDecimal(d, pic.sections[index].max_dec);
  }
  const PictureSection& s = pic.sections[index];
  if (index == 0 && negative && d.n > 0) out += '-';
  out += s.prefix;
  if (s.digits) AppendFixed(out, d, s.min_int, s.min_dec, s.max_dec, s.thousands, fs);
  out += s.suffix;
}

std::string FormatFloat(std::string_view picture, double value) {
  std::string out;
  AppendFormatFloat(out, picture, value);
  return out;
}

std::string FloatToStr(double value) {
  std::string out;
  AppendGeneral(out, value, 15, GetFormatSettings());
  return out;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToDate(std::string_view text, TDateTime& out) { return ParseDate(text, out); }

TDateTime StrToDate(std::string_view text) {
  TDateTime out;
  if (!ParseDate(text, out)) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime("ddddd", value);
}

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

}  // namespace rtl
