/*
 * Exercises the module host with real shared libraries: loading, running an entry, failures,
 * unloading, and the main window built around them. Most tests pair a ModuleLoader with a
 * ScriptedPresenter, whose recorded boxes show what the host reported. Forms belong to the global
 * Application while a module screen's code belongs to its library, so teardown destroys the forms
 * before it unloads the modules. Tests that steer the host through environment variables unset
 * them at the end, because later tests in the same process would see them.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusTipEvent>
#include <QTest>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "forms/application.h"
#include "forms/scriptedpresenter.h"
#include "host/mainwindow.h"
#include "host/modules.h"
#include "host/serverstatus.h"
#include "testing/files.h"
#include "testing/settings.h"

using namespace forms;

namespace {

// The other paths, and kPackage further down, are built from kDir, so it has to stay defined
// before them: constants of one source file are initialized in the order of their definitions.
const std::string kDir = DESK_TEST_MODULES;
const std::string kOk = kDir + "/host_testmodule_ok.so";
const std::string kThrow = kDir + "/host_testmodule_throw.so";
const std::string kNoEntry = kDir + "/host_testmodule_noentry.so";

// Members are destroyed in reverse order: the loader goes first, then the installed presenter,
// then the fixture's own hold on the recorded boxes.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame is created with Application as its owner and the fixture keeps only a raw pointer,
    // leaving its end to DestroyForms in TearDown.
    frame_ = new TMdiMainForm(Application);
    Application->SetMainForm(frame_);
    frame_->Show();
  }
  void TearDown() override {
    // A module screen's destructor and virtual functions lie in the module's mapped code.
    // Unloading first would make this call jump into memory that is gone.
    Application->DestroyForms();  // before the modules' code goes
    loader_.UnloadAll();
  }
  int Calls(const host::Module& m) {
    // The counter is looked up in this module's handle. A module that exports none gives -1, which
    // cannot be mistaken for an entry called zero times.
    auto calls = reinterpret_cast<int (*)()>(dlsym(m.handle, "IniProcCalls"));
    return calls ? calls() : -1;
  }
  // Shared with the installed presenter, so a test can read the boxes while the host is still
  // adding to them. It must be declared before scoped_, which is initialized from it.
  std::shared_ptr<ScriptedPresenter> boxes_ = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped_{boxes_};
  host::ModuleLoader loader_;
  TMdiMainForm* frame_ = nullptr;
};

}  // namespace

// Follows one module from loading, through two runs of its entry, to closing and reopening its
// screen.
TEST_F(HostTest, LoadsAModuleOnceAndItsScreenOpensInTheMdiArea) {
  host::Module& m = loader_.Load(kOk, kDir);
  EXPECT_EQ("host_testmodule_ok", m.name);
  // Addresses are compared, not names: loading by path again, or by bare name, has to give back
  // the very same record.
  EXPECT_EQ(&m, &loader_.Load(kOk, kDir)) << "loaded once";
  EXPECT_EQ(&m, &loader_.Load("host_testmodule_ok", kDir)) << "by name from the folder";

  // The module creates its form only while its own pointer is null, so two runs raise the call
  // count to 2 but leave a single screen.
  ASSERT_TRUE(host::RunIniProc(m));
  ASSERT_TRUE(host::RunIniProc(m));
  EXPECT_EQ(2, Calls(m));
  EXPECT_TRUE(boxes_->Boxes().empty());
  // The entry sets the hourglass and puts the default cursor back before it returns.
  EXPECT_EQ(crDefault, Screen->Cursor());

  // One screen, made from the definition compiled into the module, over the base's.
  auto forms = Application->Forms();
  // The frame made in SetUp is entry 0, so the module's screen is entry 1.
  ASSERT_EQ(2u, forms.size());
  TForm* screen = forms[1];
  EXPECT_EQ("TfrmTesteModulo", screen->ClassName());
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the "d"
  // of "dulo" would be read as part of \xF3.
  EXPECT_EQ(
      "M\xF3"
      "dulo de Teste",
      screen->Caption());
  ASSERT_NE(nullptr, screen->SubWindow());
  EXPECT_EQ(screen->SubWindow(), frame_->MdiArea()->activeSubWindow());
  EXPECT_EQ(1u, frame_->MdiArea()->subWindowList().size());

  // Closing hides the form without destroying it, so the module's pointer stays valid. The next
  // run shows the same form and the count of forms stays at 2.
  screen->Close();  // the base form hides it
  EXPECT_FALSE(screen->Showing());
  ASSERT_TRUE(host::RunIniProc(m));
  EXPECT_TRUE(screen->Showing());
  EXPECT_EQ(2u, Application->Forms().size());
}

// The exception crosses from the module into the host. RunIniProc has to turn it into a false
// result and one error box carrying the exception's own text.
TEST_F(HostTest, TheExceptionOfAModuleIsReportedAndTheHostStaysUp) {
  host::Module& m = loader_.Load(kThrow, kDir);
  EXPECT_FALSE(host::RunIniProc(m));
  ASSERT_EQ(1u, boxes_->Boxes().size());
  EXPECT_EQ(mtError, boxes_->Boxes()[0].type);
  EXPECT_EQ(
      "falha no m\xF3"
      "dulo de teste",
      boxes_->Boxes()[0].text);
  // Another module still opens afterwards.
  EXPECT_TRUE(host::OpenModule(loader_, kOk, kDir));
}

// Each case fails at a different stage: a library without the entry, a missing path, an unknown
// name, and a file the dynamic loader refuses.
TEST_F(HostTest, AModuleThatCannotBeUsedIsAClearError) {
  std::string garbage = testing::TempDir() + "/not_a_module.so";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // file is loaded.
  std::ofstream(garbage) << "not an ELF file";
  struct {
    std::string module;
    const char* says;
  } cases[] = {
      {kNoEntry, "has no entry IniProc"},
      {kDir + "/missing.so", "not found"},
      {"NO_SUCH_MODULE", "'NO_SUCH_MODULE' not found in"},
      {garbage, "Cannot load module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    // The box count below is exact, so boxes from the previous case must go first.
    boxes_->Clear();
    // Load throws and OpenModule reports. One box after both calls shows that Load itself raises
    // none.
    EXPECT_THROW(loader_.Load(c.module, kDir), host::EModuleError);
    EXPECT_FALSE(host::OpenModule(loader_, c.module, kDir));
    ASSERT_EQ(1u, boxes_->Boxes().size());
    EXPECT_NE(std::string::npos, boxes_->Boxes()[0].text.find(c.says)) << boxes_->Boxes()[0].text;
  }
  std::filesystem::remove(garbage);
}

// ---- The package frame: Initialize after loading, Finalize before unloading ----

namespace {

const std::string kPackage = kDir + "/host_testmodule_package.so";

// Works without a main window. The module finds the log file through the environment, so the
// variable has to be set before anything is loaded.
class PackageFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DESK_TEST_UNIT_LOG", log_.c_str(), 1); }
  void TearDown() override {
    // Unloading comes first because finalizers still write to the log: with the variable gone they
    // would write nothing, and with the file removed earlier they would create it again.
    loader_.UnloadAll();
    unsetenv("DESK_TEST_UNIT_LOG");
    // Cleared here as well, so a test that ends early cannot make the next one's initialization
    // fail.
    unsetenv("DESK_TEST_UNIT_FAIL");
    std::filesystem::remove(log_);
  }
  // The units' record so far, one entry a line, and forgotten.
  std::string Record() {
    // A missing file reads as an empty string. Removing it between reads is fine, since the module
    // opens it in append mode for each line and holds no handle in between.
    std::ifstream in(log_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log_);
    return all;
  }
  static bool Mapped(const std::string& path) {
    // RTLD_NOLOAD only asks whether the library is resident. A hit still adds a reference, so it
    // is closed again; otherwise the check itself would keep the module mapped.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  // One per process: ctest runs the tests of this fixture side by side.
  std::string log_ = testing::TempDir() + "/desk-units." + std::to_string(::getpid()) + ".log";
  std::shared_ptr<ScriptedPresenter> boxes_ = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped_{boxes_};
  host::ModuleLoader loader_;
};

}  // namespace

// Record empties the log each time, so every comparison sees just the lines written since the
// previous one.
TEST_F(PackageFrameTest, InitializeRunsTheUnitsInOrderAfterLoadingFinalizeInReverseBeforeUnloading) {
  host::Module& m = loader_.Load(kPackage, kDir);
  EXPECT_EQ("init UnitA\ninit UnitB\ninit UnitC\n", Record()) << "before any IniProc";
  EXPECT_EQ((std::vector<std::string>{"UnitA", "UnitB", "UnitC"}), m.units);
  // Only membership is checked, as the list may name other libraries too.
  EXPECT_NE(std::find(m.requires.begin(), m.requires.end(), "libdesk_rtl.so"), m.requires.end());

  ASSERT_TRUE(host::RunIniProc(m));
  loader_.Load(kPackage, kDir);  // loaded once: nothing runs again
  EXPECT_EQ("IniProc\n", Record());

  loader_.UnloadAll();
  // The reverse of C, B, A shows two lines because UnitB has a null finalizer.
  EXPECT_EQ("fin UnitC\nfin UnitA\n", Record());  // UnitB has nothing to undo
  // Asks the dynamic loader directly, so the result does not depend on the host's own bookkeeping.
  EXPECT_FALSE(Mapped(kPackage));
  EXPECT_TRUE(boxes_->Boxes().empty());
}

// UnitC raises before it logs. The record therefore holds the starts of UnitA and UnitB, then only
// UnitA's finalizer, and nothing at all from UnitC.
TEST_F(PackageFrameTest, AFailedInitializationUndoesItsUnitsAndLeavesTheModuleUnloaded) {
  setenv("DESK_TEST_UNIT_FAIL", "UnitC", 1);
  // A try block rather than EXPECT_THROW, because the message must be read: it has to name the
  // file and carry the unit's own text.
  try {
    loader_.Load(kPackage, kDir);
    ADD_FAILURE() << "no EModuleError";
  } catch (const host::EModuleError& e) {
    EXPECT_NE(std::string::npos,
              e.Message().find("host_testmodule_package.so' failed to initialize: UnitC cannot start"))
        << e.Message();
  }
  EXPECT_EQ("init UnitA\ninit UnitB\nfin UnitA\n", Record());
  EXPECT_TRUE(loader_.Loaded().empty());
  EXPECT_FALSE(Mapped(kPackage));

  // The next try starts afresh.
  unsetenv("DESK_TEST_UNIT_FAIL");
  // All three units start again, which shows that the failed attempt left no half-initialized
  // state behind.
  loader_.Load(kPackage, kDir);
  EXPECT_EQ("init UnitA\ninit UnitB\ninit UnitC\n", Record());
}

TEST(HostModules, FindsModuleFilesAndNamesThem) {
  // The paths come back in alphabetical order. The library without an entry is listed although
  // Load refuses it, so being found does not mean being usable.
  auto found = host::FindModules(kDir);
  EXPECT_EQ((std::vector<std::string>{kDir + "/host_testmodule_noentry.so", kDir + "/host_testmodule_ok.so",
                                      kDir + "/host_testmodule_package.so", kDir + "/host_testmodule_throw.so"}),
            found);
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(host::FindModules(kDir + "/nothing-here").empty());
  struct {
    const char* path;
    const char* name;
  } cases[] = {{"/x/PKG_ZMT07720.so", "PKG_ZMT07720"}, {"libFoo.so", "Foo"}, {"a/b/lib.so", "lib"}};
  // The folder, the ".so" ending and a leading "lib" are dropped, but "lib.so" keeps "lib", since
  // nothing would be left otherwise.
  for (const auto& c : cases) EXPECT_EQ(c.name, host::ModuleName(c.path));
}

// The one way every host turns a module's name into its file.
TEST(HostModules, ANameIsItsFileInTheFolderWithOrWithoutLib) {
  const std::string dir = testing::TempDir() + "/desk-module-names";
  std::filesystem::create_directories(dir);
  // Empty files are enough, because the lookup returns a path without loading it.
  for (const char* file : {"PKG_A.so", "libPKG_A.so", "libfoo.so"}) std::ofstream(dir + "/" + file) << "";
  struct {
    const char* given;
    std::string file;
  } cases[] = {
      {"PKG_A", dir + "/PKG_A.so"},  // NAME.so before libNAME.so
      {"foo", dir + "/libfoo.so"},
      {"bar", ""},
      {"other/foo.so", "other/foo.so"},  // a path as given, there or not
      {"foo.so", "foo.so"},
      {"/opt/m/PKG_A", "/opt/m/PKG_A"},
  };
  // A bare name is searched in the folder and gives "" when neither spelling exists. A slash or a
  // ".so" ending marks a path, returned unchanged: "foo.so" stays "foo.so" although the folder
  // holds only libfoo.so.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(c.file, host::ModuleFile(c.given, dir));
  }
  std::filesystem::remove_all(dir);
}

TEST(HostModules, ModulesFolderFromEnvironmentThenSettings) {
  std::string ini = testing::TempDir() + "/desk-host.ini";
  std::ofstream(ini) << "[Host]\nModulesDir=/opt/desk/modules\n";
  setenv("DESK_SETTINGS", ini.c_str(), 1);
  setenv("DESK_MODULES_DIR", "/env/modules", 1);
  // Both sources are set at this point, so this proves precedence; the next check removes the
  // variable and reaches the settings file.
  EXPECT_EQ("/env/modules", host::ModulesDir());
  unsetenv("DESK_MODULES_DIR");
  EXPECT_EQ("/opt/desk/modules", host::ModulesDir());
  // Opening the stream truncates the file, so the key is gone too. The fallback is checked by its
  // last component only, leaving its parent folder open.
  std::ofstream(ini) << "";
  EXPECT_EQ("modules", std::filesystem::path(host::ModulesDir()).filename().string());
  unsetenv("DESK_SETTINGS");
  std::filesystem::remove(ini);
}

// Goes through the menu as a user would: one entry opens a screen, the other fails with a box, and
// the window survives both.
TEST(HostWindow, ModulesMenuOpensTheChosenModule) {
  auto boxes = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped(boxes);
  host::ModuleLoader loader;
  auto* window = new MainWindow(loader, kDir, {kOk, kThrow});
  Application->SetMainForm(window);
  window->Show();
  QList<QAction*> actions = window->ModulesMenu()->actions();
  // At least two: the menu may hold further entries after the modules.
  ASSERT_GE(actions.size(), 2);
  EXPECT_EQ(QString("host_testmodule_ok"), actions[0]->text());
  EXPECT_EQ(QString("host_testmodule_throw"), actions[1]->text());
  actions[0]->trigger();
  EXPECT_EQ(1u, window->MdiArea()->subWindowList().size());
  actions[1]->trigger();
  ASSERT_EQ(1u, boxes->Boxes().size());
  EXPECT_EQ(mtError, boxes->Boxes()[0].type);
  // The first module is loaded already, so opening it by name has to find it without a path.
  EXPECT_TRUE(window->Open("host_testmodule_ok")) << "by menu name, as --open does";
  Application->DestroyForms();
  loader.UnloadAll();
}

// ---- The window: its menus, its icon, arranging and restoring screens ----

namespace {

// Each test starts with one module screen open inside an active main window. A failed ASSERT in
// SetUp keeps the test body from running with null pointers.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = new MainWindow(loader_, kDir, {kOk});
    Application->SetMainForm(window_);
    window_->Show();
    ASSERT_TRUE(window_->Open(kOk));
    // Opening the module has just created its form, so the newest entry is the module's screen.
    screen_ = Application->Forms().back();
    sub_ = screen_->SubWindow();
    ASSERT_NE(nullptr, sub_);
    // Qt reports no focus widget while the application has no active window, so the focus and key
    // tests depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_->Frame()));
  }
  void TearDown() override {
    Application->DestroyForms();
    loader_.UnloadAll();
  }
  // The screen's class is private to its module, so fields are reached by name. The result is null
  // for an unknown name and for a component that is no TWinControl.
  TWinControl* Field(const char* name) { return dynamic_cast<TWinControl*>(screen_->FindComponent(name)); }
  std::shared_ptr<ScriptedPresenter> boxes_ = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped_{boxes_};
  host::ModuleLoader loader_;
  MainWindow* window_ = nullptr;
  TForm* screen_ = nullptr;
  QMdiSubWindow* sub_ = nullptr;
};

// QIcon has no comparison of its own; drawing at one size and in one pixel format makes two icons
// comparable as images.
QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

TEST_F(WindowTest, TheScreensWindowMenuIsPortugueseWithCtrlF4ClosingTheScreen) {
  std::vector<std::string> entries;
  QAction* close = nullptr;
  for (QAction* a : sub_->systemMenu()->actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    entries.push_back(a->text().toStdString());
    if (a->text() == "&Fechar") close = a;
  }
  EXPECT_EQ((std::vector<std::string>{"&Restaurar", "&Mover", "&Tamanho", "Mi&nimizar", "Ma&ximizar", "&Fechar"}),
            entries);
  ASSERT_NE(nullptr, close);
  EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_F4), close->shortcut());

  // The host's icon, not the toolkit's, on the screen and the main window.
  QImage ours = Picture(MainWindow::Icon());
  // Two null images compare equal, so without this check the next two could pass with no icon
  // anywhere.
  EXPECT_FALSE(ours.isNull());
  EXPECT_EQ(ours, Picture(sub_->windowIcon()));
  EXPECT_EQ(ours, Picture(window_->Frame()->windowIcon()));

  // Ctrl+F4 in a field closes the screen (the base form hides it).
  auto* field = Field("medCampo");
  field->SetFocus();
  // The key goes to the Qt widget that takes the field's input, so it has to travel up from there
  // to the window's shortcut.
  QTest::keyClick(field->FocusWidget(), Qt::Key_F4, Qt::ControlModifier);
  EXPECT_FALSE(screen_->Showing());
}

TEST_F(WindowTest, CascadeAndTileKeepEachScreensSize) {
  // A second screen of another size beside the module's.
  auto* other = new TForm(Application);
  other->SetFormStyle(fsMDIChild);
  other->SetBounds(500, 300, 300, 200);
  other->Show();
  // Sizes are taken before any arranging and compared after each step.
  const QSize own = sub_->size(), others = other->SubWindow()->size();
  EXPECT_EQ(QSize(screen_->Width(), screen_->Height()), own);

  window_->Cascade();
  EXPECT_EQ(own, sub_->size());
  EXPECT_EQ(others, other->SubWindow()->size());
  EXPECT_EQ(QPoint(0, 0), sub_->pos());
  // The second screen must be shifted equally right and down; the size of that step is left open.
  EXPECT_GT(other->SubWindow()->x(), 0);
  EXPECT_EQ(other->SubWindow()->x(), other->SubWindow()->y());

  // Tile has to bring a maximized screen back to its former size before it can place it.
  sub_->showMaximized();
  window_->Tile();
  EXPECT_FALSE(sub_->isMaximized());
  EXPECT_EQ(own, sub_->size());
  EXPECT_EQ(others, other->SubWindow()->size());
  EXPECT_EQ(QPoint(0, 0), sub_->pos());
  EXPECT_EQ(QPoint(own.width(), 0), other->SubWindow()->pos());  // side by side: the area is wide enough

  // The menu's entries do the same.
  sub_->move(40, 40);
  window_->WindowsMenu()->actions()[0]->trigger();  // Cascata
  EXPECT_EQ(QPoint(0, 0), sub_->pos());
  EXPECT_EQ(own, sub_->size());
}

TEST_F(WindowTest, TheFocusStaysWhereItWasAcrossMaximizeAndRestore) {
  auto* first = Field("medCampo");
  auto* second = Field("medOutro");
  ASSERT_TRUE(first && second);
  second->SetFocus();
  ASSERT_EQ(second, screen_->ActiveControl());
  // The form's own record of the active control and Qt's real focus are separate, and both are
  // checked throughout.
  ASSERT_EQ(second->FocusWidget(), QApplication::focusWidget());
  int exits = 0;  // a detour through the first field would fire its exit
  first->OnExit.handler = [&](TEventArgs&) { ++exits; };
  second->OnExit.handler = [&](TEventArgs&) { ++exits; };

  // The second round starts from a restored window instead of a fresh one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sub_->showMaximized();
    EXPECT_EQ(second, screen_->ActiveControl());
    EXPECT_EQ(second->FocusWidget(), QApplication::focusWidget());
    sub_->showNormal();
    EXPECT_EQ(second, screen_->ActiveControl());
    EXPECT_EQ(second->FocusWidget(), QApplication::focusWidget());
  }
  EXPECT_EQ(0, exits);
  EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(WindowTest, TheStatusBarShowsTheLastResultAndKeepsIt) {
  QLabel* text = window_->StatusText();
  EXPECT_EQ(QString(), text->text()) << "nothing before a screen reports";
  MessageDlg("Pergunta?", mtConfirmation, {mbYes, mbNo}, 0);
  EXPECT_EQ(QString(), text->text()) << "a question is no result";
  // The text is in CP1252 with two lines; the bar shows the first line only, decoded. endsWith
  // leaves open what stands in front of the message.
  MessageDlg("Exporta\xe7\xe3o realizada com sucesso.\r\nsegunda linha", mtInformation, {mbOK}, 0);
  EXPECT_TRUE(text->text().endsWith(QString::fromUtf8("  Exportação realizada com sucesso.")))
      << text->text().toStdString();
  EXPECT_EQ(2u, boxes_->Boxes().size()) << "each box is still shown";
  // What a menu entry's status tip, hovered and left, sends.
  QStatusTipEvent tip("");
  // sendEvent delivers at once, so the label can be checked without waiting.
  QApplication::sendEvent(window_->Frame(), &tip);
  EXPECT_TRUE(text->isVisible());
  EXPECT_TRUE(text->text().endsWith(QString::fromUtf8("sucesso.")));
}

// ---- The server in the status bar ----

namespace {

// DESK_SETTINGS naming a file of a temporary folder, for a scope.
class ScopedSettingsFile {
 public:
  ScopedSettingsFile() { Use("desk.ini"); }
  // The variable is cleared before dir_ is destroyed, since members go after this body.
  ~ScopedSettingsFile() { unsetenv("DESK_SETTINGS"); }
  // Another file of the folder. (Qt's settings keep what they read of a
  // file until its size or time changes: a table of cases in one file would
  // read stale values.)
  void Use(const std::string& name) {
    // Only names the file. Until Write is called it does not exist, which is how the case without
    // settings is made.
    path_ = dir_ / name;
    setenv("DESK_SETTINGS", path_.c_str(), 1);
  }
  const std::string& path() const { return path_; }
  // As an editor saves: a new file put in the old one's place.
  void Write(const std::string& text) const {
    // The new file lies in the same folder, so the rename stays on one file system and a reader
    // gets the old text or the new one whole.
    testing_support::WriteFile(path() + ".new", text);
    std::filesystem::rename(path() + ".new", path());
  }

 private:
  testing_support::TempDir dir_{"desk-server-status"};
  std::string path_;
};

}  // namespace

TEST(HostServerStatus, TheServerOfTheSettingsWithTlsAndNothingWithoutOne) {
  // The expected texts are Portuguese, so the language is fixed for the scope.
  testing_support::ScopedLanguage pt("pt_BR.UTF-8");
  ScopedSettingsFile settings;
  struct {
    const char* ini;  // nullptr: no settings file
    const char* want;
  } cases[] = {
      {"[Server]\nHost=10.1.2.3\nPort=7721\n", "Servidor: 10.1.2.3:7721"},
      {"[Server]\nHost=srv.loja\n", "Servidor: srv.loja:7720"},
      {"[Server]\nServers=[::1]:7800\nCaFile=ca.pem\n", "Servidor: [::1]:7800 (TLS)"},
      {"[Server]\nServers=10.0.0.9\nCertFile=ws.pem\n", "Servidor: 10.0.0.9:7720"},  // no CaFile: plain TCP
      {"[Drives]\nC=/tmp\n", ""},                                                    // no server named
      {"[Server]\nPort=setenta\n", ""},  // the connection's error says what is wrong
      {nullptr, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no file");
    settings.Use("case" + std::to_string(++n) + ".ini");
    if (c.ini) settings.Write(c.ini);
    EXPECT_EQ(c.want, host::ServerStatusFromSettings());
  }
  EXPECT_EQ("Servidor: 127.0.0.1:7730 (TLS)", host::ServerStatusText("127.0.0.1", 7730, true));
}

TEST_F(WindowTest, TheServerTextFollowsTheSettingsFile) {
  testing_support::ScopedLanguage pt("pt_BR.UTF-8");
  ScopedSettingsFile settings;
  // The window was built before the variable was set, so it is told to look again. After this the
  // test only writes files and waits.
  window_->UpdateServerText();
  EXPECT_EQ(QString(), window_->ServerText()->text()) << "no settings file, no server";
  settings.Write("[Server]\nHost=127.0.0.1\nPort=7731\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->ServerText()->text() == "Servidor: 127.0.0.1:7731"; }, 5000))
      << window_->ServerText()->text().toStdString();
  // The second write replaces the file once more, so the window must keep following the path and
  // not just the first file it found there.
  settings.Write("[Server]\nHost=127.0.0.1\nPort=7732\nCaFile=ca.pem\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->ServerText()->text() == "Servidor: 127.0.0.1:7732 (TLS)"; }, 5000))
      << window_->ServerText()->text().toStdString();
}

TEST_F(WindowTest, TheWindowMenuListsTheOpenScreensAndClosesOnlyWhenOneIsOpen) {
  QMenu* menu = window_->WindowsMenu();
  // Flattens each entry to text plus its state, so one comparison covers order, enabling and check
  // marks: a checked, enabled entry ends in " (x)".
  auto entries = [&] {
    window_->UpdateWindowsMenu();  // what opening the menu does
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)") + (a->isChecked() ? " (x)" : ""));
    return out;
  };
  // In a Qt menu text, the part after the tab is shown as the shortcut.
  const std::string close = "&Fechar\tCtrl+F4";
  EXPECT_EQ(
      (std::vector<std::string>{"&Cascata", "&Lado a lado", close, "&1 " + sub_->windowTitle().toStdString() + " (x)"}),
      entries());

  // One screen alone: Lado a lado gives it the whole area.
  window_->Tile();
  EXPECT_EQ(window_->MdiArea()->viewport()->rect(), sub_->geometry());

  // Closed (the base form hides it): nothing to close or arrange.
  QTest::keyClick(Field("medCampo")->FocusWidget(), Qt::Key_F4, Qt::ControlModifier);
  ASSERT_FALSE(screen_->Showing());
  // A hidden screen drops out of the list, and the remaining entries are disabled.
  EXPECT_EQ((std::vector<std::string>{"&Cascata (off)", "&Lado a lado (off)", close + " (off)"}), entries());
}

TEST(HostWindow, TheModulesMenuShowsTheScreensTitleBesideItsCode) {
  const std::string dir = testing::TempDir() + "/desk-module-titles";
  std::filesystem::create_directories(dir);
  const std::string so = dir + "/PKG_TESTE.so", bare = dir + "/PKG_OUTRO.so";
  // The title file shares the module's stem and is UTF-8. Its closing newline is not part of the
  // title. The module files themselves are never created.
  std::ofstream(dir + "/PKG_TESTE.title") << "Exporta\xc3\xa7\xc3\xa3o de Teste\n";
  EXPECT_EQ("Exporta\xc3\xa7\xc3\xa3o de Teste", host::ModuleTitle(so));
  EXPECT_EQ("", host::ModuleTitle(bare)) << "no title file";
  host::ModuleLoader loader;
  auto* window = new MainWindow(loader, dir, {so, bare});
  QList<QAction*> actions = window->ModulesMenu()->actions();
  EXPECT_EQ(QString::fromUtf8("PKG_TESTE - Exportação de Teste"), actions[0]->text());
  EXPECT_EQ(QString("PKG_OUTRO"), actions[1]->text());
  Application->DestroyForms();
  std::filesystem::remove_all(dir);
}
