// Working a form as an operator would, for tests and the headless host:
// find a control, type into it, move on with Tab, click a button.
#pragma once

#include <string_view>

#include "forms/form.h"
#include "rtl/export.h"

namespace forms {

/// The control of that name on the form; raises rtl::Exception naming it.
PLATFORM_API TControl& FindControl(TForm& form, std::string_view name);
/// Focuses the control (which fires the exit event of the control that had
/// the focus), clears it and types the CP1252 text key by key. Returns false,
/// typing nothing, when the focus did not arrive (an exit handler refused it).
/// Raises rtl::EConvertError naming the control and the text when a key is
/// not taken (the mask has no place for it): the field never holds less
/// than what was typed without saying so.
PLATFORM_API bool TypeText(TWinControl& control, std::string_view cp1252);
/// Sends one key with its text to the focused control of the form.
PLATFORM_API void PressKey(TWinControl& control, int qt_key, std::string_view cp1252_text);
/// Moves the focus on, as the Tab key (Shift+Tab with forward false).
PLATFORM_API void PressTab(TForm& form, bool forward = true);
/// Clicks the control as the mouse would; a disabled control ignores it.
PLATFORM_API void Click(TControl& control);

}  // namespace forms
