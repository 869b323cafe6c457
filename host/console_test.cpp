/*
 * Checks the console presenter and the spinner by comparing the exact bytes written. MemoryConsole
 * gives a Console an in-memory stream in place of standard error, so the tests can choose terminal
 * and quiet freely. The last test checks the host's texts against their translation file.
 */
#include "host/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/hostconsts.h"
#include "testing/resources.h"

using namespace forms;

namespace {

// A console writing into memory.
class MemoryConsole {
 public:
  // open_memstream keeps data_ and size_ up to date only as the stream is flushed or closed, so
  // both must live as long as file_.
  explicit MemoryConsole(bool quiet, bool terminal = false) {
    file_ = open_memstream(&data_, &size_);
    console_ = std::make_unique<host::Console>(file_, terminal, quiet);
  }
  ~MemoryConsole() {
    // Closed before the free, because the stream still owns its use of the buffer until then.
    std::fclose(file_);
    std::free(data_);
  }
  host::Console& operator*() { return *console_; }
  std::string Text() {
    // Without the flush, data_ and size_ may lag behind what was written.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
  std::unique_ptr<host::Console> console_;
};

}  // namespace

// Each case asks three questions, enough to use up one source of answers and fall through to the
// next.
TEST(ConsoleDialogPresenter, AnswersFromTheArgumentsThenYesThenTheTerminalElseNo) {
  struct {
    const char* what;
    std::vector<bool> given;
    bool yes_to_rest;
    const char* terminal;  // nullptr: none
    bool quiet;
    std::vector<int> results;  // of three questions
    const char* printed;
  } cases[] = {
      {"--answer in order, then --yes",
       {true, false},
       true,
       nullptr,
       false,
       {mrYes, mrNo, mrYes},
       "confirmação: Q? -> sim (--answer)\nconfirmação: Q? -> não (--answer)\nconfirmação: Q? -> sim (--yes)\n"},
      {"then the terminal, up to its end",
       {false},
       false,
       " Sim \n",
       false,
       {mrNo, mrYes, mrNo},
       "confirmação: Q? -> não (--answer)\nconfirmação: Q? [s/N] confirmação: Q? [s/N] \n"},
      {"no terminal: No, said even when quiet",
       {true},
       false,
       nullptr,
       true,
       {mrYes, mrNo, mrNo},
       "confirmação: Q? -> não (no terminal to ask; --answer or --yes answer it)\n"
       "confirmação: Q? -> não (no terminal to ask; --answer or --yes answer it)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryConsole console(c.quiet);
    // The presenter gets this stream only when the case has a terminal. In the second case it
    // holds one reply: the second question reads " Sim \n" as yes, the third meets the end and is
    // answered No. The replies are not echoed here, so the two prompts share a line.
    std::istringstream terminal(c.terminal ? c.terminal : "");
    host::ConsoleDialogPresenter boxes(*console, {c.given, c.yes_to_rest, c.terminal ? &terminal : nullptr});
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) results.push_back(boxes.Present({mtConfirmation, "Q?", {mbYes, mbNo}, 0}));
    EXPECT_EQ(c.results, results);
    EXPECT_EQ(c.printed, console.Text());
  }

  // Other questions: yes is their affirmative button, no their negative one.
  MemoryConsole console(true);
  // Four answers for two kinds of box, a yes and a no for each.
  host::ConsoleDialogPresenter boxes(*console, {{true, false, true, false}, false, nullptr});
  EXPECT_EQ(mrOk, boxes.Present({mtWarning, "?", {mbOK, mbCancel}, 0}));
  EXPECT_EQ(mrCancel, boxes.Present({mtWarning, "?", {mbOK, mbCancel}, 0}));
  // Without Yes or OK, Retry is the affirmative button although Abort is listed first; the no in
  // the next line falls to Abort.
  EXPECT_EQ(mrRetry, boxes.Present({mtError, "?", {mbAbort, mbRetry, mbIgnore}, 0}));
  EXPECT_EQ(mrAbort, boxes.Present({mtError, "?", {mbAbort, mbRetry, mbIgnore}, 0}));
}

TEST(ConsoleDialogPresenter, PrintsEveryBoxAsKindAndTextErrorsEvenWhenQuiet) {
  // Covers a CP1252 text, all three line breaks with the euro sign (0x80), an error, and a box
  // without buttons, which still returns mrOk.
  const MessageBoxRequest shown[] = {
      {mtInformation, "Exporta\xE7\xE3o realizada.", {mbOK}, 0},
      {mtWarning, "one\rtwo\nthree\r\nfour \x80", {mbOK}, 0},
      {mtError, "'31/02/2008' N\xE3o e uma data invalida.", {mbOK}, 0},
      {mtCustom, "x", {}, 0},
  };
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    MemoryConsole console(quiet);
    host::ConsoleDialogPresenter boxes(*console, {});
    for (const auto& box : shown) EXPECT_EQ(mrOk, boxes.Present(box));
    const std::string error = "erro: '31/02/2008' Não e uma data invalida.\n";
    EXPECT_EQ(
        quiet ? error
              : "informação: Exportação realizada.\naviso: one\n  two\n  three\n  four €\n" + error + "mensagem: x\n",
        console.Text());
    // The count does not depend on quiet: one error among the four boxes in both rounds.
    EXPECT_EQ(1, boxes.ErrorBoxes());
  }
}

TEST(Console, LinesClearTheSpinnerAndDrawItAgain) {
  MemoryConsole console(false, true);
  (*console).ShowSpinner("Aguarde...");
  (*console).StepSpinner();
  (*console).Print("erro: x");
  (*console).HideSpinner();
  (*console).StepSpinner();  // hidden: nothing
  // In order: frame '|', one step to '/', the line cleared, the text, '/' drawn again below it,
  // and the final clear.
  EXPECT_EQ("\r| Aguarde...\033[K\r/ Aguarde...\033[K\r\033[Kerro: x\n\r/ Aguarde...\033[K\r\033[K", console.Text());

  MemoryConsole log(false, false);  // no terminal: no spinner at all
  (*log).ShowSpinner("Aguarde...");
  (*log).Print("erro: x");
  (*log).HideSpinner();
  EXPECT_EQ("erro: x\n", log.Text());
}

TEST(HostResources, EveryTextHasItsTranslation) {
  // Compared with an empty list rather than tested for emptiness, so a failure prints the problems
  // found.
  EXPECT_EQ(testing_support::ResourceFileProblems(host::res::kAllResources, "host/pt_BR.res"),
            std::vector<std::string>{});
}
