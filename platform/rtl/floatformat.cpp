// Number text: FormatFloat, FloatToStr and the decimal digits behind them.
#include <charconv>
#include <cmath>
#include <cstring>

#include "rtl/detail/numtext.h"
#include "rtl/sysutils.h"
#include "rtl/textbytes.h"

namespace rtl {
namespace detail {

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kPow10U[19] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull};

}  // namespace

// From the bit length (log10 2 is about 1233 / 4096), then one comparison.
int DecimalDigits(uint64_t n) {
  const int bits = 64 - __builtin_clzll(n);
  const int t = (bits * 1233) >> 12;  // n >= 10^(t-1)
  if (t >= 19) return n >= 10 * kPow10U[18] ? 20 : 19;
  return t + (n >= kPow10U[t]);
}

namespace {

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

void UnitsToDecimal(uint64_t n, int decimals, Decimal& d) {
  d.n = 0;
  d.exp = 0;
  if (n == 0) return;
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  while (n > 0) {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  d.n = static_cast<int>(end - p);
  std::memcpy(d.digits, p, static_cast<size_t>(d.n));
  d.exp = d.n - decimals;
  while (d.n > 0 && d.digits[d.n - 1] == '0') --d.n;
}

// n / 10^e rounded, an exact half up; constant divisors keep it a multiply.
uint64_t DivRound(uint64_t n, int e) {
  uint64_t q;
  // clang-format off
  switch (e) {
#define DESK_CASE(k) case k: q = n / kPow10U[k]; break;
    DESK_CASE(1) DESK_CASE(2) DESK_CASE(3) DESK_CASE(4) DESK_CASE(5)
    DESK_CASE(6) DESK_CASE(7) DESK_CASE(8) DESK_CASE(9) DESK_CASE(10)
    DESK_CASE(11) DESK_CASE(12) DESK_CASE(13) DESK_CASE(14) DESK_CASE(15)
#undef DESK_CASE
    default: return 0;  // n < 10^15: below half of 10^16
  }
  // clang-format on
  if ((n - q * kPow10U[e]) * 2 >= kPow10U[e]) ++q;
  return q;
}

}  // namespace

// The shortest text that reads back as the double (at most 17 digits) lies
// on the same side of every 15-digit rounding boundary as the exact value,
// unless it is the boundary itself (a 16th and last digit 5): only then is
// the exact value needed, which the slower fixed-precision conversion gives.
Decimal ToDecimal15(double v) {
  Decimal d;
  d.negative = std::signbit(v);
  v = std::fabs(v);
  if (v == 0) return d;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  ParseScientific(buf, r.ptr, d);
  if (d.n <= 15) return d;
  if (d.n == 16 && d.digits[15] == '5') {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    ParseScientific(buf, r.ptr, d);
    return d;
  }
  RoundDecimal(d, 15 - d.exp);
  return d;
}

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

// a * 10^m is taken exactly as the product plus its error (fma), with m such
// that it has 15 integer digits; rounding that to an integer is the 15-digit
// rounding, and the decision at an exact half is exact too.
bool RoundToUnits(double a, int decimals, uint64_t& units) {
  if (!(a >= 1e-7 && a < 1e15) || decimals < 0 || decimals > 15) return false;
  if (a < 1e10 && decimals <= 4) {
    // Amounts: a * 10^decimals < 1e14 is p + err with |err| <= 1/128, and
    // the 15-digit rounding moves it by at most 0.05 (k <= 10 integer
    // digits, 15 - k >= decimals + 1 places kept). Both together decide
    // nothing unless the fraction lies near one half; only then the exact
    // path below is needed.
    const double p = a * kPow10[decimals];
    const int64_t n = static_cast<int64_t>(p);
    const double r = p - static_cast<double>(n);  // exact
    if (r < 0.44) {
      units = static_cast<uint64_t>(n);
      return true;
    }
    if (r >= 0.51) {
      units = static_cast<uint64_t>(n) + 1;
      return true;
    }
  }
  // Integer digits k, 10^(k-1) <= a < 10^k: an estimate from the binary
  // exponent, made exact by the range checks below.
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>((bits >> 52) & 0x7FF) - 1022;  // a = f * 2^e2, f in [0.5, 1)
  int k = (e2 * 1233) >> 12;                                     // about floor(e2 * log10(2))
  if (k >= 0 && k < 15 && a >= kPow10[k]) ++k;
  for (int tries = 0; tries < 4; ++tries) {
    const int m = 15 - k;
    if (m < 0 || m > 22) return false;
    const double s = kPow10[m];
    const double p = a * s;
    const double err = std::fma(a, s, -p);  // a * s == p + err exactly
    if (p < 1e14) {
      --k;
      continue;
    }
    if (p >= 1e15) {
      ++k;
      continue;
    }
    uint64_t n = static_cast<uint64_t>(p);
    // The exact fraction is (p - n) + err; |err| <= ulp(p) / 2 <= 1/16.
    const double r = p - static_cast<double>(n);
    if (r >= 0.25 && r - 0.5 >= -err) ++n;  // an exact half goes up
    if (m > decimals) {
      units = DivRound(n, m - decimals);
    } else {
      if (decimals - m > 3) return false;  // would not fit 64 bits
      units = n * kPow10U[decimals - m];
    }
    return true;
  }
  return false;
}

Decimal Rounded(double value, int decimals) {
  Decimal d;
  const double a = std::fabs(value);
  uint64_t units;
  if (a == 0) {
  } else if (RoundToUnits(a, decimals, units)) {
    UnitsToDecimal(units, decimals, d);
  } else {
    d = ToDecimal15(value);
    RoundDecimal(d, decimals);
  }
  d.negative = std::signbit(value);
  return d;
}

namespace {
char DigitAt(const Decimal& d, int index) { return index >= 0 && index < d.n ? d.digits[index] : '0'; }
}  // namespace

char* PutFixed(char* p, const Decimal& d, int min_int, int min_dec, int max_dec, bool thousands,
               const FormatSettings& fs) {
  int int_digits = d.n > 0 && d.exp > 0 ? d.exp : 0;
  if (int_digits > 330) int_digits = 330;
  if (min_int > 330) min_int = 330;
  if (max_dec > 30) max_dec = 30;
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
  return p;
}

void AppendFixed(std::string& out, const Decimal& d, int min_int, int min_dec, int max_dec, bool thousands,
                 const FormatSettings& fs) {
  char buf[kFixedMaxLength];
  out.append(buf, PutFixed(buf, d, min_int, min_dec, max_dec, thousands, fs));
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

void AppendGeneral(std::string& out, double v, int precision, const FormatSettings& fs) {
  if (AppendNonFinite(out, v)) return;
  Decimal d = ToDecimal15(v);
  if (precision < 15 && d.n > precision) RoundDecimal(d, precision - d.exp);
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
      out.append(d.digits + 1, static_cast<size_t>(d.n - 1));
    }
    out += 'E';
    out += std::to_string(e);
    return;
  }
  const int decimals = d.n - d.exp > 0 ? d.n - d.exp : 0;
  AppendFixed(out, d, 1, 0, decimals, false, fs);
}

}  // namespace detail

