// MessageDlg: the modal message box, shown through one replaceable presenter
// (Qt boxes in the window host, console prompts in the headless host, a
// scripted presenter in tests).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "rtl/export.h"

namespace forms {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};

class TMsgDlgButtons {
 public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (auto b : buttons) bits_ |= 1u << b;
  }
  bool Contains(TMsgDlgBtn b) const { return bits_ & (1u << b); }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TMsgDlgButtons& o) const { return bits_ == o.bits_; }
  bool operator!=(const TMsgDlgButtons& o) const { return bits_ != o.bits_; }

 private:
  unsigned bits_ = 0;
};

/// The answers: the value of the button that closed the box.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
              mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

/// The result a button gives.
PLATFORM_API int ModalResultOf(TMsgDlgBtn b);
/// What closing the box without a button (Escape, the close button) gives:
/// No when there is a No, else Cancel, else OK.
PLATFORM_API int EscapeResult(TMsgDlgButtons buttons);
/// "Erro", "Aviso", ...: the title of a kind of box.
PLATFORM_API const char* MessageTitle(TMsgDlgType type);

/// One box as asked for: CP1252 text, line breaks as CR, LF or CR LF.
struct MessageBoxRequest {
  TMsgDlgType type;
  std::string text;
  TMsgDlgButtons buttons;
  int help_context;
};

class PLATFORM_API DialogPresenter {
 public:
  virtual ~DialogPresenter();
  /// Shows the box until it is answered; returns the answer (mrYes ...).
  virtual int Present(const MessageBoxRequest& request) = 0;
};

/// Replaces the presenter; nullptr brings back the Qt message boxes.
PLATFORM_API void SetDialogPresenter(std::shared_ptr<DialogPresenter> presenter);
PLATFORM_API std::shared_ptr<DialogPresenter> CurrentDialogPresenter();

/// Shows a modal box and returns the answer. Afterwards the focus is back on
/// the window and control that had it.
PLATFORM_API int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int help_context);

/// Qt message boxes: the kind's title and icon, plain text (CR, LF and CR LF
/// each a line break), Escape and the close button answer as EscapeResult.
class PLATFORM_API QtDialogPresenter : public DialogPresenter {
 public:
  int Present(const MessageBoxRequest& request) override;
};

/// CP1252 text with CR, LF and CR LF each made one '\n'.
PLATFORM_API std::string NormalizeLineBreaks(const std::string& text);

}  // namespace forms
