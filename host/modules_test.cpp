#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "forms/application.h"
#include "forms/scriptedpresenter.h"
#include "host/mainwindow.h"
#include "host/modules.h"

using namespace forms;

namespace {

const std::string kDir = DESK_TEST_MODULES;
const std::string kOk = kDir + "/host_testmodule_ok.so";
const std::string kThrow = kDir + "/host_testmodule_throw.so";
const std::string kNoEntry = kDir + "/host_testmodule_noentry.so";

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new TMdiMainForm(Application);
    Application->SetMainForm(frame_);
    frame_->Show();
  }
  void TearDown() override {
    Application->DestroyForms();  // before the modules' code goes
    loader_.UnloadAll();
  }
  int Calls(const host::Module& m) {
    auto calls = reinterpret_cast<int (*)()>(dlsym(m.handle, "IniProcCalls"));
    return calls ? calls() : -1;
  }
  std::shared_ptr<ScriptedPresenter> boxes_ = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped_{boxes_};
  host::ModuleLoader loader_;
  TMdiMainForm* frame_ = nullptr;
};

}  // namespace

TEST_F(HostTest, LoadsAModuleOnceAndItsScreenOpensInTheMdiArea) {
  host::Module& m = loader_.Load(kOk, kDir);
  EXPECT_EQ("host_testmodule_ok", m.name);
  EXPECT_EQ(&m, &loader_.Load(kOk, kDir)) << "loaded once";
  EXPECT_EQ(&m, &loader_.Load("host_testmodule_ok", kDir)) << "by name from the folder";

  ASSERT_TRUE(host::RunIniProc(m));
  ASSERT_TRUE(host::RunIniProc(m));
  EXPECT_EQ(2, Calls(m));
  EXPECT_TRUE(boxes_->Boxes().empty());
  EXPECT_EQ(crDefault, Screen->Cursor());

  // One screen, made from the definition compiled into the module, over the base's.
  auto forms = Application->Forms();
  ASSERT_EQ(2u, forms.size());
  TForm* screen = forms[1];
  EXPECT_EQ("TfrmTesteModulo", screen->ClassName());
  EXPECT_EQ("M\xF3" "dulo de Teste", screen->Caption());
  ASSERT_NE(nullptr, screen->SubWindow());
  EXPECT_EQ(screen->SubWindow(), frame_->MdiArea()->activeSubWindow());
  EXPECT_EQ(1u, frame_->MdiArea()->subWindowList().size());

  screen->Close();  // the base form hides it
  EXPECT_FALSE(screen->Showing());
  ASSERT_TRUE(host::RunIniProc(m));
  EXPECT_TRUE(screen->Showing());
  EXPECT_EQ(2u, Application->Forms().size());
}

TEST_F(HostTest, TheExceptionOfAModuleIsReportedAndTheHostStaysUp) {
  host::Module& m = loader_.Load(kThrow, kDir);
  EXPECT_FALSE(host::RunIniProc(m));
  ASSERT_EQ(1u, boxes_->Boxes().size());
  EXPECT_EQ(mtError, boxes_->Boxes()[0].type);
  EXPECT_EQ("falha no m\xF3" "dulo de teste", boxes_->Boxes()[0].text);
  // Another module still opens afterwards.
  EXPECT_TRUE(host::OpenModule(loader_, kOk, kDir));
}

TEST_F(HostTest, AModuleThatCannotBeUsedIsAClearError) {
  std::string garbage = testing::TempDir() + "/not_a_module.so";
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
    boxes_->Clear();
    EXPECT_THROW(loader_.Load(c.module, kDir), host::EModuleError);
    EXPECT_FALSE(host::OpenModule(loader_, c.module, kDir));
    ASSERT_EQ(1u, boxes_->Boxes().size());
    EXPECT_NE(std::string::npos, boxes_->Boxes()[0].text.find(c.says)) << boxes_->Boxes()[0].text;
  }
  std::filesystem::remove(garbage);
}

TEST(HostModules, FindsModuleFilesAndNamesThem) {
  auto found = host::FindModules(kDir);
  EXPECT_EQ((std::vector<std::string>{kDir + "/host_testmodule_noentry.so", kDir + "/host_testmodule_ok.so",
                                      kDir + "/host_testmodule_throw.so"}),
            found);
  EXPECT_TRUE(host::FindModules(kDir + "/nothing-here").empty());
  struct {
    const char* path;
    const char* name;
  } cases[] = {{"/x/PKG_ZMT07720.so", "PKG_ZMT07720"}, {"libFoo.so", "Foo"}, {"a/b/lib.so", "lib"}};
  for (const auto& c : cases) EXPECT_EQ(c.name, host::ModuleName(c.path));
}

TEST(HostModules, ModulesFolderFromEnvironmentThenSettings) {
  std::string ini = testing::TempDir() + "/desk-host.ini";
  std::ofstream(ini) << "[Host]\nModulesDir=/opt/desk/modules\n";
  setenv("DESK_SETTINGS", ini.c_str(), 1);
  setenv("DESK_MODULES_DIR", "/env/modules", 1);
  EXPECT_EQ("/env/modules", host::ModulesDir());
  unsetenv("DESK_MODULES_DIR");
  EXPECT_EQ("/opt/desk/modules", host::ModulesDir());
  std::ofstream(ini) << "";
  EXPECT_EQ("modules", std::filesystem::path(host::ModulesDir()).filename().string());
  unsetenv("DESK_SETTINGS");
  std::filesystem::remove(ini);
}

TEST(HostWindow, ModulesMenuOpensTheChosenModule) {
  auto boxes = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped(boxes);
  host::ModuleLoader loader;
  auto* window = new MainWindow(loader, kDir, {kOk, kThrow});
  Application->SetMainForm(window);
  window->Show();
  QList<QAction*> actions = window->ModulesMenu()->actions();
  ASSERT_GE(actions.size(), 2);
  EXPECT_EQ(QString("host_testmodule_ok"), actions[0]->text());
  EXPECT_EQ(QString("host_testmodule_throw"), actions[1]->text());
  actions[0]->trigger();
  EXPECT_EQ(1u, window->MdiArea()->subWindowList().size());
  actions[1]->trigger();
  ASSERT_EQ(1u, boxes->Boxes().size());
  EXPECT_EQ(mtError, boxes->Boxes()[0].type);
  EXPECT_TRUE(window->Open("host_testmodule_ok")) << "by menu name, as --open does";
  Application->DestroyForms();
  loader.UnloadAll();
}