namespace {

using namespace detail;

struct PictureSection {
  std::string prefix, suffix;  // literal text around the number
  int min_int = 0, min_dec = 0, max_dec = 0;
  bool thousands = false;
  bool digits = false;  // holds at least one placeholder
};

struct Picture {
  PictureSection sections[3];
  int count = 0;
  bool plain = false;     // one section of placeholders only, no grouping
  bool amount = false;    // plain, a fixed 0 to 4 decimals, at most one integer '0' ("0.00")
  size_t max_length = 0;  // an upper bound of the text one value gives
};

// Sections by ';' (positive;negative;zero). Literal text before the first
// placeholder is written before the number, any other after it.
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
        if (!in_decimals)
          in_decimals = true;
        else
          lit += c;
      } else if (c == ',') {
        if (!in_decimals) s.thousands = true;
      } else {
        lit += c;
      }
    }
    if (i < pic.size()) ++i;  // the ';'
  } while (i < pic.size() && result.count < 3);
  // The sign, the number, the longest literal text of a section; at least
  // the general float text and NAN / -INF.
  size_t literal = 0;
  for (int k = 0; k < result.count; ++k) {
    const size_t n = result.sections[k].prefix.size() + result.sections[k].suffix.size();
    if (n > literal) literal = n;
  }
  result.max_length = 1 + kFixedMaxLength + literal;
  const PictureSection& first = result.sections[0];
  result.plain = result.count == 1 && first.digits && first.prefix.empty() && first.suffix.empty() &&
                 !first.thousands && first.min_int <= 18;
  result.amount = result.plain && first.min_dec == first.max_dec && first.max_dec <= 4 && first.min_int <= 1;
  return result;
}

