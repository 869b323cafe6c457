// What the forms layer keeps about Qt's events: the focus widgets of the
// controls, the tracking of Qt's focus moves, and the depth of dispatches.
#pragma once

class QWidget;

namespace forms {
class TWinControl;
namespace detail {

void RegisterFocusWidget(QWidget* widget, TWinControl* control);
void UnregisterFocusWidget(QWidget* widget);
TWinControl* ControlOfFocusWidget(QWidget* widget);
/// Connects Qt's focus changes to the forms' focus tracking (once).
void EnsureFocusTracking();

/// The depth of nested dispatches (0 = outermost).
int& DispatchDepth();

}  // namespace detail
}  // namespace forms
