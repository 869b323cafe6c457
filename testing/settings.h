// Test support: the regional settings and the language of messages, each in
// force for a scope and restored after.
#pragma once

#include <stdlib.h>

#include <string>

#include "rtl/formatsettings.h"
#include "rtl/resources.h"

namespace testing_support {

/// Puts regional settings in force for the lifetime of the object. With a
/// comma (the Brazilian settings: 1.234,56 and dd/mm/yyyy) the thousands
/// separator is a dot, else a comma.
class ScopedSettings {
 public:
  explicit ScopedSettings(char decimal, rtl::DateOrder order = rtl::DateOrder::kDMY, char date_sep = '/')
      : saved_(rtl::GetFormatSettings()) {
    rtl::FormatSettings s;
    s.decimal_separator = decimal;
    s.thousand_separator = decimal == ',' ? '.' : ',';
    s.date_order = order;
    s.date_separator = date_sep;
    rtl::SetFormatSettings(s);
  }
  ~ScopedSettings() { rtl::SetFormatSettings(saved_); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  rtl::FormatSettings saved_;
};

/// Puts a locale for messages in force (LC_ALL; "C" for English) for the
/// lifetime of the object, and makes the resources follow it.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lc_all) {
    if (const char* v = getenv("LC_ALL")) saved_ = v, had_ = true;
    setenv("LC_ALL", lc_all, 1);
    rtl::ResetResources();
  }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;
  ~ScopedLanguage() {
    if (had_)
      setenv("LC_ALL", saved_.c_str(), 1);
    else
      unsetenv("LC_ALL");
    rtl::ResetResources();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace testing_support
