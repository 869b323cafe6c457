// hostcli's run: the module loaded and its screen opened as hostapp does,
// fields typed by component name, one button pressed, the boxes on the console.
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "host/console.h"

namespace host {

/// Exit statuses.
constexpr int kExitOk = 0;       // the pressed handler returned, no error box
constexpr int kExitFailed = 1;   // an error box, or an exception out of a handler
constexpr int kExitBadArgs = 2;  // bad arguments: unknown module, control or property

struct CliOptions {
  std::string module;                                     // a name in the modules folder or a path
  std::vector<std::pair<std::string, std::string>> sets;  // control (or control.Text), UTF-8 text
  std::string press;
  std::vector<bool> answers;  // --answer, in order (true: yes)
  bool yes = false;
  bool quiet = false;
  bool help = false;
};

extern const char* const kCliUsage;

/// Reads the arguments (without the program name). Returns false with
/// `error` saying what is wrong.
bool ParseCli(const std::vector<std::string>& args, CliOptions& out, std::string& error);

/// Runs the options under a QApplication already made: presenters installed,
/// the module loaded, its IniProc called, the fields typed, the button pressed.
/// `terminal_in` is the terminal to ask questions on, nullptr when there is
/// none. Returns the exit status; every problem is printed on the console.
int RunCli(const CliOptions& options, Console& console, std::istream* terminal_in);

}  // namespace host
