// Conversions at the Qt boundary: CP1252 text, colours, fonts, and the map
// from focus widgets to the controls they belong to.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

#include "forms/types.h"
#include "rtl/export.h"

class QWidget;

namespace forms {
class TWinControl;
namespace detail {

PLATFORM_API QString ToQString(std::string_view cp1252);
/// Raises rtl::EConvertError for a character CP1252 cannot hold.
PLATFORM_API std::string FromQString(const QString& text);
PLATFORM_API QColor ToQColor(TColor color);
PLATFORM_API QFont ToQFont(const TFont& font);

void RegisterFocusWidget(QWidget* widget, TWinControl* control);
void UnregisterFocusWidget(QWidget* widget);
TWinControl* ControlOfFocusWidget(QWidget* widget);
/// Connects Qt's focus changes to the forms' focus tracking (once).
void EnsureFocusTracking();

/// The depth of nested dispatches (0 = outermost).
int& DispatchDepth();

}  // namespace detail
}  // namespace forms
