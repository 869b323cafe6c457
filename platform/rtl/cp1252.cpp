/*
 * Converts between single-byte CP1252 text and UTF-8 or UTF-16. Cp1252ToUnicode and
 * UnicodeToCp1252 carry the mapping through one table for 0x80-0x9F, and the string functions loop
 * over them. Going to Unicode cannot fail on a character, because every byte has a code point.
 * Coming back raises EConvertError for malformed input and for characters CP1252 lacks, so no
 * partial string is returned.
 */
#include "rtl/cp1252.h"

#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/rtlconsts.h"

namespace rtl {

namespace {

// 0x80-0x9F; the five undefined bytes keep their C1 control.
constexpr char16_t kHighTable[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

[[noreturn]] void ThrowUnmappable(char32_t cp) {
  char hex[16];
  // Four digits are a minimum: U+0080 prints as 0080, while U+1F600 keeps its five.
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
  throw EConvertError(FmtLoadStr(res::SNoCp1252, {hex}));
}

[[noreturn]] void ThrowInvalid(const char* what, size_t offset) {
  throw EConvertError(FmtLoadStr(res::SInvalidUtf8, {what, static_cast<long long>(offset)}));
}

// There is no four-byte form because code points come from Cp1252ToUnicode, whose char16_t result
// stays below 0x10000. The euro sign 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char ToByte(char32_t cp) {
  int b = UnicodeToCp1252(cp);
  if (b < 0) ThrowUnmappable(cp);
  return static_cast<char>(b);
}

}  // namespace

char16_t Cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighTable[byte - 0x80];
  return byte;
}

int UnicodeToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // U+20AC sits at index 0 and gives 0x80. U+0080 is not in the table, so it yields -1 rather than
  // the euro's byte.
  for (int i = 0; i < 32; ++i) {
    if (kHighTable[i] == cp) return 0x80 + i;
  }
  return -1;
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 4);
  for (char c : cp1252) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

bool NextUtf8(std::string_view utf8, size_t& i, char32_t& cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  if (i >= n) return false;
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  size_t len;
  char32_t v, min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The whole sequence must fit before the loop reads past the lead byte.
  if (i + len > n) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return false;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  // Both outputs are written after the last check, so a failed call leaves them as they were.
  cp = v;
  i += len;
  return true;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out.push_back(utf8[i++]);
      continue;
    }
    char32_t cp;
    // NextUtf8 leaves i on the lead byte when it fails, so the reported offset is the start of the
    // bad sequence.
    if (!NextUtf8(utf8, i, cp)) ThrowInvalid("UTF-8", i);
    out.push_back(ToByte(cp));
  }
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view cp1252) {
  std::u16string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) out.push_back(Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToCp1252(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t u = utf16[i];
    // A high surrogate ends in an exception either way: unpaired it is invalid, paired it is
    // unmappable. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) ThrowInvalid("UTF-16", i);
      // No character past the BMP is in CP1252; name it whole.
      ThrowUnmappable(0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
    }
    if (u >= 0xDC00 && u <= 0xDFFF) ThrowInvalid("UTF-16", i);
    out.push_back(ToByte(u));
  }
  return out;
}

}  // namespace rtl
