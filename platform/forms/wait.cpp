/*
 * Runs one pass of the event loop under an application-wide filter that eats user input, with a
 * flag marking the pass as under way.
 */
#include "forms/wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "forms/application.h"

namespace forms {

namespace {

class InputSwallower : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::ContextMenu:
        return true;
      case QEvent::Close:
        // A close the program itself asks for is not spontaneous, so it goes through.
        return event->spontaneous();  // the window's close button
      default:
        return false;
    }
  }
};

bool swallowing = false;

}  // namespace

void ProcessPaintEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  // A timer or paint handler run by the pass below may call back in here; the nested call returns
  // at once, else its end would remove the filter and clear the flag while the outer pass still
  // runs.
  if (!app || swallowing) return;
  static InputSwallower* filter = new InputSwallower;
  swallowing = true;
  app->installEventFilter(filter);
  {
    EventLoopScope scope;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  app->removeEventFilter(filter);
  swallowing = false;
}

bool SwallowingInput() { return swallowing; }

}  // namespace forms
