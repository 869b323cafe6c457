#include "forms/automation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "forms/qtconv.h"
#include "forms/formsconsts.h"
#include "rtl/exceptions.h"

namespace forms {

namespace res {

rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("desk_forms");
  return module;
}

}  // namespace res

TControl& FindControl(TForm& form, std::string_view name) {
  auto* c = dynamic_cast<TControl*>(form.FindComponent(name));
  if (!c) throw rtl::Exception(rtl::FmtLoadStr(res::SHasNoControl, {form.ClassName(), std::string(name)}));
  return *c;
}

namespace {

int KeyOf(unsigned char c) {
  if (c >= 'a' && c <= 'z') return Qt::Key_A + (c - 'a');
  if (c >= 0x20 && c < 0x7F) return c;  // Qt's key codes of ASCII are the characters
  return Qt::Key_unknown;
}

// A key a field takes moves its cursor; one that leaves cursor and text alone
// was not taken (the mask has no place for it: a fifth digit of a year),
// unless it is the mask's separator that the cursor has just passed by itself
// ("01/" after "01" in a date).
bool IsLiteralBefore(const QLineEdit& edit, const QString& blank, int cursor, char c) {
  const QString mask = edit.inputMask();
  if (mask.isEmpty() || cursor <= 0 || cursor > blank.size()) return false;
  const QChar blank_char = mask.back();
  const QChar before = blank[cursor - 1];
  return before != blank_char && before == ToQString(std::string(1, c)).front();
}

}  // namespace

void PressKey(TWinControl& control, int qt_key, std::string_view cp1252_text) {
  QWidget* w = control.FocusWidget();
  if (!w) return;
  QString text = ToQString(cp1252_text);
  QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &release);
}

bool TypeText(TWinControl& control, std::string_view cp1252) {
  control.SetFocus();
  TForm* form = control.OwnerForm();
  if (form && form->ActiveControl() != &control) return false;
  QWidget* w = control.FocusWidget();
  if (!w || !control.EnabledInChain()) return false;
  auto* edit = qobject_cast<QLineEdit*>(w);
  if (edit) edit->clear();
  const QString blank = edit ? edit->displayText() : QString();  // a mask's literals, blanks between
  for (char c : cp1252) {
    const int cursor = edit ? edit->cursorPosition() : 0;
    const QString shown = edit ? edit->displayText() : QString();
    PressKey(control, KeyOf(static_cast<unsigned char>(c)), std::string(1, c));
    if (edit && edit->cursorPosition() == cursor && edit->displayText() == shown &&
        !IsLiteralBefore(*edit, blank, cursor, c)) {
      throw rtl::EConvertError(
          rtl::FmtLoadStr(res::SCannotHold, {control.Name(), std::string(cp1252), FromQString(edit->displayText())}));
    }
  }
  return true;
}

void PressTab(TForm& form, bool forward) { form.SelectNext(forward); }

void Click(TControl& control) {
  QWidget* w = control.Widget();
  if (!w || !control.EnabledInChain()) return;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->click();
    return;
  }
  // Qt gives the focus on a click only for the window system's own events,
  // not for these: give it as a real click does, before the press arrives.
  // When the exit handler of the field being left refuses, the click is lost.
  auto* win = dynamic_cast<TWinControl*>(&control);
  if (win && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
    win->SetFocus();
    TForm* form = win->OwnerForm();
    if (form && form->ActiveControl() != win) return;
  }
  QPointF center(w->width() / 2.0, w->height() / 2.0);
  QPointF global = w->mapToGlobal(center);
  QMouseEvent press(QEvent::MouseButtonPress, center, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, center, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

}  // namespace forms
