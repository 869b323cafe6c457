/*
 * Runs one pass over the pending Qt events with an application-wide filter that drops user input
 * and lets paint, timer and other events through. Both public waits go through Process, which
 * installs the filter, handles the events and takes the filter off again. The filter notes a
 * request to end the wait in a flag that Process returns. Filter and flags are plain shared state
 * without a lock.
 */
#include "forms/wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QObject>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include "forms/application.h"

namespace forms {

namespace {

// Whether `pos` lies on the close button of the subwindow's title bar, the
// way the subwindow itself lays out its title bar.
bool OnCloseButton(QMdiSubWindow* sub, const QPoint& pos) {
  if (sub->isMinimized() || sub->isMaximized() || !(sub->windowFlags() & Qt::WindowCloseButtonHint)) return false;
  QStyleOptionTitleBar opt;
  opt.initFrom(sub);
  opt.subControls = QStyle::SC_All;
  opt.titleBarFlags = sub->windowFlags();
  opt.titleBarState = sub->windowState();
  opt.text = sub->windowTitle();
  const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub);
  opt.rect = QRect(0, 0, sub->width(), height);
  return sub->style()->hitTestComplexControl(QStyle::CC_TitleBar, &opt, pos, sub) == QStyle::SC_TitleBarCloseButton;
}

class InputSwallower : public QObject {
 public:
  bool cancellable = false;
  bool cancelled = false;

  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:  // a key bound to a shortcut comes only so
        if (cancellable) {
          auto* key = static_cast<QKeyEvent*>(event);
          // The modifiers must match exactly: Shift+Esc is swallowed but does not end the wait.
          if ((key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) ||
              (key->key() == Qt::Key_F4 && key->modifiers() == Qt::ControlModifier))
            cancelled = true;
        }
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
        // The screen's close button: the subwindow sees the click and closes,
        // and its close (below) becomes the request to end the wait.
        if (cancellable) {
          auto* sub = qobject_cast<QMdiSubWindow*>(target);
          auto* mouse = static_cast<QMouseEvent*>(event);
          // Press and release must both get through, as the button acts on the release.
          if (sub && mouse->button() == Qt::LeftButton && OnCloseButton(sub, mouse->position().toPoint())) return false;
        }
        return true;
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyRelease:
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
        if (cancellable && qobject_cast<QMdiSubWindow*>(target)) {
          cancelled = true;
          // Ignored as well as filtered, so the subwindow stays open and only the flag records the
          // click.
          event->ignore();
          return true;
        }
        // True only for a close from the window system; one the program asks for itself still goes
        // through.
        return event->spontaneous();  // the window's close button
      default:
        return false;
    }
  }
};

bool swallowing = false;

bool Process(bool cancellable) {
  QCoreApplication* app = QCoreApplication::instance();
  // A handler run by processEvents may call in here again: the inner call returns false at once,
  // since going on would clear the outer wait's flags and remove its filter.
  if (!app || swallowing) return false;
  static InputSwallower* filter = new InputSwallower;
  swallowing = true;
  filter->cancellable = cancellable;
  // The filter is reused, so an Esc from an earlier wait must not end this one.
  filter->cancelled = false;
  app->installEventFilter(filter);
  {
    EventLoopScope scope;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  app->removeEventFilter(filter);
  swallowing = false;
  return filter->cancelled;
}

}  // namespace

void ProcessPaintEvents() { Process(false); }

bool ProcessPaintEventsOrCancel() { return Process(true); }

bool SwallowingInput() { return swallowing; }

}  // namespace forms
