// Helpers both stores use to turn database text into packet values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "data/packet.h"
#include "rtl/datetime.h"

namespace appserver {

/// Reads 'YYYY-MM-DD HH:MM:SS[.fff...]' (or with 'T'; the time may be
/// missing) as a date-time, cut to the millisecond (never rounded up, so a
/// value keeps the day its text names). Returns false for any other text. Remembers the last day it converted, as rows
/// of one day come together.
class DateTimeReader {
 public:
  bool Read(std::string_view text, rtl::TDateTime& out) {
    int64_t ms;
    if (!ReadMilliseconds(text, ms)) return false;
    out = rtl::MillisecondsToDateTime(ms);
    return true;
  }
  /// The same as whole milliseconds since day zero (DateTimeToMilliseconds
  /// of what Read gives).
  bool ReadMilliseconds(std::string_view s, int64_t& out) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    if (!SameDay(s.data()) && !ReadDay(s)) return false;
    if (s.size() == 10) {
      out = day_ms_;
      return true;
    }
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':') return false;
    const unsigned h0 = Digit(s[11]), h1 = Digit(s[12]), m0 = Digit(s[14]), m1 = Digit(s[15]), s0 = Digit(s[17]),
                   s1 = Digit(s[18]);
    if (h0 > 9 || h1 > 9 || m0 > 9 || m1 > 9 || s0 > 9 || s1 > 9) return false;
    const unsigned h = h0 * 10 + h1, mi = m0 * 10 + m1, sec = s0 * 10 + s1;
    if (h > 23 || mi > 59 || sec > 59) return false;
    int64_t ms = ((h * 60 + mi) * 60 + sec) * int64_t{1000};
    if (s.size() > 19) {
      if (s[19] != '.' || s.size() == 20) return false;
      // Cut to the millisecond, never rounded up: 23:59:59.9996 stays in
      // its day, the day it was selected for.
      unsigned frac = 0;
      size_t i = 20;
      for (; i < s.size(); ++i) {
        const unsigned d = Digit(s[i]);
        if (d > 9) return false;
        if (i < 23) frac = frac * 10 + d;
      }
      for (; i < 23; ++i) frac *= 10;
      ms += frac;
    }
    out = day_ms_ + ms;
    return true;
  }

 private:
  static unsigned Digit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }
  bool ReadDay(std::string_view s);
  // The 10 bytes of the day at `p` are the last day's, in two loads (no call).
  bool SameDay(const char* p) const {
    uint64_t a, b;
    uint16_t c, d;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, day_text_, 8);
    std::memcpy(&c, p + 8, 2);
    std::memcpy(&d, day_text_ + 8, 2);
    return a == b && c == d;
  }

  char day_text_[10] = {};
  int64_t day_ms_ = 0;
};

/// A number written as text, as SQLite keeps an amount it could not store
/// as a number: [+-]digits[.digits][e[+-]digits], nothing around it. False
/// for any other text ("12,50", "abc", "") and for a number too large to
/// be finite.
bool ReadDecimal(std::string_view text, double& out);

/// UTF-8 from the database to CP1252; plain ASCII passes unchanged.
/// Returns false (and `error` says why) when CP1252 cannot hold a character.
bool ToCp1252(std::string_view utf8, std::string& out, std::string& error);

/// 'YYYY-MM-DD' of a day; years are 1..9999 (10000-01-01 for the day after
/// the last one).
std::string DayText(rtl::TDateTime day);

}  // namespace appserver
