/*
 * Maps Qt focus widgets to their controls for the whole process, and reports Qt's focus moves
 * between them to the owning form through NoteFocus.
 */
#include "forms/detail/events.h"

#include <QApplication>
#include <QHash>
#include <QWidget>

#include "forms/form.h"

namespace forms::detail {

namespace {
QHash<QWidget*, TWinControl*>& FocusMap() {
  static QHash<QWidget*, TWinControl*> map;
  return map;
}
}  // namespace

void RegisterFocusWidget(QWidget* widget, TWinControl* control) { FocusMap().insert(widget, control); }
void UnregisterFocusWidget(QWidget* widget) { FocusMap().remove(widget); }
TWinControl* ControlOfFocusWidget(QWidget* widget) { return FocusMap().value(widget, nullptr); }

void EnsureFocusTracking() {
  static QApplication* connected_to = nullptr;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Each form constructed calls this; remembering the connected application keeps handlers from
  // piling up. Without a QApplication nothing is recorded, so a later call can still connect.
  if (!app || app == connected_to) return;
  connected_to = app;
  QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) {
    if (!now) return;
    TWinControl* control = ControlOfFocusWidget(now);
    if (!control) return;  // a box, a sub-window frame, another window: not a move
    if (TForm* form = control->OwnerForm()) form->NoteFocus(control, true);
  });
}

int& DispatchDepth() {
  static int depth = 0;
  return depth;
}

}  // namespace forms::detail
