// The MDI main window of hostapp: the screens open as MDI children, a
// Modules menu lists the modules of the modules folder and those named on
// the command line, a Window menu arranges the children.
#pragma once

#include <string>
#include <vector>

#include "forms/form.h"
#include "host/modules.h"

class QMenu;

class MainWindow : public forms::TMdiMainForm {
 public:
  /// `modules`: the module files of the menu, in order.
  MainWindow(host::ModuleLoader& loader, std::string modules_dir, std::vector<std::string> modules);

  /// Opens a module by menu name ("PKG_ZMT07720") or path: loads it once and
  /// calls its IniProc; failures are reported in an error box.
  bool Open(const std::string& name_or_path);
  QMenu* ModulesMenu() const { return modules_menu_; }
  const std::vector<std::string>& Modules() const { return modules_; }

 private:
  void CreateMenus();
  host::ModuleLoader& loader_;
  std::string modules_dir_;
  std::vector<std::string> modules_;
  QMenu* modules_menu_ = nullptr;
};
