/*
 * Checks the texts as callers receive them: whole messages taken from raised exceptions under
 * several locales, the language derived from the locale, the completeness of the Portuguese file,
 * and the parsing rules. Each locale is set by a scoped object, so a message has to be built while
 * that object lives.
 */
#include "rtl/resources.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"
#include "testing/resources.h"
#include "testing/settings.h"

namespace {

using testing_support::ScopedLanguage;

// A date that is accepted gives "(no error)", so the comparison fails with a readable text.
std::string ConvertMessage(const char* text) {
  try {
    rtl::StrToDate(text);
  } catch (const rtl::EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

// The texts an operator meets, in each language: English under C and for a
// language without a resource file, Portuguese (CP1252) under pt_BR, the
// operating system's part included.
TEST(Resources, PlatformTextsFollowTheLocale) {
  struct Case {
    const char* locale;
    const char* file_error;
    const char* date_error;
  } cases[] = {
      {"C", "Cannot open 'C:\\Credito\\x.txt': Not a directory", "'31/02/2008' is not a valid date"},
      {"fr_FR.UTF-8", "Cannot open 'C:\\Credito\\x.txt': Not a directory", "'31/02/2008' is not a valid date"},
      {"pt_BR.UTF-8", "N\xE3o foi poss\xEDvel abrir 'C:\\Credito\\x.txt': N\xE3o \xE9 um diret\xF3rio",
       "'31/02/2008' n\xE3o \xE9 uma data v\xE1lida"},
  };
  testing_support::ScopedSettings dmy(',');
  for (const Case& c : cases) {
    ScopedLanguage language(c.locale);
    EXPECT_EQ(rtl::EInOutError(ENOTDIR, "C:\\Credito\\x.txt", "open").Message(), c.file_error) << c.locale;
    EXPECT_EQ(ConvertMessage("31/02/2008"), c.date_error) << c.locale;
  }
}

TEST(Resources, LanguageComesFromTheLocaleForMessages) {
  ScopedLanguage c("C");
  EXPECT_EQ(rtl::UiLanguage(), "");
  // This scope nests inside the one for C, and its value carries both suffixes that UiLanguage has
  // to cut.
  ScopedLanguage br("pt_BR.UTF-8@euro");
  EXPECT_EQ(rtl::UiLanguage(), "pt_BR");
}

TEST(Resources, EveryTextHasItsTranslation) {
  EXPECT_EQ(testing_support::ResourceFileProblems(rtl::res::kAllResources, "platform/rtl/pt_BR.res"),
            std::vector<std::string>{});
}

TEST(Resources, ResourceTextIsReadAsWritten) {
  // The carriage return goes but the blank before it stays. The parser sees a backslash and an
  // 'n', then two backslashes, and yields a newline and one backslash.
  auto texts = rtl::ParseResourceText(
      "# comment\n\n  SOne=Um texto com espa\xC3\xA7o no fim \r\nSTwo=linha\\num\\\\dois\n", "t.res");
  EXPECT_EQ(texts.at("SOne"), "Um texto com espa\xE7o no fim ");
  EXPECT_EQ(texts.at("STwo"), "linha\num\\dois");
  EXPECT_THROW(rtl::ParseResourceText("no equals sign\n", "t.res"), rtl::EConvertError);
  // \xC3 opens a two-byte UTF-8 character that never gets its second byte, so the conversion must
  // fail.
  EXPECT_THROW(rtl::ParseResourceText("SBad=\xC3\n", "t.res"), rtl::EConvertError);
}

}  // namespace
