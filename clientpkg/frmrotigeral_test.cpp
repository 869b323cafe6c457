/*
 * Uses the sample screen to check what a form gets from the base form: component parents, captions
 * and sizes, handlers, hiding on close, focus and tab order. TfrmAmostra::Log() lists the handlers
 * in the order they ran, so comparing the whole list also shows that no other logged handler was
 * called.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QToolButton>
#include <cstdlib>

#include "clientpkg/testdata/fixture.h"

using namespace forms;

using BaseFormTest = PackageTest;

TEST_F(BaseFormTest, GivesTheScreensItsComponentsAndHandlers) {
  TfrmAmostra* form = Create();
  EXPECT_EQ(form, form->panMenu->Parent());
  EXPECT_EQ(form->panMenu, form->panBotoes->Parent());
  EXPECT_EQ(form->panBotoes, form->sbtConfirma->Parent());
  // The screen's own group sits inside a container that the base definition made.
  EXPECT_EQ(form->grbDadosRel, form->grpPeriodo->Parent());
  EXPECT_EQ("Confirmar", form->sbtConfirma->Caption());
  EXPECT_EQ(16, form->sbtConfirma->Glyph().Width());
  EXPECT_EQ(16, form->sbtConfirma->Glyph().Height());
  EXPECT_EQ(Qt::NoFocus, form->sbtConfirma->Widget()->focusPolicy());
  EXPECT_EQ("sbtConfirmaClick", form->sbtConfirma->OnClick.handler_name);
  // What the screen's definition changes on base components.
  EXPECT_EQ("ZMT00000", form->lblCodTela->Caption());
  EXPECT_EQ(342, form->lblCodTela->Left());
  EXPECT_EQ(52, form->lblCodTela->Width());
  EXPECT_EQ(360, form->grbDadosRel->Width());
  EXPECT_EQ(136, form->panMenu->Height());
  EXPECT_EQ("Confirma opera\xE7\xE3o?", form->msgPadrao->Msg("CONFIRMA\xC7\xC3O"));
  // The screen's create handler ran in the base's place.
  EXPECT_EQ(std::vector<std::string>{"FormCreate"}, TfrmAmostra::Log());
  EXPECT_TRUE(form->Showing());
}

TEST_F(BaseFormTest, ClosingHidesTheScreenSoItCanBeShownAgain) {
  TfrmAmostra* form = Create();
  form->Close();
  EXPECT_EQ((std::vector<std::string>{"FormCreate", "FormClose"}), TfrmAmostra::Log());
  // Events queued by the close run first, so the form count is taken after their effect.
  QCoreApplication::processEvents();
  ASSERT_EQ(1u, Application->Forms().size()) << "hidden, not destroyed";
  EXPECT_FALSE(form->Showing());
  form->Show();
  EXPECT_TRUE(form->Showing());
}

TEST_F(BaseFormTest, TheConfirmButtonLeavesTheFocusInTheField) {
  TfrmAmostra* form = Create();
  // The form opens with the focus on depDataIni, so moving it to the other field first tells a
  // focus that stayed from one that was reset.
  form->depDataFin->SetFocus();
  Click(*form->sbtConfirma);
  EXPECT_EQ(form->depDataFin, form->ActiveControl());
  EXPECT_EQ("sbtConfirmaClick", TfrmAmostra::Log().back());
}

TEST_F(BaseFormTest, TabGoesFromStartDateToEndDateSkippingTheDisabledFolder) {
  TfrmAmostra* form = Create();
  EXPECT_EQ(form->depDataIni, form->ActiveControl());
  PressTab(*form);
  EXPECT_EQ(form->depDataFin, form->ActiveControl());
  // Leaving the start date fires its exit handler exactly once.
  EXPECT_EQ(std::vector<std::string>({"FormCreate", "depDataIniExit"}), TfrmAmostra::Log());
  PressTab(*form);
  EXPECT_EQ(form->depDataIni, form->ActiveControl()) << "the flat button takes no focus";
}

// The picture of a screen over the base form, for a look with an image viewer.
TEST_F(BaseFormTest, RendersOffscreenToAPicture) {
  TfrmAmostra* form = Create();
  ASSERT_TRUE(TypeText(*form->depDataIni, "05032008"));
  // Four of eight digits leave this field unfinished, so the picture shows a valid and a partial
  // date side by side.
  ASSERT_TRUE(TypeText(*form->depDataFin, "3102"));
  // Without DESK_BUILD_DIR the picture goes under the current directory.
  const char* build = std::getenv("DESK_BUILD_DIR");
  QString dir = QString::fromLocal8Bit(build ? build : ".") + "/pictures";
  QDir().mkpath(dir);
  QString path = dir + "/frmrotigeral_sample.png";
  QPixmap shot = form->Widget()->grab();
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
  QImage image(path);
  EXPECT_EQ(form->Width(), image.width());
  // Not one flat colour: something was drawn.
  QRgb first = image.pixel(0, 0);
  bool varied = false;
  // Every third pixel in both directions is sampled, and the first one that differs ends both
  // loops.
  for (int y = 0; y < image.height() && !varied; y += 3)
    for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
  EXPECT_TRUE(varied);
}
