// The console side of the headless host: message boxes printed on standard
// error as "kind: text" and answered from the command line or the terminal,
// and the progress indicator as a one-line spinner on a terminal.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "clientpkg/showavi.h"
#include "forms/dialogs.h"

class QTimer;

namespace host {

/// Standard error of the headless host. Lines printed while the spinner is up
/// clear it first and draw it again after, so the two never mix on a line.
class Console {
 public:
  /// `terminal`: `out` is a terminal (the spinner is drawn only then).
  /// `quiet`: only what PrintAlways gets is printed.
  Console(std::FILE* out, bool terminal, bool quiet);
  bool Terminal() const { return terminal_; }
  bool Quiet() const { return quiet_; }

  /// Prints UTF-8 text and a line break, unless quiet.
  void Print(const std::string& utf8);
  /// Prints even when quiet (errors, and what changes the outcome).
  void PrintAlways(const std::string& utf8);
  /// Prints without a line break and leaves the spinner off (a question waiting).
  void Prompt(const std::string& utf8);

  /// The spinner with its caption; Step turns it; HideSpinner clears its line.
  void ShowSpinner(const std::string& caption_utf8);
  void StepSpinner();
  void HideSpinner();

 private:
  void DrawSpinner();
  void ClearSpinner();
  std::FILE* out_;
  bool terminal_, quiet_;
  bool spinning_ = false;
  int frame_ = 0;
  std::string caption_;
};

/// The kind of a box as printed: "erro", "aviso", "informação", "confirmação"
/// (UTF-8; a custom box prints as "mensagem").
std::string BoxKind(forms::TMsgDlgType type);
/// A box's CP1252 text as UTF-8, CR, LF and CR LF each a line break, the lines
/// after the first indented by two spaces.
std::string BoxText(const std::string& cp1252);

/// Prints every box on the console and answers the questions (boxes with
/// more than one button): first from `answers` in order, then Yes when
/// `yes_to_rest`, else asked on the terminal ("[s/N]", read from `ask`),
/// else No, which is printed even when quiet. Yes is the box's Yes (else OK,
/// Retry ...), No its No (else Cancel, Abort ...). Notices print unless quiet;
/// errors always print, and are counted.
class ConsoleDialogPresenter : public forms::DialogPresenter {
 public:
  struct Answers {
    std::vector<bool> given;  // true: yes
    bool yes_to_rest = false;
    std::istream* ask = nullptr;  // the terminal's input; nullptr: no terminal
  };
  ConsoleDialogPresenter(Console& console, Answers answers);
  int Present(const forms::MessageBoxRequest& request) override;
  int ErrorBoxes() const { return error_boxes_; }

 private:
  Console& console_;
  Answers answers_;
  size_t next_ = 0;
  int error_boxes_ = 0;
};

/// The progress indicator as the console's spinner, turned by a timer that the
/// platform's wait lets through; nothing at all when the console is no
/// terminal or is quiet.
class ConsoleIndicator : public IndicatorPresenter {
 public:
  explicit ConsoleIndicator(Console& console);
  ~ConsoleIndicator() override;
  void Show(forms::TForm* over, TShowAvi kind, const std::string& caption) override;
  void Hide() override;

 private:
  Console& console_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace host
