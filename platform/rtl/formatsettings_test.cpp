/*
 * Checks that a locale name yields the expected separators and date order, that the short date
 * pattern follows them, and that replaced settings take effect. Only the last test touches the
 * process-wide settings.
 */
#include "rtl/formatsettings.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

TEST(FormatSettings, ReadFromTheLocale) {
  // Needs pt_BR.UTF-8 installed: without it the defaults come back and the decimal check sees '.'.
  const FormatSettings br = FormatSettingsFromLocale("pt_BR.UTF-8");
  EXPECT_EQ(',', br.decimal_separator);
  EXPECT_EQ('.', br.thousand_separator);
  EXPECT_EQ('/', br.date_separator);
  EXPECT_EQ(DateOrder::kDMY, br.date_order);
  EXPECT_EQ("dd/mm/yyyy", br.ShortDateFormat());

  for (const char* plain : {"C", "POSIX", "C.UTF-8"}) {
    SCOPED_TRACE(plain);
    const FormatSettings c = FormatSettingsFromLocale(plain);
    EXPECT_EQ('.', c.decimal_separator);
    EXPECT_EQ("dd/mm/yyyy", c.ShortDateFormat());
  }

  // A locale that is not installed leaves the defaults.
  EXPECT_EQ('.', FormatSettingsFromLocale("xx_NOWHERE.UTF-8").decimal_separator);
}

TEST(FormatSettings, ShortDateFormatFollowsOrderAndSeparator) {
  FormatSettings s;
  s.date_separator = '-';
  s.date_order = DateOrder::kYMD;
  EXPECT_EQ("yyyy-mm-dd", s.ShortDateFormat());
  s.date_separator = '.';
  s.date_order = DateOrder::kMDY;
  EXPECT_EQ("mm.dd.yyyy", s.ShortDateFormat());
}

TEST(FormatSettings, SetReplacesTheSettingsInForce) {
  // A copy, not a reference: SetFormatSettings overwrites the object GetFormatSettings refers to,
  // and later tests need the old values back.
  const FormatSettings saved = GetFormatSettings();
  FormatSettings s;
  s.decimal_separator = ';';
  SetFormatSettings(s);
  EXPECT_EQ(';', GetFormatSettings().decimal_separator);
  SetFormatSettings(saved);
}

}  // namespace
}  // namespace rtl
