/*
 * Shows modal message boxes through the installed presenter, or through a Qt one when none is
 * installed. MessageDlg builds the request, passes it on, and afterwards returns activation and
 * focus to the widgets that had them. QtDialogPresenter turns the request into a QMessageBox and
 * the clicked button back into an mr value, falling back on EscapeResult when no button was
 * clicked. Texts stay in CP1252 until ToQString converts them for Qt.
 */
#include "forms/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <utility>

#include "forms/application.h"
#include "forms/qtconv.h"

namespace forms {

DialogPresenter::~DialogPresenter() = default;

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

// The order of the tests is the rule: {mbYes, mbNo, mbCancel} gives mrNo, although it has a
// Cancel. Close comes last before the fallback to mrOk.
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

std::string NormalizeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR takes a directly following LF with it. In "\r\r\n" the first CR stands alone and the
    // second takes the LF, which makes two breaks.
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

std::shared_ptr<DialogPresenter>& Installed() {
  static std::shared_ptr<DialogPresenter> presenter;
  return presenter;
}

}  // namespace

void SetDialogPresenter(std::shared_ptr<DialogPresenter> presenter) { Installed() = std::move(presenter); }

std::shared_ptr<DialogPresenter> CurrentDialogPresenter() {
  if (Installed()) return Installed();
  static auto qt = std::make_shared<QtDialogPresenter>();
  return qt;
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_context) {
  // A box needs a button to be answered with; the presenter sees the OK as if it had been asked
  // for.
  if (buttons.Empty()) buttons = {mbOK};
  // Nothing has the focus after a modal box closes unless we give it back.
  QPointer<QWidget> focus, window;
  // Without a QApplication both pointers stay null and the restoring below is skipped. As
  // QPointers they also turn null if their widget is deleted while the box is up.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    focus = QApplication::focusWidget();
    window = QApplication::activeWindow();
  }
  // This shared_ptr keeps the presenter alive through the call, even if code run meanwhile
  // installs another.
  auto presenter = CurrentDialogPresenter();
  int result = presenter->Present(MessageBoxRequest{type, msg, buttons, help_context});
  if (window) {
    // No window manager hands activation back (offscreen, a bare X server).
    QApplication::setActiveWindow(window);
    window->activateWindow();
  }
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  return result;
}

int QtDialogPresenter::Present(const MessageBoxRequest& r) {
  struct Button {
    TMsgDlgBtn ours;
    QMessageBox::StandardButton qt;
    const char* text;
  };
  // The order of the rows picks the default button: the first row asked for gets it, so {mbNo,
  // mbYes} still defaults to Yes. The Qt values must stay distinct, since the click is mapped back
  // through them; mbAll borrows SaveAll, whose label is replaced below.
  static const Button kButtons[] = {{mbYes, QMessageBox::Yes, "&Sim"},
                                    {mbNo, QMessageBox::No, "&N\xE3o"},
                                    {mbOK, QMessageBox::Ok, "OK"},
                                    {mbCancel, QMessageBox::Cancel, "Cancelar"},
                                    {mbAbort, QMessageBox::Abort, "&Abortar"},
                                    {mbRetry, QMessageBox::Retry, "&Repetir"},
                                    {mbIgnore, QMessageBox::Ignore, "&Ignorar"},
                                    {mbAll, QMessageBox::SaveAll, "&Todos"},
                                    {mbNoToAll, QMessageBox::NoToAll, "N\xE3o para todos"},
                                    {mbYesToAll, QMessageBox::YesToAll, "Sim para todos"},
                                    {mbHelp, QMessageBox::Help, "Aj&uda"},
                                    {mbClose, QMessageBox::Close, "&Fechar"}};
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (r.type) {
    case mtWarning:
      icon = QMessageBox::Warning;
      break;
    case mtError:
      icon = QMessageBox::Critical;
      break;
    case mtInformation:
      icon = QMessageBox::Information;
      break;
    case mtConfirmation:
      icon = QMessageBox::Question;
      break;
    case mtCustom:
      break;
  }
  QMessageBox box(icon, ToQString(MessageTitle(r.type)), ToQString(NormalizeLineBreaks(r.text)), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // text that looks like markup must not lose its breaks
  QAbstractButton* first = nullptr;
  QAbstractButton* escape = nullptr;
  int escape_result = EscapeResult(r.buttons);
  for (const auto& b : kButtons) {
    if (!r.buttons.Contains(b.ours)) continue;
    QAbstractButton* button = box.addButton(b.qt);
    button->setText(ToQString(b.text));
    if (!first) first = button;
    // Ties Escape to the button whose result EscapeResult chose, so that both ways of answering
    // agree.
    if (ModalResultOf(b.ours) == escape_result) escape = button;
  }
  if (auto* push = qobject_cast<QPushButton*>(first)) box.setDefaultButton(push);
  if (escape) box.setEscapeButton(escape);
  {
    EventLoopScope scope;  // handlers run from the box's loop are outermost again
    box.exec();
  }
  QAbstractButton* clicked = box.clickedButton();
  // Covers a box closed without a click on a button.
  if (!clicked) return escape_result;
  for (const auto& b : kButtons)
    if (box.standardButton(clicked) == b.qt) return ModalResultOf(b.ours);
  return escape_result;
}

}  // namespace forms
