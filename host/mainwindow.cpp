/*
 * Builds the MDI main window and routes requests to open a module to the host's loader. The
 * constructor sets up the child area, menus and status bar from the folder and module list it is
 * given. Menu clicks and callers from outside both go through Open, which turns a menu name into a
 * path and leaves loading to host::OpenModule. Child windows are not touched when they open:
 * activating one triggers the translation of its window menu.
 */
#include "host/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>

#include "forms/application.h"
#include "host/hostapp_icon.xpm"

// The loader is held by reference, so it must outlive the window. The other two arguments are
// moved from, so the body must read modules_dir_ and modules_ instead.
MainWindow::MainWindow(host::ModuleLoader& loader, std::string modules_dir, std::vector<std::string> modules)
    : forms::TMdiMainForm(forms::Application),
      loader_(loader),
      modules_dir_(std::move(modules_dir)),
      modules_(std::move(modules)) {
  SetName("frmPrincipal");
  SetCaption("Desk");
  // The application's icon is every window's that has none of its own: the
  // main window and the screens' title bars and window menus.
  QApplication::setWindowIcon(Icon());
  MdiArea()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The signal also arrives with null when no child is active, and again at each later activation
  // of the same child.
  QObject::connect(MdiArea(), &QMdiArea::subWindowActivated, Frame(), [](QMdiSubWindow* sub) {
    if (sub) PrepareWindowMenu(sub);
  });
  CreateMenus();
  // A widget, not a message: messages give way to every menu's status tip
  // and do not come back.
  status_text_ = new QLabel(QString::fromStdString(modules_dir_));
  status_text_->setObjectName("statusText");
  Frame()->statusBar()->addWidget(status_text_, 1);
}

QIcon MainWindow::Icon() {
  QIcon icon;
  icon.addPixmap(QPixmap(hostapp_icon_32));
  icon.addPixmap(QPixmap(hostapp_icon_16));
  return icon;
}

void MainWindow::PrepareWindowMenu(QMdiSubWindow* sub) {
  QMenu* menu = sub->systemMenu();
  if (!menu || menu->property("deskPrepared").toBool()) return;
  // The mark lives on the menu itself, so a repeated activation returns early and a replaced menu
  // would be prepared afresh.
  menu->setProperty("deskPrepared", true);
  // Qt's entries, found by the texts Qt gave them.
  auto qt = [](const char* text) { return QCoreApplication::translate("QMdiSubWindow", text); };
  // The left texts are lookup keys, compared after Qt's translation, so they must match Qt's
  // source strings exactly, ampersands included.
  const struct {
    const char* qt;
    const char* ours;
  } names[] = {{"&Restore", "&Restaurar"},  {"&Move", "&Mover"},         {"&Size", "&Tamanho"},
               {"Mi&nimize", "Mi&nimizar"}, {"Ma&ximize", "Ma&ximizar"}, {"&Close", "&Fechar"}};
  for (QAction* action : menu->actions()) {
    if (action->text() == qt("Stay on &Top")) {
      action->setVisible(false);
      continue;
    }
    for (const auto& n : names) {
      if (action->text() != qt(n.qt)) continue;
      if (std::string(n.qt) == "&Close") action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
      action->setText(QString::fromUtf8(n.ours));
      break;
    }
  }
}

void MainWindow::CreateMenus() {
  QMainWindow* window = Frame();
  modules_menu_ = window->menuBar()->addMenu(QString::fromUtf8("&Módulos"));
  modules_menu_->setObjectName("modulesMenu");
  if (modules_.empty()) {
    QAction* none =
        modules_menu_->addAction(QString::fromUtf8("(nenhum módulo em %1)").arg(QString::fromStdString(modules_dir_)));
    none->setEnabled(false);
  }
  for (const std::string& path : modules_) {
    QAction* act = modules_menu_->addAction(QString::fromStdString(host::ModuleName(path)));
    act->setData(QString::fromStdString(path));
    act->setStatusTip(QString::fromStdString(path));
    // The path is captured by value because the action outlives the loop.
    QObject::connect(act, &QAction::triggered, window, [this, path] { Open(path); });
  }
  modules_menu_->addSeparator();
  QAction* quit = modules_menu_->addAction(QString::fromUtf8("&Sair"));
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, window, [window] { window->close(); });

  windows_menu_ = window->menuBar()->addMenu(QString::fromUtf8("&Janela"));
  windows_menu_->setObjectName("windowsMenu");
  QObject::connect(windows_menu_->addAction(QString::fromUtf8("&Cascata")), &QAction::triggered, window,
                   [this] { Cascade(); });
  QObject::connect(windows_menu_->addAction(QString::fromUtf8("&Lado a lado")), &QAction::triggered, window,
                   [this] { Tile(); });
  // Ctrl+F4 is the screen's own (its window menu's Fechar): one key, one action.
  QObject::connect(windows_menu_->addAction(QString::fromUtf8("&Fechar")), &QAction::triggered, MdiArea(),
                   &QMdiArea::closeActiveSubWindow);
}

bool MainWindow::Open(const std::string& name_or_path) {
  std::string target = name_or_path;
  // There is no break, so the last match wins: with /a/X and then /b/X both named X, "X" opens
  // /b/X. Text that matches no menu name goes on unchanged.
  for (const std::string& path : modules_)
    if (host::ModuleName(path) == name_or_path) target = path;
  return host::OpenModule(loader_, target, modules_dir_);
}
