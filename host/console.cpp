/*
 * Puts message boxes and the progress indicator on a text stream. ConsoleDialogPresenter turns a
 * box into one "kind: text" entry and picks the result of one of its buttons; ConsoleIndicator
 * runs a timer that steps the spinner. Both write through one Console, whose spinning_ flag tells
 * each print whether a spinner line must be cleared first and redrawn after.
 */
#include "host/console.h"

#include <QTimer>
#include <cctype>

#include "host/hostconsts.h"
#include "rtl/cp1252.h"

namespace host {

// --- Console ----------------------------------------------------------------

namespace {

// StepSpinner takes the number of frames from this array, so one added here joins the cycle.
constexpr char kSpinnerFrames[] = {'|', '/', '-', '\\'};
constexpr int kSpinnerMs = 100;

}  // namespace

Console::Console(std::FILE* out, bool terminal, bool quiet) : out_(out), terminal_(terminal), quiet_(quiet) {}

void Console::Print(const std::string& utf8) {
  if (!quiet_) PrintAlways(utf8);
}

// The order keeps the text off the spinner's line: clear it, write the text with its line break,
// then draw the spinner on the new line.
void Console::PrintAlways(const std::string& utf8) {
  ClearSpinner();
  std::fputs(utf8.c_str(), out_);
  std::fputc('\n', out_);
  DrawSpinner();
  std::fflush(out_);
}

// spinning_ stays set, so the next print or step brings the spinner back after the question.
void Console::Prompt(const std::string& utf8) {
  ClearSpinner();
  std::fputs(utf8.c_str(), out_);
  std::fflush(out_);
}

void Console::ShowSpinner(const std::string& caption_utf8) {
  if (!terminal_ || quiet_) return;
  caption_ = caption_utf8;
  spinning_ = true;
  DrawSpinner();
  std::fflush(out_);
}

void Console::StepSpinner() {
  if (!spinning_) return;
  // Wraps at the end of the frames: 3 goes to (3 + 1) % 4 = 0.
  frame_ = (frame_ + 1) % static_cast<int>(sizeof kSpinnerFrames);
  DrawSpinner();
  std::fflush(out_);
}

void Console::HideSpinner() {
  if (!spinning_) return;
  // Must come before the flag is dropped, since ClearSpinner does nothing once spinning_ is false.
  ClearSpinner();
  spinning_ = false;
  std::fflush(out_);
}

void Console::DrawSpinner() {
  if (!spinning_) return;
  // The carriage return overwrites the old line in place, and the escape sequence erases what a
  // longer caption left to the right.
  std::fprintf(out_, "\r%c %s\033[K", kSpinnerFrames[frame_], caption_.c_str());
}

void Console::ClearSpinner() {
  if (spinning_) std::fputs("\r\033[K", out_);
}

// --- Boxes ------------------------------------------------------------------

std::string BoxKind(forms::TMsgDlgType type) {
  switch (type) {
    case forms::mtError:
      return "erro";
    case forms::mtWarning:
      return "aviso";
    case forms::mtInformation:
      return "informação";
    case forms::mtConfirmation:
      return "confirmação";
    case forms::mtCustom:
      break;
  }
  return "mensagem";
}

std::string BoxText(const std::string& cp1252) {
  // Line breaks are made alike first, so a lone CR is indented below just like a CR LF.
  std::string utf8 = rtl::Cp1252ToUtf8(forms::NormalizeLineBreaks(cp1252));
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

namespace {

// Help is left out because it does not count as an answer. The loop relies on mbYes and mbClose
// being the ends of the enum.
int CountButtons(forms::TMsgDlgButtons buttons) {
  int n = 0;
  for (int b = forms::mbYes; b <= forms::mbClose; ++b)
    if (b != forms::mbHelp && buttons.Contains(static_cast<forms::TMsgDlgBtn>(b))) ++n;
  return n;
}

// What "yes" means on a box: Yes, else OK, else the first of the others.
int AffirmativeResult(forms::TMsgDlgButtons buttons) {
  for (forms::TMsgDlgBtn b :
       {forms::mbYes, forms::mbOK, forms::mbYesToAll, forms::mbAll, forms::mbRetry, forms::mbIgnore, forms::mbAbort})
    if (buttons.Contains(b)) return forms::ModalResultOf(b);
  return forms::EscapeResult(buttons);
}

// What "no" means: No, else Cancel, else Abort, else what closing the box gives.
int NegativeResult(forms::TMsgDlgButtons buttons) {
  for (forms::TMsgDlgBtn b : {forms::mbNo, forms::mbCancel, forms::mbNoToAll, forms::mbAbort, forms::mbClose})
    if (buttons.Contains(b)) return forms::ModalResultOf(b);
  return forms::EscapeResult(buttons);
}

// Trims blanks at both ends and ignores case, so " Sim \n" is yes. Anything else, an empty line
// included, is no.
bool IsYes(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  size_t start = 0;
  while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  line = line.substr(start);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line == "s" || line == "sim" || line == "y" || line == "yes";
}

}  // namespace

ConsoleDialogPresenter::ConsoleDialogPresenter(Console& console, Answers answers)
    : console_(console), answers_(std::move(answers)) {}

int ConsoleDialogPresenter::Present(const forms::MessageBoxRequest& r) {
  const std::string line = BoxKind(r.type) + ": " + BoxText(r.text);
  // Counted before the buttons are looked at, so an error box that asks something also fails the
  // run.
  if (r.type == forms::mtError) ++error_boxes_;
  // With one button or none there is nothing to decide: the box returns its own button's result,
  // or mrOk without one, and uses up no --answer.
  if (CountButtons(r.buttons) <= 1) {
    if (r.type == forms::mtError)
      console_.PrintAlways(line);
    else
      console_.Print(line);
    for (int b = forms::mbYes; b <= forms::mbClose; ++b)
      if (b != forms::mbHelp && r.buttons.Contains(static_cast<forms::TMsgDlgBtn>(b)))
        return forms::ModalResultOf(static_cast<forms::TMsgDlgBtn>(b));
    return forms::mrOk;
  }

  bool yes = false;
  // The sources are tried in order of precedence; next_ moves on only for questions, so each
  // --answer serves one.
  if (next_ < answers_.given.size()) {
    yes = answers_.given[next_++];
    console_.Print(line + (yes ? " -> sim (--answer)" : " -> não (--answer)"));
  } else if (answers_.yes_to_rest) {
    yes = true;
    console_.Print(line + " -> sim (--yes)");
  } else if (answers_.ask) {
    console_.Prompt(line + " [s/N] ");
    std::string reply;
    if (std::getline(*answers_.ask, reply)) {
      yes = IsYes(reply);
    } else {
      console_.PrintAlways("");  // end of input: the prompt's line ends, the answer is No
    }
  } else {
    console_.PrintAlways(line + " -> não (" + res::Utf8Text(res::SNoTerminal) + ")");
  }
  return yes ? AffirmativeResult(r.buttons) : NegativeResult(r.buttons);
}

// --- The indicator ------------------------------------------------------------

ConsoleIndicator::ConsoleIndicator(Console& console) : console_(console) {}

// Defined here, where QTimer is a complete type, as the unique_ptr needs to delete it.
ConsoleIndicator::~ConsoleIndicator() = default;

void ConsoleIndicator::Show(forms::TForm*, TShowAvi, const std::string& caption) {
  if (!console_.Terminal() || console_.Quiet()) return;
  console_.ShowSpinner(caption.empty() ? "Aguarde..." : rtl::Cp1252ToUtf8(caption));
  // Made on the first Show that draws and kept for later ones; start on a running timer just
  // restarts it.
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { console_.StepSpinner(); });
  }
  timer_->start(kSpinnerMs);
}

void ConsoleIndicator::Hide() {
  // Stopped first, so no timeout is left to step a hidden spinner.
  if (timer_) timer_->stop();
  console_.HideSpinner();
}

}  // namespace host
