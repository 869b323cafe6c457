/*
 * Turns database text into dates, numbers and CP1252 strings, and days back into text. The readers
 * report unusable text by returning false, so callers test that before using the output. Only
 * DateTimeReader keeps state between calls: its inline ReadMilliseconds checks the dashes and
 * calls ReadDay when the day's text differs from the last one.
 */
#include "appserver/rowtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rtl/cp1252.h"
#include "rtl/exceptions.h"

namespace appserver {

namespace {

bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool DateTimeReader::ReadDay(std::string_view s) {
  int y, m, d;
  rtl::TDateTime day;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) || !Digits(s, 8, 2, d) || !rtl::TryEncodeDate(y, m, d, day))
    return false;
  // Stored only once the date has proved valid, so a failed read leaves the remembered text and
  // its milliseconds matching.
  std::memcpy(day_text_, s.data(), 10);
  day_ms_ = rtl::DateTimeToMilliseconds(day);
  return true;
}

bool ReadDecimal(std::string_view s, double& out) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t whole = digits(), frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  // "5." and ".5" pass; "", "." and "+-5" stop here, which also makes s[0] below exist.
  if (whole + frac == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  // The text is checked; from_chars (no locale, no '+') reads it whole.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), out);
  // "1e999" is well formed but out of range, so ec refuses it.
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

bool ToCp1252(std::string_view utf8, std::string& out, std::string& error) {
  // ORing all bytes shows in one pass whether any is 0x80 or above.
  unsigned char high = 0;
  for (char c : utf8) high |= static_cast<unsigned char>(c);
  if (high < 0x80) {
    out.assign(utf8.data(), utf8.size());
    return true;
  }
  try {
    out = rtl::Utf8ToCp1252(utf8);
    return true;
  } catch (const rtl::EConvertError& e) {
    error = e.what();
    return false;
  }
}

std::string DayText(rtl::TDateTime day) {
  if (day >= rtl::EncodeDate(9999, 12, 31) + 1) return "10000-01-01";
  int y, m, d;
  rtl::DecodeDate(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace appserver
