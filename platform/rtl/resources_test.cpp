/*
 * Checks that texts come out in the language of the locale, and that the built-in English stands
 * in where a resource file is absent or refused. The tests set the locale through ScopedLanguage,
 * look texts up by LoadResString or through exception messages, and compare CP1252 bytes. The last
 * test drives a small module of its own, whose file it writes in a temporary folder. A module
 * keeps what it has read, so each case there must write the file and set its mode and owner first,
 * then call Reset, and only then look a text up.
 */
#include "rtl/resources.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/exceptions.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"
#include "testing/files.h"
#include "testing/resources.h"
#include "testing/settings.h"

namespace {

using testing_support::ScopedLanguage;

// The message of the EConvertError that StrToDate raises. A text wrongly taken for a date gives
// "(no error)", which the caller's comparison then shows as a plain mismatch.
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
  // Day first with '/' between, whatever the locale, so that 31/02/2008 is refused as 31 February
  // and not for its layout.
  testing_support::ScopedSettings dmy(',');
  for (const Case& c : cases) {
    ScopedLanguage language(c.locale);
    // The message joins a library text with the system's text for ENOTDIR, so both have to follow
    // the language for the row to match.
    EXPECT_EQ(rtl::EInOutError(ENOTDIR, "C:\\Credito\\x.txt", "open").Message(), c.file_error) << c.locale;
    EXPECT_EQ(ConvertMessage("31/02/2008"), c.date_error) << c.locale;
  }
}

TEST(Resources, LanguageComesFromTheLocaleForMessages) {
  ScopedLanguage c("C");
  EXPECT_EQ(rtl::UiLanguage(), "");
  // The codeset and the modifier are both cut off: "pt_BR.UTF-8@euro" leaves "pt_BR".
  ScopedLanguage br("pt_BR.UTF-8@euro");
  EXPECT_EQ(rtl::UiLanguage(), "pt_BR");
}

TEST(Resources, EveryTextHasItsTranslation) {
  // Comparing with an empty list, instead of asking for empty(), makes a failure print the
  // problems found.
  EXPECT_EQ(testing_support::ResourceFileProblems(rtl::res::kAllResources, "platform/rtl/pt_BR.res"),
            std::vector<std::string>{});
}

TEST(Resources, ResourceTextIsReadAsWritten) {
  auto texts = rtl::ParseResourceText(
      "# comment\n\n  SOne=Um texto com espa\xC3\xA7o no fim \r\nSTwo=linha\\num\\\\dois\n", "t.res");
  // The blanks before the identifier and the \r at the line's end are dropped, but the blank that
  // ends the text stays; the two UTF-8 bytes C3 A7 become the one byte E7.
  EXPECT_EQ(texts.at("SOne"), "Um texto com espa\xE7o no fim ");
  EXPECT_EQ(texts.at("STwo"), "linha\num\\dois");
  EXPECT_THROW(rtl::ParseResourceText("no equals sign\n", "t.res"), rtl::EConvertError);
  // C3 opens a two-byte UTF-8 sequence, and the line ends before its second byte.
  EXPECT_THROW(rtl::ParseResourceText("SBad=\xC3\n", "t.res"), rtl::EConvertError);
}

// A library of two texts whose resource file the tests write:
// FOLDER/texts.pt_BR.res.
const testing_support::TempDir& TextsFolder() {
  static const testing_support::TempDir dir("desk-res");
  return dir;
}
rtl::ResourceModule& TestTexts() {
  // TextsFolder() runs while the module is being built, so the folder is complete before the
  // module and is destroyed after it.
  static rtl::ResourceModule module("texts", TextsFolder() / "texts");
  return module;
}
// Only the function's address is stored, which lets the constant be constexpr; the module itself
// is built at the first lookup.
constexpr rtl::ResString kCount{&TestTexts, "SCount", "%d rows in %s"};
constexpr rtl::ResString kPlain{&TestTexts, "SPlain", "no directives"};

// A resource file is outside input: one too large, writable by others or
// owned by another user is ignored, and so is a text that would take other
// arguments than its English; the English stands in, with a warning.
TEST(Resources, DoubtfulFilesAndTextsFallBackToEnglish) {
  const std::string good = "SCount=%d linhas em %s\nSPlain=sem diretivas\n";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    uid_t owner;  // 0: the program's own
    const char* count;
    const char* plain;
    const char* warning;  // "" for none
  } cases[] = {
      {"good", good, 0644, 0, "%d linhas em %s", "sem diretivas", ""},
      {"read-only", good, 0444, 0, "%d linhas em %s", "sem diretivas", ""},
      {"width and kind within reach", "SCount=%5u linhas em %-10.3s\n", 0644, 0, "%5u linhas em %-10.3s",
       "no directives", ""},
      {"too large", good + "#" + std::string(rtl::kMaxResourceFileBytes, 'x') + "\n", 0644, 0, "%d rows in %s",
       "no directives", "larger than 1 MB"},
      {"world-writable", good, 0646, 0, "%d rows in %s", "no directives", "writable by group or others"},
      {"group-writable", good, 0664, 0, "%d rows in %s", "no directives", "writable by group or others"},
      {"foreign owner", good, 0644, 12345, "%d rows in %s", "no directives", "owned by user 12345"},
      {"directives swapped", "SCount=%s linhas em %d\nSPlain=sem diretivas\n", 0644, 0, "%d rows in %s",
       "sem diretivas", "SCount of resource file"},
      {"a directive missing", "SCount=%d linhas\n", 0644, 0, "%d rows in %s", "no directives", "do not match"},
      {"a directive added", "SPlain=sem %s\n", 0644, 0, "%d rows in %s", "no directives", "SPlain of resource file"},
      {"huge width", "SCount=%1000000000d linhas em %s\n", 0644, 0, "%d rows in %s", "no directives", "do not match"},
      {"huge precision", "SCount=%d linhas em %.99999s\n", 0644, 0, "%d rows in %s", "no directives", "do not match"},
      {"cut short", "SCount=%d linhas em %\n", 0644, 0, "%d rows in %s", "no directives", "do not match"},
  };
  ScopedLanguage language("pt_BR.UTF-8");
  const std::string file = TextsFolder() / "texts.pt_BR.res";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this one case with a printed line; GTEST_SKIP would leave the whole test and drop the
    // cases after it.
    if (c.owner != 0 && ::geteuid() != 0) {
      std::printf("[ SKIPPED ] %s: changing a file's owner needs root\n", c.name);
      continue;
    }
    ::unlink(file.c_str());
    // The old file was removed just before, so an earlier case's mode or owner (0444, user 12345)
    // does not carry over.
    testing_support::WriteFile(file, c.text);
    // Set explicitly, because the mode a file is created with is subject to the umask.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    // Without this the module would go on answering from the previous case's file. The new file is
    // read at the first lookup below, inside the capture, so its warning is caught.
    TestTexts().Reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rtl::LoadResString(kCount), c.count);
    EXPECT_EQ(rtl::LoadResString(kPlain), c.plain);
    EXPECT_EQ(rtl::LoadResString(kCount), c.count);  // a second look warns no more
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (*c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      // The first line break being the last character means exactly one line was written over the
      // three lookups.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one warning: " << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  ::unlink(file.c_str());
}

}  // namespace
