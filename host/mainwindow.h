// The MDI main window of hostapp: the screens open as MDI children, a
// Modules menu lists the modules of the modules folder and those named on
// the command line, a Window menu arranges the children. The host's icon
// marks its windows, and each screen's window menu speaks Portuguese.
#pragma once

#include <string>
#include <vector>

#include "forms/form.h"
#include "host/modules.h"

class QAction;
class QFileSystemWatcher;
class QIcon;
class QLabel;
class QMenu;
class QMdiSubWindow;

class MainWindow : public forms::TMdiMainForm {
 public:
  /// `modules`: the module files of the menu, in order.
  MainWindow(host::ModuleLoader& loader, std::string modules_dir, std::vector<std::string> modules);

  /// Opens a module by menu name ("PKG_ZMT07720") or path: loads it once and
  /// calls its IniProc; failures are reported in an error box.
  bool Open(const std::string& name_or_path);
  QMenu* ModulesMenu() const { return modules_menu_; }
  QMenu* WindowsMenu() const { return windows_menu_; }
  const std::vector<std::string>& Modules() const { return modules_; }
  /// The status bar's standing text: the last result a screen reported (its
  /// last notice or error, with the time), empty before the first.
  QLabel* StatusText() const { return status_text_; }
  /// The status bar's server text: the application server the workstation
  /// talks to, from the settings (read again when the settings file changes)
  /// and after each connection the one reached; empty when the settings name
  /// no server.
  QLabel* ServerText() const { return server_text_; }
  /// Reads the settings again for the server text, and watches the file
  /// they now come from.
  void UpdateServerText();
  /// The Window menu's list of open screens, refreshed each time it opens.
  void UpdateWindowsMenu();

  /// The host's own icon (32 and 16 pixels), used for all its windows.
  static QIcon Icon();
  /// Puts a screen's window menu in Portuguese (Restaurar, Mover, Tamanho,
  /// Minimizar, Maximizar, Fechar) with Ctrl+F4 closing the screen; Qt's own
  /// entries are kept, so moving and sizing by keyboard still work.
  static void PrepareWindowMenu(QMdiSubWindow* sub);

 private:
  void CreateMenus();
  void CreateStatusBar();
  void WatchSettings();
  host::ModuleLoader& loader_;
  std::string modules_dir_;
  std::vector<std::string> modules_;
  QMenu* modules_menu_ = nullptr;
  QMenu* windows_menu_ = nullptr;
  QLabel* status_text_ = nullptr;
  QLabel* server_text_ = nullptr;
  QFileSystemWatcher* settings_watcher_ = nullptr;
  QAction* close_action_ = nullptr;
};
