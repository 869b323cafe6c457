#include "rtl/formatsettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "rtl/cp1252.h"

namespace rtl {

namespace {

// A separator from the locale (UTF-8, possibly several bytes, possibly
// empty) as one CP1252 byte; `fallback` when it has none.
char SeparatorByte(const char* text, char fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (s[0] < 0x80) return static_cast<char>(s[0]);
  // Decode one UTF-8 character; a narrow or plain no-break space becomes
  // the CP1252 no-break space, anything else CP1252 lacks a blank.
  char32_t cp = 0;
  if ((s[0] & 0xE0) == 0xC0 && s[1])
    cp = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
  else if ((s[0] & 0xF0) == 0xE0 && s[1] && s[2])
    cp = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  if (cp == 0x202F || cp == 0x2009) cp = 0xA0;
  const int b = UnicodeToCp1252(cp);
  return b > 0 ? static_cast<char>(b) : ' ';
}

// Order and separator from a strftime date pattern such as "%d/%m/%Y".
void ReadDateFormat(const char* fmt, FormatSettings& s) {
  if (fmt == nullptr) return;
  if (std::strcmp(fmt, "%F") == 0) fmt = "%Y-%m-%d";
  if (std::strcmp(fmt, "%D") == 0) fmt = "%m/%d/%y";
  char order[3];
  int n = 0;
  char sep = 0;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p == '%') {
      ++p;
      while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^') ++p;
      if (*p == '\0') break;
      const char c = *p;
      if ((c == 'd' || c == 'e') && n < 3)
        order[n++] = 'd';
      else if ((c == 'm' || c == 'b' || c == 'B') && n < 3)
        order[n++] = 'm';
      else if ((c == 'y' || c == 'Y') && n < 3)
        order[n++] = 'y';
    } else if (sep == 0 && n > 0 && *p != ' ') {
      sep = *p;
    }
  }
  if (n == 3) {
    if (order[0] == 'y')
      s.date_order = DateOrder::kYMD;
    else if (order[0] == 'm')
      s.date_order = DateOrder::kMDY;
    else
      s.date_order = DateOrder::kDMY;
  }
  if (sep != 0 && static_cast<unsigned char>(sep) < 0x80) s.date_separator = sep;
}

FormatSettings ReadLocale(const char* name) {
  FormatSettings s;
  locale_t num = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
  if (num != static_cast<locale_t>(0)) {
    s.decimal_separator = SeparatorByte(nl_langinfo_l(RADIXCHAR, num), '.');
    s.thousand_separator = SeparatorByte(nl_langinfo_l(THOUSEP, num), s.decimal_separator == ',' ? '.' : ',');
    freelocale(num);
  }
  locale_t tim = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
  if (tim != static_cast<locale_t>(0)) {
    const char* fmt = nl_langinfo_l(D_FMT, tim);
    // The C and POSIX locales (C.UTF-8 too) name no region: their American
    // date order is not taken, the defaults stay.
    const char* tname = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), tim);
    const bool plain = tname == nullptr || std::strcmp(tname, "C") == 0 || std::strncmp(tname, "C.", 2) == 0 ||
                       std::strcmp(tname, "POSIX") == 0;
    if (!plain) ReadDateFormat(fmt, s);
    freelocale(tim);
  }
  return s;
}

FormatSettings& Current() {
  static FormatSettings settings = ReadLocale("");
  return settings;
}

}  // namespace

std::string FormatSettings::ShortDateFormat() const {
  const std::string sep(1, date_separator);
  switch (date_order) {
    case DateOrder::kMDY:
      return "mm" + sep + "dd" + sep + "yyyy";
    case DateOrder::kYMD:
      return "yyyy" + sep + "mm" + sep + "dd";
    case DateOrder::kDMY:
      break;
  }
  return "dd" + sep + "mm" + sep + "yyyy";
}

const FormatSettings& GetFormatSettings() { return Current(); }

void SetFormatSettings(const FormatSettings& settings) { Current() = settings; }

FormatSettings FormatSettingsFromLocale(const std::string& locale_name) { return ReadLocale(locale_name.c_str()); }

}  // namespace rtl
