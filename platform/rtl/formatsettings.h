// Regional settings, read once from the user's locale like the platform reads
// the system's settings at start; tests set them explicitly.
#pragma once

#include <string>

#include "rtl/export.h"

namespace rtl {

enum class DateOrder { kDMY, kMDY, kYMD };

struct PLATFORM_API FormatSettings {
  char decimal_separator = '.';
  char thousand_separator = ',';
  char date_separator = '/';
  DateOrder date_order = DateOrder::kDMY;
  /// The short date pattern built from order and separator, e.g. "dd/mm/yyyy".
  std::string ShortDateFormat() const;
};

/// The settings in force. The first call reads them from the locale named by
/// LC_ALL / LC_NUMERIC / LC_TIME (LANG), e.g. pt_BR.UTF-8 gives ',' and
/// dd/mm/yyyy; the C and POSIX locales (C.UTF-8 too) keep the defaults, '.'
/// and dd/mm/yyyy.
PLATFORM_API const FormatSettings& GetFormatSettings();

/// Replaces the settings in force (tests, and hosts that override them).
PLATFORM_API void SetFormatSettings(const FormatSettings& settings);

/// The settings a named locale would give (no global change).
PLATFORM_API FormatSettings FormatSettingsFromLocale(const std::string& locale_name);

}  // namespace rtl
