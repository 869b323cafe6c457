// CP1252 text: the module, the data packet and the files hold single-byte
// CP1252 strings; conversion happens only at the Qt boundary and in the
// application server. The whole table is used, 0x80-0x9F included; the five
// bytes CP1252 leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to the C1
// controls U+0081 ... so every byte survives a round trip.
#pragma once

#include <string>
#include <string_view>

#include "rtl/export.h"

namespace rtl {

/// The Unicode code point of a CP1252 byte.
PLATFORM_API char16_t Cp1252ToUnicode(unsigned char byte);

/// The CP1252 byte of a code point, or -1 when CP1252 cannot hold it.
PLATFORM_API int UnicodeToCp1252(char32_t code_point);

/// CP1252 bytes to UTF-8. Never fails.
PLATFORM_API std::string Cp1252ToUtf8(std::string_view cp1252);

/// Reads the UTF-8 character at utf8[i]: sets `cp`, moves `i` past it and
/// returns true; returns false, `i` unchanged, when the bytes there are no
/// UTF-8 (a stray or missing continuation byte, a cut, overlong or surrogate
/// form, a value past U+10FFFF).
PLATFORM_API bool NextUtf8(std::string_view utf8, size_t& i, char32_t& cp);

/// UTF-8 to CP1252. Raises EConvertError naming the character that CP1252
/// cannot hold as U+XXXX (the message itself is CP1252, so it cannot show the
/// character), or the offset of invalid UTF-8.
PLATFORM_API std::string Utf8ToCp1252(std::string_view utf8);

/// UTF-16 (what QString holds) to and from CP1252; same error rule.
PLATFORM_API std::u16string Cp1252ToUtf16(std::string_view cp1252);
PLATFORM_API std::string Utf16ToCp1252(std::u16string_view utf16);

}  // namespace rtl
