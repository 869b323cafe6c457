// The window host's message box: the kind's icon and title, the text as
// plain text, the buttons in a row. It never passes the screen's available
// area: a text too long for it scrolls inside the box while the buttons stay
// in view. It has only a close button in its frame, also under a window
// manager that keeps minimize on every dialog (openbox).
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "forms/dialogs.h"
#include "rtl/export.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace forms {

class PLATFORM_API TMessageBox : public QDialog {
 public:
  TMessageBox(const MessageBoxRequest& request, QWidget* parent);
  ~TMessageBox() override;

  /// The answer: the clicked button's result, or EscapeResult for Escape and
  /// the close button.
  int Result() const { return result_; }
  /// The button of `b`, or nullptr when the box has none.
  QPushButton* Button(TMsgDlgBtn b) const;
  /// The text as laid out (a capital first, line breaks as '\n', blanks that must not break as
  /// no-break spaces, word joiners inside paths).
  QString ShownText() const;
  QLabel* TextLabel() const { return text_; }
  QScrollArea* TextArea() const { return area_; }
  QLabel* IconLabel() const { return icon_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void FitToScreen();
  void MarkAsBoxForWindowManager();

  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QScrollArea* area_ = nullptr;
  std::vector<std::pair<TMsgDlgBtn, QPushButton*>> buttons_;
  int escape_result_;
  int result_;
};

/// How a box is typed for an X11 window manager.
enum class BoxWindowType { Dialog, Toolbar };

/// The type for the window manager named `wm_name` (its _NET_WM_NAME, empty
/// for none): a toolbar before the dialog type for one that keeps minimize on
/// every dialog whatever the window's hints ask (openbox), the dialog type
/// alone for any other.
PLATFORM_API BoxWindowType BoxWindowTypeFor(const QString& wm_name);

/// The text as a box lays it out: '\n' line breaks; a number and the unit
/// after it joined by a no-break space; a path (a word holding '/' or '\')
/// kept whole by word joiners after its separators.
PLATFORM_API QString KeepTogether(const QString& text);

}  // namespace forms
