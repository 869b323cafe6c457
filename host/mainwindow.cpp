#include "host/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "forms/application.h"
#include "forms/detail/qtconv.h"

MainWindow::MainWindow(host::ModuleLoader& loader, std::string modules_dir,
                       std::vector<std::string> modules)
    : forms::TMdiMainForm(forms::Application),
      loader_(loader),
      modules_dir_(std::move(modules_dir)),
      modules_(std::move(modules)) {
  SetName("frmPrincipal");
  SetCaption("Desk");
  MdiArea()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  CreateMenus();
  Frame()->statusBar()->showMessage(QString::fromStdString(modules_dir_));
}

void MainWindow::CreateMenus() {
  QMainWindow* window = Frame();
  modules_menu_ = window->menuBar()->addMenu(QString::fromUtf8("&Módulos"));
  modules_menu_->setObjectName("modulesMenu");
  if (modules_.empty()) {
    QAction* none = modules_menu_->addAction(QString::fromUtf8("(nenhum módulo em %1)")
                                                 .arg(QString::fromStdString(modules_dir_)));
    none->setEnabled(false);
  }
  for (const std::string& path : modules_) {
    QAction* act = modules_menu_->addAction(QString::fromStdString(host::ModuleName(path)));
    act->setData(QString::fromStdString(path));
    act->setStatusTip(QString::fromStdString(path));
    QObject::connect(act, &QAction::triggered, window, [this, path] { Open(path); });
  }
  modules_menu_->addSeparator();
  QAction* quit = modules_menu_->addAction(QString::fromUtf8("&Sair"));
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, window, [window] { window->close(); });

  QMenu* windows = window->menuBar()->addMenu(QString::fromUtf8("&Janela"));
  QMdiArea* area = MdiArea();
  QObject::connect(windows->addAction(QString::fromUtf8("&Cascata")), &QAction::triggered, area,
                   &QMdiArea::cascadeSubWindows);
  QObject::connect(windows->addAction(QString::fromUtf8("&Lado a lado")), &QAction::triggered,
                   area, &QMdiArea::tileSubWindows);
  QObject::connect(windows->addAction(QString::fromUtf8("&Fechar")), &QAction::triggered, area,
                   &QMdiArea::closeActiveSubWindow);
}

bool MainWindow::Open(const std::string& name_or_path) {
  std::string target = name_or_path;
  for (const std::string& path : modules_)
    if (host::ModuleName(path) == name_or_path) target = path;
  return host::OpenModule(loader_, target, modules_dir_);
}
