// Formatting and date text: Format, FormatDateTime, FormatFloat, and the
// regional short date format. All text is CP1252.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/export.h"
#include "rtl/formatsettings.h"

namespace rtl {

/// One argument of Format: a string, an integer or a floating-point number.
class PLATFORM_API FormatArg {
 public:
  enum class Kind { kString, kInteger, kFloat };
  FormatArg(const std::string& s) : kind_(Kind::kString), s_(s) {}
  FormatArg(const char* s) : kind_(Kind::kString), s_(s) {}
  FormatArg(int v) : kind_(Kind::kInteger), i_(v) {}
  FormatArg(long v) : kind_(Kind::kInteger), i_(v) {}
  FormatArg(long long v) : kind_(Kind::kInteger), i_(v) {}
  FormatArg(double v) : kind_(Kind::kFloat), f_(v) {}
  Kind kind() const { return kind_; }
  const std::string& str() const { return s_; }
  int64_t integer() const { return i_; }
  double real() const { return f_; }

 private:
  Kind kind_;
  std::string s_;
  int64_t i_ = 0;
  double f_ = 0;
};

/// Fills a template: %s (string), %d (integer), %f / %g (float, regional
/// separator), %% (a percent sign); a width and a precision of at most
/// kMaxFormatWidth ("%-10.3f"). Raises EConvertError for a directive without
/// an argument or of the wrong kind, and for a wider one.
PLATFORM_API std::string Format(std::string_view tmpl, std::initializer_list<FormatArg> args);

/// The largest width or precision a Format directive takes: a template read
/// from outside (a resource file) cannot make a text of any size.
inline constexpr int kMaxFormatWidth = 999;

/// The arguments a Format template takes, one letter each: 'i' (an integer:
/// %d %u %x), 's' (%s), 'f' (a float: %f %n %g %e). Returns false for a
/// template Format would refuse whatever the arguments: a directive cut
/// short, of no known type, or wider than kMaxFormatWidth.
PLATFORM_API bool FormatArgKinds(std::string_view tmpl, std::string& kinds);

/// Formats a date-time with the tokens d dd m mm yy yyyy h hh n nn s ss z zzz
/// (case-insensitive; "n" is minutes), '/' the regional date separator, ':'
/// the time separator, text in "..." or '...' copied, other characters
/// copied. "YYYYMMDD" and "DDMMYYYYHHNNSS" are the ones the module uses.
PLATFORM_API std::string FormatDateTime(std::string_view pattern, TDateTime value);

/// A FormatDateTime pattern read once, for writing many values into a
/// caller's room (the file writer). It remembers the last day it wrote, so
/// it serves one thread at a time.
class PLATFORM_API DateTimeFormatter {
 public:
  explicit DateTimeFormatter(std::string_view pattern);
  ~DateTimeFormatter();
  DateTimeFormatter(const DateTimeFormatter& other);
  DateTimeFormatter& operator=(const DateTimeFormatter& other);
  /// The most bytes Put writes.
  size_t MaxLength() const;
  /// Writes what FormatDateTime gives at `out`; returns the end of the text.
  char* Put(char* out, TDateTime value) const;

  struct Pattern;

 private:
  std::unique_ptr<Pattern> pattern_;
};

/// Formats a number with a picture of '0' (digit, always shown), '#' (digit
/// when significant), '.' (the regional decimal separator) and ',' (thousands
/// grouping). Rounds the decimal value that the number shows with 15
/// significant digits, an exact half away from zero (1.005 gives 1,01);
/// a value that rounds to zero has no sign.
PLATFORM_API std::string FormatFloat(std::string_view picture, double value);

/// A FormatFloat picture read once, for writing many values into a caller's
/// room (the file writer).
class PLATFORM_API FloatFormatter {
 public:
  explicit FloatFormatter(std::string_view picture);
  ~FloatFormatter();
  FloatFormatter(const FloatFormatter& other);
  FloatFormatter& operator=(const FloatFormatter& other);
  /// The most bytes Put writes (about 500 for "0.00": the longest double in
  /// full).
  size_t MaxLength() const;
  /// Writes what FormatFloat gives at `out`; returns the end of the text.
  char* Put(char* out, double value) const;

  struct Picture;

 private:
  std::unique_ptr<Picture> picture_;
};

/// The platform's float text (what a float reads as text): up to 15
/// significant digits, regional separator, no trailing zeros ("25,5", "7").
PLATFORM_API std::string FloatToStr(double value);
PLATFORM_API std::string IntToStr(int64_t value);

/// Date text in the regional short date format (dd/mm/yyyy under pt_BR).
/// StrToDate raises EConvertError naming the text when it is no date
/// (31/02/2008, 12/0/, ""); TryStrToDate returns false instead.
PLATFORM_API TDateTime StrToDate(std::string_view text);
PLATFORM_API bool TryStrToDate(std::string_view text, TDateTime& out);
PLATFORM_API std::string DateToStr(TDateTime value);
/// Date and time text: the short date, a blank, hh:nn:ss (time left out at
/// midnight), as a date-time field reads as text.
PLATFORM_API std::string DateTimeToStr(TDateTime value);

}  // namespace rtl
