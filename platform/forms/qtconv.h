// Conversions at the Qt boundary: CP1252 text to and from QString, colours
// and fonts. For the forms layer and the code above it that meets Qt itself
// (the client package's controls, the hosts).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

#include "forms/types.h"
#include "rtl/export.h"

namespace forms {

PLATFORM_API QString ToQString(std::string_view cp1252);
/// Raises rtl::EConvertError for a character CP1252 cannot hold.
PLATFORM_API std::string FromQString(const QString& text);
PLATFORM_API QColor ToQColor(TColor color);
PLATFORM_API QFont ToQFont(const TFont& font);

}  // namespace forms
