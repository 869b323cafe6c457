// Helpers both stores use to turn database text into packet values.
#pragma once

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
  bool Read(std::string_view text, rtl::TDateTime& out);

 private:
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