using PictureCache = PatternCache<Picture, ParsePicture>;

// The plain picture ("0.00") straight from the rounded units, written from
// its end backwards once its length is known.
char* PutUnits(char* out, bool negative, uint64_t units, const PictureSection& s, char decimal_separator) {
  int dec = s.max_dec;
  // Trailing zeros the picture lets go ('#' after the last '0').
  while (dec > s.min_dec && units % 10 == 0) units /= 10, --dec;
  uint64_t whole = units;
  uint64_t fraction = 0;
  if (dec > 0) {
    whole = units / kPow10U[dec];
    fraction = units - whole * kPow10U[dec];
  }
  int int_digits = whole == 0 ? 0 : DecimalDigits(whole);
  if (int_digits < s.min_int) int_digits = s.min_int;
  char* p = out + negative + int_digits + (dec > 0 ? dec + 1 : 0);
  char* const end = p;
  int i = 0;
  for (; i + 2 <= dec; i += 2) {
    p -= 2;
    Put2(p, static_cast<unsigned>(fraction % 100));
    fraction /= 100;
  }
  if (i < dec) *--p = static_cast<char>('0' + fraction % 10);
  if (dec > 0) *--p = decimal_separator;
  char* const first = out + negative;
  p = PutDigitsBefore(p, whole);
  while (p > first) *--p = '0';
  if (negative) *out = '-';
  return end;
}

// An amount picture ("0.00") for a value below 1e10 whose fraction lies
// clear of one half: the first test of RoundToUnits (see there why it is
// exact), then the digits with constant divisors. nullptr for the values it
// leaves to the general path.
inline char* TryPutAmount(char* out, const PictureSection& s, double value, char decimal_separator) {
  const double a = std::fabs(value);
  if (!(a < 1e10)) return nullptr;  // NaN too
  const int dec = s.max_dec;
  const double scaled = a * kPow10[dec];
  // Below 1e14: the signed conversion is exact and one instruction.
  uint64_t units = static_cast<uint64_t>(static_cast<int64_t>(scaled));
  const double r = scaled - static_cast<double>(static_cast<int64_t>(units));  // exact
  if (r >= 0.51) {
    ++units;
  } else if (!(r < 0.44)) {
    return nullptr;
  }
  uint64_t whole = units, fraction = 0;
  switch (dec) {
    case 1:
      whole = units / 10, fraction = units % 10;
      break;
    case 2:
      whole = units / 100, fraction = units % 100;
      break;
    case 3:
      whole = units / 1000, fraction = units % 1000;
      break;
    case 4:
      whole = units / 10000, fraction = units % 10000;
      break;
    default:
      break;
  }
  const bool negative = units != 0 && value < 0;  // a value that rounds to zero has no sign
  int int_digits = s.min_int;
  if (whole != 0) {
    const uint32_t w = static_cast<uint32_t>(whole);
    int_digits = whole > UINT32_MAX ? DecimalDigits(whole)
                 : w < 10           ? 1
                 : w < 100          ? 2
                 : w < 1000         ? 3
                 : w < 10000        ? 4
                 : w < 100000       ? 5
                 : w < 1000000      ? 6
                 : w < 10000000     ? 7
                 : w < 100000000    ? 8
                 : w < 1000000000   ? 9
                                    : 10;
  }
  char* p = out + negative + int_digits + (dec > 0 ? dec + 1 : 0);
  char* const end = p;
  switch (dec) {
    case 4:
      p -= 2, Put2(p, static_cast<unsigned>(fraction % 100)), fraction /= 100;
      [[fallthrough]];
    case 2:
      p -= 2, Put2(p, static_cast<unsigned>(fraction));
      break;
    case 3:
      p -= 2, Put2(p, static_cast<unsigned>(fraction % 100)), fraction /= 100;
      [[fallthrough]];
    case 1:
      *--p = static_cast<char>('0' + fraction);
      break;
    default:
      break;
  }
  if (dec > 0) *--p = decimal_separator;
  if (whole != 0) {
    PutDigitsBefore(p, whole);
  } else if (int_digits > 0) {
    p[-1] = '0';
  }
  if (negative) *out = '-';
  return end;
}

