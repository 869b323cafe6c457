/*
 * Checks the indicator from two sides: a recording presenter shows which calls get through, and
 * the Qt presenter shows what becomes of the real panel. Both tests install their own presenter
 * before they create the form.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "clientpkg/testdata/fixture.h"

using namespace forms;

namespace {

struct Recorder : IndicatorPresenter {
  void Show(TForm* over, TShowAvi kind, const std::string& caption) override {
    calls.push_back("show " + std::to_string(kind) + " " + caption + (over ? " over" : ""));
  }
  void Hide() override { calls.push_back("hide"); }
  std::vector<std::string> calls;
};

class ShowAviTest : public PackageTest {
 protected:
  void TearDown() override {
    // Hides an indicator that a failed test left up and drops the test's presenter, before the
    // base class destroys the forms.
    SetIndicatorPresenter(nullptr);
    PackageTest::TearDown();
  }
};

}  // namespace

TEST_F(ShowAviTest, GoesThroughThePresenterAndHidesOnce) {
  auto rec = std::make_shared<Recorder>();
  SetIndicatorPresenter(rec);
  TfrmAmostra* form = Create();
  DeactiveShowAvi();  // none shown: nothing
  ActiveShowAvi(form, 6);
  EXPECT_TRUE(ShowAviActive());
  ActiveShowAvi(form, 1, "Exportando dados.");
  DeactiveShowAvi();
  DeactiveShowAvi();
  EXPECT_FALSE(ShowAviActive());
  // The first and last DeactiveShowAvi leave no entry. "show 6  over" has two spaces because the
  // caption is empty.
  EXPECT_EQ((std::vector<std::string>{"show 6  over", "show 1 Exportando dados. over", "hide"}), rec->calls);
}

TEST_F(ShowAviTest, TheQtIndicatorIsOneWidgetOverTheForm) {
  auto qt = std::make_shared<QtIndicatorPresenter>();
  SetIndicatorPresenter(qt);
  TfrmAmostra* form = Create();
  ActiveShowAvi(form, 6);
  QWidget* first = qt->Widget();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(form->Widget()->window(), first->window());
  EXPECT_EQ(QString("Aguarde..."), first->findChild<QLabel*>("caption")->text());
  // The caption goes in as CP1252 bytes, so the comparison below also checks its conversion to
  // Unicode.
  ActiveShowAvi(form, 1, "Exporta\xE7\xE3o");
  EXPECT_EQ(first, qt->Widget()) << "at most one";
  EXPECT_EQ(QString::fromUtf8("Exportação"), first->findChild<QLabel*>("caption")->text());
  DeactiveShowAvi();
  EXPECT_EQ(nullptr, qt->Widget());
}
