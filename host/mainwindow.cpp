#include "host/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QStatusBar>
#include <QTime>

#include "clientpkg/netconnection.h"
#include "clientpkg/settings.h"
#include "forms/application.h"
#include "forms/dialogs.h"
#include "forms/qtconv.h"
#include "host/hostapp_icon.xpm"
#include "host/serverstatus.h"

namespace {

// Shows every box through the presenter it wraps, and puts the first line of
// the last notice or error in the status bar: what the last run came to.
class StatusRecorder : public forms::DialogPresenter {
 public:
  StatusRecorder(std::shared_ptr<forms::DialogPresenter> shown, QLabel* status)
      : shown_(std::move(shown)), status_(status) {}
  int Present(const forms::MessageBoxRequest& request) override {
    int answer = shown_->Present(request);
    if (status_ && request.type != forms::mtConfirmation) {
      std::string text = forms::NormalizeLineBreaks(request.text);
      text = text.substr(0, text.find('\n'));
      status_->setText(QTime::currentTime().toString("HH:mm") + "  " + forms::ToQString(text));
    }
    return answer;
  }

 private:
  std::shared_ptr<forms::DialogPresenter> shown_;
  QPointer<QLabel> status_;
};

}  // namespace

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
  QObject::connect(MdiArea(), &QMdiArea::subWindowActivated, Frame(), [this](QMdiSubWindow* sub) {
    if (sub) PrepareWindowMenu(sub);
    UpdateWindowsMenu();
  });
  CreateMenus();
  CreateStatusBar();
}

void MainWindow::CreateStatusBar() {
  // Widgets, not messages: messages give way to every menu's status tip and
  // do not come back.
  status_text_ = new QLabel;
  status_text_->setObjectName("statusText");
  Frame()->statusBar()->addWidget(status_text_, 1);
  forms::SetDialogPresenter(std::make_shared<StatusRecorder>(forms::CurrentDialogPresenter(), status_text_));

  server_text_ = new QLabel;
  server_text_->setObjectName("serverText");
  Frame()->statusBar()->addPermanentWidget(server_text_);
  // The server a connection reached: after a failover, another of the list.
  // It writes only while the label lives.
  SetServerConnectedHook([label = QPointer<QLabel>(server_text_)](const std::string& host, int port, bool tls) {
    if (label) label->setText(forms::ToQString(host::ServerStatusText(host, port, tls)));
  });
  settings_watcher_ = new QFileSystemWatcher(Frame());
  QObject::connect(settings_watcher_, &QFileSystemWatcher::fileChanged, Frame(), [this] { UpdateServerText(); });
  QObject::connect(settings_watcher_, &QFileSystemWatcher::directoryChanged, Frame(), [this] { UpdateServerText(); });
  UpdateServerText();
}

// The settings file and its folder: an editor that saves by replacing the
// file, or a file made where there was none, shows only in the folder.
void MainWindow::WatchSettings() {
  const QFileInfo file(QString::fromStdString(SettingsPath()));
  for (const QString& p : {file.absolutePath(), file.absoluteFilePath()})
    if (QFileInfo::exists(p) && !settings_watcher_->files().contains(p) &&
        !settings_watcher_->directories().contains(p))
      settings_watcher_->addPath(p);
}

void MainWindow::UpdateServerText() {
  WatchSettings();  // a file replaced is watched anew; the file in use may have changed
  server_text_->setText(forms::ToQString(host::ServerStatusFromSettings()));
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
    // The screen's title beside the module's code, when the module has one.
    std::string title = host::ModuleTitle(path);
    QAction* act = modules_menu_->addAction(QString::fromStdString(host::ModuleName(path)) +
                                            (title.empty() ? QString() : " - " + QString::fromStdString(title)));
    act->setData(QString::fromStdString(path));
    act->setStatusTip(QString::fromStdString(path));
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
  // Ctrl+F4 is the screen's own (its window menu's Fechar): one key, one
  // action. Shown here, not bound twice.
  close_action_ = windows_menu_->addAction(QString::fromUtf8("&Fechar") + '\t' +
                                           QKeySequence(Qt::CTRL | Qt::Key_F4).toString(QKeySequence::NativeText));
  QObject::connect(close_action_, &QAction::triggered, MdiArea(), &QMdiArea::closeActiveSubWindow);
  QObject::connect(windows_menu_, &QMenu::aboutToShow, window, [this] { UpdateWindowsMenu(); });
  UpdateWindowsMenu();
}

void MainWindow::UpdateWindowsMenu() {
  // After Fechar: the open screens, numbered, the active one checked.
  const QList<QAction*> all = windows_menu_->actions();
  for (qsizetype i = all.indexOf(close_action_) + 1; i < all.size(); ++i) {
    windows_menu_->removeAction(all[i]);
    delete all[i];
  }
  QList<QMdiSubWindow*> open;
  for (QMdiSubWindow* sub : MdiArea()->subWindowList())
    if (sub->isVisible()) open.push_back(sub);
  for (QAction* a : windows_menu_->actions()) a->setEnabled(!open.isEmpty());  // Cascata, Lado a lado, Fechar
  if (open.isEmpty()) return;
  windows_menu_->addSeparator();
  int n = 0;
  for (QMdiSubWindow* sub : open) {
    QString text = QString("&%1 %2").arg(++n).arg(sub->windowTitle());
    QAction* act = windows_menu_->addAction(text);
    act->setCheckable(true);
    act->setChecked(sub == MdiArea()->activeSubWindow());
    QObject::connect(act, &QAction::triggered, MdiArea(), [this, sub = QPointer<QMdiSubWindow>(sub)] {
      if (sub) MdiArea()->setActiveSubWindow(sub);
    });
  }
}

bool MainWindow::Open(const std::string& name_or_path) {
  std::string target = name_or_path;
  // There is no break, so the last match wins: with /a/X and then /b/X both named X, "X" opens
  // /b/X. Text that matches no menu name goes on unchanged.
  for (const std::string& path : modules_)
    if (host::ModuleName(path) == name_or_path) target = path;
  return host::OpenModule(loader_, target, modules_dir_);
}
