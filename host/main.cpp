// hostapp: the MDI desktop host. Loads screen modules and opens their screens.
//   hostapp [--module NAME|PATH]... [--open NAME]
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "forms/application.h"
#include "host/mainwindow.h"
#include "host/modules.h"

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "hostapp: %s\n", why);
  std::fprintf(stderr, "usage: hostapp [--module NAME|PATH]... [--open NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("hostapp");

  std::vector<std::string> extra;
  std::vector<std::string> open;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--module" || arg == "--open") && i + 1 < argc) {
      (arg == "--module" ? extra : open).push_back(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      Usage(nullptr);
      return 0;
    } else {
      return Usage(("unknown or incomplete argument '" + arg + "'").c_str());
    }
  }

  host::SetUpHost();
  host::ModuleLoader loader;
  std::string dir = host::ModulesDir();
  std::vector<std::string> modules = host::FindModules(dir);
  for (const std::string& m : extra) {
    bool is_path = m.find('/') != std::string::npos || (m.size() > 3 && m.compare(m.size() - 3, 3, ".so") == 0);
    modules.push_back(is_path ? m : dir + "/" + m + ".so");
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
