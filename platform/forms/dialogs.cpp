/*
 * Shows message boxes through a replaceable presenter and translates buttons to modal results.
 * MessageDlg builds a request, hands it to the installed presenter or the Qt one, and afterwards
 * restores the active window and the focus.
 */
#include "forms/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <utility>

#include "forms/application.h"
#include "forms/messagebox.h"
#include "forms/qtconv.h"

namespace forms {

DialogPresenter::~DialogPresenter() = default;

// Help, and a value outside the enumeration, give mrNone.
int ModalResultOf(TMsgDlgBtn b) {
  switch (b) {
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    case mbAll:
      return mrAll;
    case mbNoToAll:
      return mrNoToAll;
    case mbYesToAll:
      return mrYesToAll;
    case mbClose:
      return mrClose;
    case mbHelp:
      return mrNone;
  }
  return mrNone;
}

// The order decides: a set with both No and Cancel gives mrNo. mrOk is the fallback whatever else
// the set holds.
int EscapeResult(TMsgDlgButtons buttons) {
  if (buttons.Contains(mbNo)) return mrNo;
  if (buttons.Contains(mbCancel)) return mrCancel;
  if (buttons.Contains(mbClose)) return mrClose;
  return mrOk;
}

const char* MessageTitle(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Aviso";
    case mtError:
      return "Erro";
    case mtInformation:
      return "Informa\xE7\xE3o";
    case mtConfirmation:
      return "Confirma\xE7\xE3o";
    case mtCustom:
      break;
  }
  return "";
}

// Turns CR LF and a lone CR into one LF each: "a\r\nb\rc" becomes "a\nb\nc". The bounds check
// covers a CR at the very end.
std::string NormalizeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// A local static is built on first use, so a presenter can be installed even during static
// initialisation.
std::shared_ptr<DialogPresenter>& Installed() {
  static std::shared_ptr<DialogPresenter> presenter;
  return presenter;
}

}  // namespace

// A null pointer brings the Qt presenter back.
void SetDialogPresenter(std::shared_ptr<DialogPresenter> presenter) { Installed() = std::move(presenter); }

std::shared_ptr<DialogPresenter> CurrentDialogPresenter() {
  if (Installed()) return Installed();
  static auto qt = std::make_shared<QtDialogPresenter>();
  return qt;
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_context) {
  if (buttons.Empty()) buttons = {mbOK};
  // Nothing has the focus after a modal box closes unless we give it back.
  QPointer<QWidget> focus, window;
  // Without a QApplication there are no widgets to ask, and both pointers stay null.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    focus = QApplication::focusWidget();
    window = QApplication::activeWindow();
  }
  // This copy keeps the presenter alive even if another is installed while the box is open.
  auto presenter = CurrentDialogPresenter();
  int result = presenter->Present(MessageBoxRequest{type, msg, buttons, help_context});
  if (window) {
    // No window manager hands activation back (offscreen, a bare X server).
    QApplication::setActiveWindow(window);
    window->activateWindow();
  }
  // The QPointer is null if the widget was destroyed meanwhile. The window is activated first,
  // since keyboard focus belongs to the active window.
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  return result;
}

int QtDialogPresenter::Present(const MessageBoxRequest& r) {
  TMessageBox box(r, QApplication::activeWindow());
  {
    EventLoopScope scope;  // handlers run from the box's loop are outermost again
    box.exec();
  }
  return box.Result();
}

}  // namespace forms
