// Waiting without freezing: while a synchronous call or a long file write
// runs, paint and timer events go through but user input is swallowed, so
// the window repaints and the busy indicator moves, and no second click can
// start anything.
#pragma once

#include "rtl/export.h"

namespace forms {

/// Processes pending events other than user input (mouse, keys, wheel, touch,
/// a window's close); the user input among them is dropped, not delayed.
/// Does nothing without a QApplication. This is the body of the wait hook.
PLATFORM_API void ProcessPaintEvents();

/// ProcessPaintEvents for a wait that the operator may end: Esc, Ctrl+F4 or
/// the close button of an MDI child window, which are swallowed like the
/// rest, ask to end it. Returns true when one of them came.
PLATFORM_API bool ProcessPaintEventsOrCancel();

/// True while ProcessPaintEvents runs (for tests).
PLATFORM_API bool SwallowingInput();

}  // namespace forms
