// Format and IntToStr; the number and date text live in floatformat.cpp and
// dateformat.cpp.
#include "rtl/sysutils.h"

#include <charconv>
#include <cstdio>

#include "rtl/detail/numtext.h"
#include "rtl/exceptions.h"

namespace rtl {

namespace {

using namespace detail;

// Does not return: the code after each check in Format relies on the check having held.
[[noreturn]] void ThrowFormat(std::string_view tmpl, const char* why) {
  throw EConvertError("Format '" + std::string(tmpl) + "': " + why);
}

// The width is a minimum and cuts nothing: "3" in width 5 gets four blanks, a text of six bytes
// stays as it is. The difference is taken as int so that a longer text gives a negative fill and
// not a huge one.
void Pad(std::string& out, std::string_view text, int width, bool left) {
  const int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), ' ');
  out.append(text);
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), ' ');
}

// The digits at `i` (none: 0), moving `i` past them; false when they pass
// kMaxFormatWidth.
bool ReadWidth(std::string_view tmpl, size_t& i, int& value) {
  value = 0;
  for (; i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9'; ++i) {
    value = value * 10 + (tmpl[i] - '0');
    // Checked after each digit, so value stays at 9999 or less and cannot overflow: "1000000000"
    // is refused at its fourth digit.
    if (value > kMaxFormatWidth) return false;
  }
  return true;
}

}  // namespace

// Walks the template by the same steps as Format, so a directive added to one must be added to the
// other. "%d rows in %s" gives "is" and "%s linhas em %d" gives "si". When the result is false,
// kinds holds just the letters found before the bad directive.
bool FormatArgKinds(std::string_view tmpl, std::string& kinds) {
  kinds.clear();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') continue;
    if (++i >= tmpl.size()) return false;
    if (tmpl[i] == '%') continue;
    int ignored;
    if (tmpl[i] == '-') ++i;
    if (!ReadWidth(tmpl, i, ignored)) return false;
    // A '.' with no digits after it counts as precision 0, as in Format.
    if (i < tmpl.size() && tmpl[i] == '.' && !ReadWidth(tmpl, ++i, ignored)) return false;
    if (i >= tmpl.size()) return false;
    // Setting bit 0x20 folds capitals to small letters, so %D reads as %d.
    switch (tmpl[i] | 0x20) {
      case 'd':
      case 'u':
      case 'x':
        kinds += 'i';
        break;
      case 's':
        kinds += 's';
        break;
      case 'f':
      case 'n':
      case 'g':
      case 'e':
        kinds += 'f';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Arguments are taken from left to right, one for each directive except %%, and must be of the
// directive's kind: an integer given to %f raises.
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
    // -1 stands for no precision given, which differs from 0: "%f" writes two decimals, "%.0f"
    // none.
    int width = 0, precision = -1;
    if (tmpl[i] == '-') left = true, ++i;
    if (!ReadWidth(tmpl, i, width)) ThrowFormat(tmpl, "a width over 999");
    if (i < tmpl.size() && tmpl[i] == '.') {
      precision = 0;
      ++i;
      if (!ReadWidth(tmpl, i, precision)) ThrowFormat(tmpl, "a precision over 999");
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
        // A negative value is shown as its low 32 bits read without a sign: -1 gives 4294967295.
        if (type == 'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        const bool neg = v < 0;
        char buf[32];
        // The magnitude is taken in unsigned arithmetic, because negating INT64_MIN as a signed
        // number would overflow.
        auto r = std::to_chars(buf, buf + sizeof buf, neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v),
                               type == 'x' ? 16 : 10);
        std::string digits(buf, r.ptr);
        if (type == 'x')
          for (char& ch : digits) ch = static_cast<char>(ch >= 'a' ? ch - 32 : ch);
        // For integers the precision is the least number of digits, the sign not counted. The
        // zeros go in before the sign does: -42 under %.4d gives "-0042".
        if (precision > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        text = (neg ? "-" : "") + digits;
        break;
      }
      case 's':
        if (a.kind() != FormatArg::Kind::kString) ThrowFormat(tmpl, "%s needs a string");
        // For strings the precision is the most bytes kept: "abcdef" under %.3s gives "abc".
        text = precision >= 0 ? a.str().substr(0, static_cast<size_t>(precision)) : a.str();
        break;
      case 'f':
      case 'n':
      case 'g':
      case 'e': {
        if (a.kind() != FormatArg::Kind::kFloat) ThrowFormat(tmpl, "a float directive needs a float");
        const double v = a.real();
        // When this is true the text is already written, and only the padding below still applies.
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
          const Decimal d = Rounded(v, decimals);
          // The sign is written only if digits remain after rounding: -0.004 at two decimals gives
          // a zero without a minus.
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

std::string IntToStr(int64_t value) { return std::to_string(value); }

}  // namespace rtl
