/*
 * Checks the CP1252 conversions in both directions, through UTF-8 and UTF-16. The cases cover the
 * full byte range, selected table entries, characters the code page cannot hold, and malformed
 * input. The last two groups expect EConvertError, and the unmappable cases also look for the code
 * point in the message.
 */
#include "rtl/cp1252.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace rtl {
namespace {

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  std::string all;
  // The string includes byte 0, so it also shows that an embedded NUL does not end the conversion.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, Utf8ToCp1252(Cp1252ToUtf8(all)));
  EXPECT_EQ(all, Utf16ToCp1252(Cp1252ToUtf16(all)));
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(b, UnicodeToCp1252(Cp1252ToUnicode(static_cast<unsigned char>(b)))) << b;
  }
}

TEST(Cp1252, HighHalfMapsToItsCharacters) {
  struct {
    unsigned char byte;
    char16_t unicode;
    const char* utf8;
  } cases[] = {
      {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro sign
      {0x81, 0x0081, "\xC2\x81"},      // the five undefined bytes keep their C1 control
      {0x8D, 0x008D, "\xC2\x8D"},     {0x8F, 0x008F, "\xC2\x8F"}, {0x90, 0x0090, "\xC2\x90"},
      {0x9D, 0x009D, "\xC2\x9D"},     {0x8A, 0x0160, "\xC5\xA0"}, {0x93, 0x201C, "\xE2\x80\x9C"},
      {0x9F, 0x0178, "\xC5\xB8"},     {0xE7, 0x00E7, "\xC3\xA7"},  // c cedilla
      {0xA0, 0x00A0, "\xC2\xA0"},     {0x41, 0x0041, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(c.unicode, Cp1252ToUnicode(c.byte));
    EXPECT_EQ(c.utf8, Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))));
  }
  // Mixes plain ASCII, bytes from 0xA0 up that equal their code point, and 0x80, which needs the
  // table.
  EXPECT_EQ("Exporta\xE7\xE3o \x80 10", Utf8ToCp1252("Exporta\xC3\xA7\xC3\xA3o \xE2\x82\xAC 10"));
}

TEST(Cp1252, CharacterOutsideTheCodePageIsNamed) {
  struct {
    const char* utf8;
    std::u16string utf16;
    const char* name;
  } cases[] = {
      {"a\xC4\x80z", u"a\u0100z", "U+0100"},
      {"\xE4\xB8\xAD", u"\u4E2D", "U+4E2D"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "U+1F600"},
      {"\xC2\x80", u"\u0080", "U+0080"},  // C1 control whose byte holds the euro sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ADD_FAILURE records a failure without throwing, so the catch below cannot hide a missing
    // exception, and the UTF-16 half still runs.
    try {
      Utf8ToCp1252(c.utf8);
      ADD_FAILURE() << "no exception from UTF-8";
    } catch (const EConvertError& e) {
      // Searches for the code point alone, which keeps the test independent of the wording around
      // it.
      EXPECT_NE(std::string::npos, e.Message().find(c.name)) << e.Message();
    }
    try {
      Utf16ToCp1252(c.utf16);
      ADD_FAILURE() << "no exception from UTF-16";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.name)) << e.Message();
    }
  }
  EXPECT_EQ(-1, UnicodeToCp1252(0x0100));
}

TEST(Cp1252, InvalidInputRaises) {
  const char* utf8[] = {
      "\x80",              // lone continuation byte
      "ab\xC3",            // truncated sequence
      "\xC3(",             // bad continuation
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* s : utf8) {
    SCOPED_TRACE(s);
    EXPECT_THROW(Utf8ToCp1252(s), EConvertError);
  }
  const std::u16string utf16[] = {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
                                  std::u16string{char16_t(0xD800), u'a'}};
  for (const auto& s : utf16) EXPECT_THROW(Utf16ToCp1252(s), EConvertError);
}

}  // namespace
}  // namespace rtl
