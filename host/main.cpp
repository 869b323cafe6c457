// hostapp: the MDI desktop host. Loads screen modules and opens their screens.
//   hostapp [--module NAME|PATH]... [--open NAME]
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forms/application.h"
#include "host/hostconsts.h"
#include "host/mainwindow.h"
#include "host/modules.h"

namespace {

const char* const kUsage =
    "usage: hostapp [--module NAME|PATH]... [--open NAME]\n"
    "The desktop host: an MDI window whose Módulos menu lists the modules of the\n"
    "modules folder and opens their screens.\n"
    "  --module NAME|PATH  adds a module to the menu (a name in the modules folder, or a file)\n"
    "  --open NAME         opens the module's screen at start\n"
    "  --version           prints the version\n"
    "It needs a display; hostcli runs a module's screen without one.\n";

int Usage(const char* why) {
  std::fprintf(stderr, "hostapp: %s\n%s", why, kUsage);
  return 2;
}

bool HasDisplay(int argc, char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the window system is reached: the usage needs no display, and
  // without one Qt would abort.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--module" || arg == "--open") {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("hostapp %s\n", DESK_VERSION);
      return 0;
    }
  }
  if (!HasDisplay(argc, argv)) {
    std::fprintf(stderr, "hostapp: %s\n", host::res::Utf8Text(host::res::SNoDisplay).c_str());
    return 1;
  }
  QApplication app(argc, argv);
  app.setApplicationName("hostapp");

  std::vector<std::string> extra;
  std::vector<std::string> open;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--module" || arg == "--open") && i + 1 < argc) {
      (arg == "--module" ? extra : open).push_back(argv[++i]);
    } else {
      return Usage(("unknown or incomplete argument '" + arg + "'").c_str());
    }
  }

  host::SetUpHost();
  host::ModuleLoader loader;
  std::string dir = host::ModulesDir();
  std::vector<std::string> modules = host::FindModules(dir);
  // A name with no file in the folder stays on the menu as given: opening it
  // says it was not found there.
  for (const std::string& m : extra) {
    std::string file = host::ModuleFile(m, dir);
    modules.push_back(file.empty() ? m : file);
  }

  auto* window = new MainWindow(loader, dir, modules);  // owned by the application
  forms::Application->SetMainForm(window);
  window->Show();
  for (const std::string& name : open) window->Open(name);

  int rc = app.exec();
  // The forms' code lives in the modules: destroy them before unloading.
  forms::Application->DestroyForms();
  loader.UnloadAll();
  return rc;
}
