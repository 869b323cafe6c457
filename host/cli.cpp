/*
 * Runs one module's screen from the command line, without an operator. ParseCli turns the
 * arguments into options. RunCli then installs console presenters for message boxes and the
 * indicator, and hands the options to a ScreenDriver, which loads the module, finds the form it
 * opened, resolves each named control, types the fields in order and clicks the button. Early ends
 * travel as a thrown ExitWith, whose message is already printed, up to RunCli, which turns it into
 * the exit status. Teardown order matters: driver first, then forms, then modules, then
 * presenters.
 */
#include "host/cli.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "forms/application.h"
#include "forms/automation.h"
#include "forms/controls.h"
#include "forms/form.h"
#include "host/hostconsts.h"
#include "host/modules.h"
#include "rtl/cp1252.h"
#include "rtl/exceptions.h"

namespace host {

const char* const kCliUsage =
    "usage: hostcli --module NAME|PATH [--set CONTROL=TEXT]... --press BUTTON\n"
    "               [--answer yes|no]... [--yes] [--quiet]\n"
    "Opens the module's screen without a window, types each TEXT into the field\n"
    "named CONTROL as an operator would (leaving the field before runs its exit\n"
    "check), presses BUTTON, and prints every message box on standard error as\n"
    "\"kind: text\" (erro, aviso, informação, confirmação).\n"
    "  --module NAME|PATH  a module of the modules folder, or a module file\n"
    "  --set CONTROL=TEXT  types TEXT into CONTROL (dates as 01/03/2008 or 01032008);\n"
    "                      a TEXT the field cannot hold whole stops the run\n"
    "  --press BUTTON      clicks BUTTON once the fields are typed\n"
    "  --answer yes|no     answers the next question; given again for the next ones\n"
    "  --yes               answers yes to the questions the --answer values leave;\n"
    "                      without it they are asked on a terminal, else answered no\n"
    "  --quiet             prints only errors\n"
    "  --version           prints the version (alone)\n"
    "Exit status: 0 the pressed handler returned and no error was shown; 1 an error\n"
    "box was shown or an exception came out; 2 bad arguments (unknown module,\n"
    "control or property).\n";

// --- The command line ---------------------------------------------------------

namespace {

// Matching is exact and case-sensitive, and takes Portuguese words as well as English ones, with
// "não" in UTF-8 bytes. On false, yes is left untouched.
bool ParseAnswer(const std::string& v, bool& yes) {
  for (const char* y : {"yes", "y", "sim", "s"})
    if (v == y) {
      yes = true;
      return true;
    }
  for (const char* n : {"no", "n", "n\xC3\xA3o", "nao"})
    if (v == n) {
      yes = false;
      return true;
    }
  return false;
}

}  // namespace

// Returns true only with usable options or a request for help. The last line judges success by
// error being empty and nothing here clears it, so the caller must pass in an empty string.
bool ParseCli(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
  out = CliOptions{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Steps i past the value, so the loop does not read it as an option. The value is taken as it
    // is, even when it starts with dashes: "--press --yes" presses a button named "--yes".
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--module" || arg == "--press") {
      std::string& target = arg == "--module" ? out.module : out.press;
      if (!target.empty()) {
        error = arg + " given twice";
        return false;
      }
      if (!value(target)) return false;
      // An empty value is refused because emptiness also marks "not given yet" in the duplicate
      // test above and in the missing-option test at the end.
      if (target.empty()) {
        error = arg + " needs a value";
        return false;
      }
    } else if (arg == "--set") {
      if (!value(v)) return false;
      // Splits at the first '=', so the text may hold more of them: "edtA=1=2" gives control
      // "edtA" and text "1=2". "edtA=" is accepted and types an empty text, while "=x" names no
      // control and is refused.
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        error = "--set takes CONTROL=TEXT, got '" + v + "'";
        return false;
      }
      out.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--answer") {
      if (!value(v)) return false;
      bool yes = false;
      if (!ParseAnswer(v, yes)) {
        error = "--answer takes yes or no, got '" + v + "'";
        return false;
      }
      out.answers.push_back(yes);
    } else if (arg == "--yes") {
      out.yes = true;
    } else if (arg == "--quiet") {
      out.quiet = true;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // Help excuses a missing module or button, but a malformed argument anywhere on the line has
  // already returned false.
  if (out.help) return true;
  if (out.module.empty())
    error = "--module is missing";
  else if (out.press.empty())
    error = "--press is missing";
  return error.empty();
}

// --- The run ------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Thrown to end the run with an exit status, once its message is printed.
struct ExitWith {
  int status;
};

std::string Join(const std::vector<std::string>& names) {
  if (names.empty()) return res::Utf8Text(res::SNone);
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Form names, class names and exception messages are held in CP1252, while the command line and
// console output use UTF-8, so text is converted whenever it crosses between them.
std::string Utf8(const std::string& cp1252) { return rtl::Cp1252ToUtf8(cp1252); }

// The module's file must be there: a name that is not is a bad argument,
// answered with the modules there are.
void CheckModuleExists(Console& console, const std::string& module, const std::string& dir) {
  if (IsModulePath(module)) {
    if (fs::exists(module)) return;
    console.PrintAlways("hostcli: " + res::Utf8Text(res::SNoModuleFile, {module}));
    throw ExitWith{kExitBadArgs};
  }
  if (!ModuleFile(module, dir).empty()) return;
  std::vector<std::string> names;
  for (const std::string& path : FindModules(dir)) names.push_back(ModuleName(path));
  console.PrintAlways("hostcli: " + res::Utf8Text(res::SNoModuleIn, {module, dir, Join(names)}));
  throw ExitWith{kExitBadArgs};
}

// Collects, in component order, the names of the components that are a T and pass the extra test,
// for the lists in error messages. Unnamed components are skipped, since no argument could refer
// to them.
template <class T>
std::vector<std::string> NamesOf(const forms::TForm& form, const std::function<bool(T&)>& also) {
  std::vector<std::string> out;
  for (size_t i = 0; i < form.ComponentCount(); ++i)
    if (auto* c = dynamic_cast<T*>(form.Components(i)); c && !c->Name().empty() && also(*c))
      out.push_back(Utf8(c->Name()));
  return out;
}

// Null covers three cases: no such component, a component that is not a control, and a name that
// does not convert. Callers report them all as a missing control.
forms::TControl* FindByName(forms::TForm& screen, const std::string& utf8) {
  try {
    return dynamic_cast<forms::TControl*>(screen.FindComponent(rtl::Utf8ToCp1252(utf8)));
  } catch (const std::exception&) {
    return nullptr;  // a name CP1252 cannot hold names nothing
  }
}

bool IsButton(forms::TControl& c) {
  return dynamic_cast<forms::TButton*>(&c) || dynamic_cast<forms::TSpeedButton*>(&c);
}

// The edit is borrowed from the screen, so a Typing is good only while that form lives.
struct Typing {
  forms::TCustomMaskEdit* edit;
  std::string name;    // as given
  std::string cp1252;  // the text to type
};

// Every name of the command line checked before anything is typed.
std::vector<Typing> ResolveSets(Console& console, forms::TForm& screen, const CliOptions& o) {
  const std::string screen_class = Utf8(screen.ClassName());
  auto edits = [&] { return NamesOf<forms::TCustomMaskEdit>(screen, [](auto&) { return true; }); };
  std::vector<Typing> out;
  for (const auto& [target, text] : o.sets) {
    // "edtA" and "edtA.Text" mean the same. Without a dot, find gives npos and substr(0, npos)
    // keeps the whole name, leaving the property empty, which is accepted below as Text.
    size_t dot = target.find('.');
    std::string name = target.substr(0, dot);
    std::string property = dot == std::string::npos ? "" : target.substr(dot + 1);
    forms::TControl* control = FindByName(screen, name);
    if (!control) {
      console.PrintAlways("hostcli: " + res::Utf8Text(res::SNoControlOn, {name, screen_class, Join(edits())}));
      throw ExitWith{kExitBadArgs};
    }
    auto* edit = dynamic_cast<forms::TCustomMaskEdit*>(control);
    if (!edit) {
      console.PrintAlways("hostcli: " + res::Utf8Text(res::SControlTakesNoText,
                                                      {name, Utf8(control->ClassName()), screen_class, Join(edits())}));
      throw ExitWith{kExitBadArgs};
    }
    if (!property.empty() && property != "Text") {
      console.PrintAlways("hostcli: " +
                          res::Utf8Text(res::SNoPropertyToSet, {property, name, Utf8(edit->ClassName())}));
      throw ExitWith{kExitBadArgs};
    }
    std::string cp1252;
    try {
      cp1252 = rtl::Utf8ToCp1252(text);
    } catch (const std::exception& e) {
      console.PrintAlways("hostcli: " + res::Utf8Text(res::STextCannotBeTyped, {name, e.what()}));
      throw ExitWith{kExitBadArgs};
    }
    out.push_back({edit, name, cp1252});
  }
  return out;
}

forms::TControl& ResolvePress(Console& console, forms::TForm& screen, const std::string& name) {
  auto buttons = [&] { return NamesOf<forms::TControl>(screen, IsButton); };
  forms::TControl* control = FindByName(screen, name);
  if (!control) {
    console.PrintAlways("hostcli: " +
                        res::Utf8Text(res::SNoButtonOn, {name, Utf8(screen.ClassName()), Join(buttons())}));
    throw ExitWith{kExitBadArgs};
  }
  if (!IsButton(*control)) {
    console.PrintAlways("hostcli: " +
                        res::Utf8Text(res::SControlIsNoButton, {name, Utf8(control->ClassName()), Join(buttons())}));
    throw ExitWith{kExitBadArgs};
  }
  return *control;
}

// Drives the module's screen as an operator would: opens it in an MDI
// frame, types the fields, presses the button, and counts what went wrong.
class ScreenDriver {
 public:
  ScreenDriver(const CliOptions& o, Console& console, ConsoleDialogPresenter& boxes, ModuleLoader& loader)
      : o_(o), console_(console), boxes_(boxes), loader_(loader) {}

  /// The exit status of the run; raises ExitWith when it ends early.
  int OpenTypeAndPress() {
    // The handler captures this, so the destructor has to clear it before the driver goes away.
    // The count rises even for an EAbort, which shows no box, so a silent abort still fails the
    // run.
    forms::Application->OnException = [this](forms::TObject*, const std::exception& e) {
      ++exceptions_;
      forms::Application->ShowException(e);  // an error box, nothing for EAbort
    };
    // The screens are MDI children of the host's frame, as in hostapp.
    auto* frame = new forms::TMdiMainForm(forms::Application);
    forms::Application->SetMainForm(frame);
    frame->SetCaption("hostcli");
    frame->Show();

    forms::TForm& screen = OpenScreen();
    std::vector<Typing> typing = ResolveSets(console_, screen, o_);
    forms::TControl& button = ResolvePress(console_, screen, o_.press);

    for (const Typing& t : typing) {
      // Tested just before each field is typed, not up front, because the handlers run by earlier
      // fields may enable or disable later ones.
      if (!t.edit->EnabledInChain()) Fail(res::Utf8Text(res::SControlDisabled, {t.name}));
      bool typed = false;
      try {
        typed = forms::TypeText(*t.edit, t.cp1252);
      } catch (const rtl::EConvertError& e) {
        // The field holds less than the command line said: nothing may be
        // run on a text no one asked for.
        Fail(res::Utf8Text(res::SNotPressed, {Utf8(e.Message()), o_.press}));
      }
      // Lets queued work run before the outcome is judged, so that an error it raises stops the
      // run at this field instead of going unnoticed until the press.
      forms::Application->ProcessMessages();
      if (!typed || Failed()) {
        // Focus may have ended on another control, for instance when the exit check of the field
        // before holds it there. The message then names that control too, since it is the one to
        // correct.
        forms::TWinControl* at = screen.ActiveControl();
        Fail(at && at != t.edit ? res::Utf8Text(res::SStoppedAtFocus, {t.name, Utf8(at->Name()), o_.press})
                                : res::Utf8Text(res::SStoppedAt, {t.name, o_.press}));
      }
    }
    if (!button.EnabledInChain()) Fail(res::Utf8Text(res::SButtonDisabled, {o_.press}));
    forms::Click(button);
    forms::Application->ProcessMessages();
    return Failed() ? kExitFailed : kExitOk;
  }

  ~ScreenDriver() { forms::Application->OnException = nullptr; }

 private:
  forms::TForm& OpenScreen() {
    std::string dir = ModulesDir();
    CheckModuleExists(console_, o_.module, dir);
    const Module* module = nullptr;
    if (!forms::Dispatch(nullptr, [&] { module = &loader_.Load(o_.module, dir); })) throw ExitWith{kExitFailed};
    // The new screen is found by comparing the form lists from before and after the module's
    // start. The search runs from the end, so with [F] before and [F, A, B] after, B is returned.
    std::vector<forms::TForm*> before = forms::Application->Forms();
    bool ok = RunIniProc(*module);
    forms::Application->ProcessMessages();
    if (!ok || Failed()) Fail(res::Utf8Text(res::SScreenDidNotOpen, {module->name}));
    std::vector<forms::TForm*> after = forms::Application->Forms();
    for (auto it = after.rbegin(); it != after.rend(); ++it)
      if (std::find(before.begin(), before.end(), *it) == before.end()) return **it;
    Fail(res::Utf8Text(res::SOpenedNoScreen, {module->name}));
  }

  // Nothing resets either count, so one error at any point, even while the screen opens, makes the
  // whole run fail.
  bool Failed() const { return exceptions_ > 0 || boxes_.ErrorBoxes() > 0; }

  // Being noreturn lets OpenScreen end in a call to it without a return statement.
  [[noreturn]] void Fail(const std::string& why) {
    console_.PrintAlways("hostcli: " + why);
    throw ExitWith{kExitFailed};
  }

  const CliOptions& o_;
  Console& console_;
  ConsoleDialogPresenter& boxes_;
  ModuleLoader& loader_;
  int exceptions_ = 0;
};

}  // namespace

int RunCli(const CliOptions& o, Console& console, std::istream* terminal_in) {
  // The driver shares this presenter to read its count of error boxes, so the object installed for
  // the forms and the one asked in Failed must be the same.
  auto boxes =
      std::make_shared<ConsoleDialogPresenter>(console, ConsoleDialogPresenter::Answers{o.answers, o.yes, terminal_in});
  forms::SetDialogPresenter(boxes);
  SetIndicatorPresenter(std::make_shared<ConsoleIndicator>(console));
  SetUpHost();

  int status = kExitFailed;
  ModuleLoader loader;
  {
    // The inner block ends the driver's life before the forms are destroyed, which takes its
    // exception handler off the application first.
    ScreenDriver driver(o, console, *boxes, loader);
    try {
      status = driver.OpenTypeAndPress();
    } catch (const ExitWith& exit) {
      status = exit.status;
    } catch (const std::exception& e) {
      console.PrintAlways("hostcli: " + Utf8(forms::TApplication::ExceptionMessage(e)));
      status = kExitFailed;
    }
  }
  // The forms' code lives in the modules: destroy them before unloading.
  DeactiveShowAvi();
  forms::Application->DestroyForms();
  loader.UnloadAll();
  // The presenters stay installed until the forms and modules are gone, so a box raised during
  // teardown still reaches the console. It no longer changes the status, which was settled above.
  SetIndicatorPresenter(nullptr);
  forms::SetDialogPresenter(nullptr);
  return status;
}

}  // namespace host