// What FormatFloat gives, written at `out`, which has room for
// pic.max_length bytes.
char* PutFormatFloat(char* out, const Picture& pic, bool general, double value, const FormatSettings& fs) {
  if (pic.amount) {
    if (char* end = TryPutAmount(out, pic.sections[0], value, fs.decimal_separator)) return end;
  }
  if (pic.plain && std::isfinite(value)) {
    uint64_t units = 0;
    const double a = std::fabs(value);
    if (a == 0 || RoundToUnits(a, pic.sections[0].max_dec, units)) {
      // A value that rounds to zero has no sign.
      return PutUnits(out, units != 0 && value < 0, units, pic.sections[0], fs.decimal_separator);
    }
  }
  if (!std::isfinite(value) || general) {
    std::string text;
    if (!AppendNonFinite(text, value)) AppendGeneral(text, value, 15, fs);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  const bool negative = std::signbit(value) && value != 0;
  int index = negative && pic.count >= 2 ? 1 : 0;
  Decimal d = Rounded(value, pic.sections[index].max_dec);
  if (d.n == 0 && index != (pic.count >= 3 ? 2 : 0)) {
    // Rounds to zero: the zero section when there is one, else the
    // positive one, never with a sign.
    index = pic.count >= 3 ? 2 : 0;
    d = Rounded(value, pic.sections[index].max_dec);
  }
  const PictureSection& s = pic.sections[index];
  char* p = out;
  if (index == 0 && negative && d.n > 0) *p++ = '-';
  std::memcpy(p, s.prefix.data(), s.prefix.size());
  p += s.prefix.size();
  if (s.digits) p = PutFixed(p, d, s.min_int, s.min_dec, s.max_dec, s.thousands, fs);
  std::memcpy(p, s.suffix.data(), s.suffix.size());
  return p + s.suffix.size();
}

const Picture& PictureOf(std::string_view picture) { return ThreadCache<PictureCache>().Get(picture); }

}  // namespace

struct FloatFormatter::Picture {
  rtl::Picture parsed;
  bool empty;  // the general float text
};

FloatFormatter::FloatFormatter(std::string_view picture)
    : picture_(new Picture{ParsePicture(picture), picture.empty()}) {}

FloatFormatter::~FloatFormatter() = default;

FloatFormatter::FloatFormatter(const FloatFormatter& other) : picture_(new Picture(*other.picture_)) {}

FloatFormatter& FloatFormatter::operator=(const FloatFormatter& other) {
  if (this != &other) *picture_ = *other.picture_;
  return *this;
}

size_t FloatFormatter::MaxLength() const { return picture_->parsed.max_length; }

char* FloatFormatter::Put(char* out, double value) const {
  const rtl::Picture& pic = picture_->parsed;
  if (pic.amount) {
    char* end = TryPutAmount(out, pic.sections[0], value, GetFormatSettings().decimal_separator);
    if (end) return end;
  }
  return PutFormatFloat(out, picture_->parsed, picture_->empty, value, GetFormatSettings());
}

std::string FormatFloat(std::string_view picture, double value) {
  const Picture& pic = PictureOf(picture);
  char local[kFixedMaxLength + 64];
  if (pic.max_length <= sizeof local)
    return std::string(local, PutFormatFloat(local, pic, picture.empty(), value, GetFormatSettings()));
  std::string out(pic.max_length, '\0');
  char* const end = PutFormatFloat(&out[0], pic, picture.empty(), value, GetFormatSettings());
  out.resize(static_cast<size_t>(end - &out[0]));
  return out;
}

char* PutInteger(char* out, int64_t value) {
  uint64_t u = static_cast<uint64_t>(value);
  if (value < 0) *out++ = '-', u = 0 - u;
  if (u == 0) {
    *out = '0';
    return out + 1;
  }
  char* const end = out + detail::DecimalDigits(u);
  detail::PutDigitsBefore(end, u);
  return end;
}

std::string FloatToStr(double value) {
  std::string out;
  AppendGeneral(out, value, 15, GetFormatSettings());
  return out;
}

}  // namespace rtl
