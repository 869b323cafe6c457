// The export screen through its entry: creation once, showing every time,
// the cursor, the connection and the folders, the close, the definition as
// created, and the input tests.
#include "Cli_zmt07720/expconssite.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include <QApplication>
#include <QMdiSubWindow>

#include <filesystem>
#include <fstream>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include "forms/automation.h"
#include "forms/properties.h"
#include "rtl/exceptions.h"
#include "testing/golden.h"

using namespace forms;

namespace fs = std::filesystem;
using namespace zmt07720::testing;

namespace {

class EntryTest : public ScreenTest {};

TEST_F(EntryTest, FirstCallCreatesConnectsMakesTheFoldersAndShows) {
  forms::Screen->SetCursor(forms::crArrow);  // the host's own cursor
  IniProc();
  ASSERT_TRUE(boIdCriado);
  ASSERT_NE(frmExpConsSite, nullptr);
  EXPECT_EQ(forms::Screen->Cursor(), forms::crDefault);
  int screens = 0;
  for (forms::TForm* f : forms::Application->Forms()) screens += f->ClassName() == "TfrmExpConsSite";
  EXPECT_EQ(screens, 1);
  EXPECT_TRUE(frmExpConsSite->Showing());
  EXPECT_TRUE(frmExpConsSite->netExtratoCons->Connected());
  EXPECT_EQ(frmExpConsSite->netExtratoCons->Port(), server_->Port());
  EXPECT_EQ(frmExpConsSite->netExtratoCons->Host(), "127.0.0.1");
  EXPECT_TRUE(fs::is_directory(Filial()));
  EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(EntryTest, LaterCallsShowTheSameScreenAndCreateNothing) {
  IniProc();
  TfrmExpConsSite* first = frmExpConsSite;
  frmExpConsSite->netExtratoCons->Close();
  fs::remove_all(root_ / "drive_c" / "Credito");
  frmExpConsSite->Hide();
  forms::Screen->SetCursor(forms::crHourGlass);

  IniProc();
  EXPECT_EQ(frmExpConsSite, first);
  EXPECT_TRUE(frmExpConsSite->Showing());
  EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected());  // not opened again
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Credito"));    // folders not made again
  EXPECT_EQ(forms::Screen->Cursor(), forms::crDefault);
}

TEST_F(EntryTest, OnlyTheMissingFolderIsMade) {
  fs::create_directories(root_ / "drive_c" / "Credito");
  WriteFile(root_ / "drive_c" / "Credito" / "keep.txt", "x");
  IniProc();
  EXPECT_TRUE(fs::is_directory(Filial()));
  EXPECT_EQ(ReadFile(root_ / "drive_c" / "Credito" / "keep.txt"), "x");
}

TEST_F(EntryTest, AFailedCreationLeavesTheHourglassAndIsTriedAgain) {
  // The port is read before the host: a port that is no number fails the
  // connect before the host is looked at, and the exception reaches the host.
  std::ofstream(root_ / "desk.ini") << "[Server]\nHost=127.0.0.1\nPort=sete\n";
  EXPECT_THROW(IniProc(), rtl::Exception);
  EXPECT_FALSE(boIdCriado);
  EXPECT_EQ(frmExpConsSite, nullptr);
  EXPECT_EQ(forms::Screen->Cursor(), forms::crHourGlass);
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Credito"));  // the folders come after the connection

  WriteSettings(server_->Port());
  IniProc();
  EXPECT_TRUE(boIdCriado);
  EXPECT_TRUE(frmExpConsSite->netExtratoCons->Connected());
  EXPECT_EQ(forms::Screen->Cursor(), forms::crDefault);
}

TEST_F(EntryTest, WithTheServerDownTheScreenOpensUnconnected) {
  WriteSettings(1);  // nothing listens there
  IniProc();
  ASSERT_TRUE(boIdCriado);
  EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected());
  EXPECT_TRUE(fs::is_directory(Filial()));
}

TEST_F(EntryTest, ClosingHidesTheIndicatorClosesTheConnectionAndKeepsTheScreen) {
  IniProc();
  ActiveShowAvi(forms::Application->MainForm(), 6);
  frmExpConsSite->Close();
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide"}));
  EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected());
  EXPECT_FALSE(frmExpConsSite->Showing());

  frmExpConsSite->Show();
  frmExpConsSite->Close();  // already closed: nothing more to close
  EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected());

  TfrmExpConsSite* screen = frmExpConsSite;
  IniProc();  // the same screen comes back
  EXPECT_EQ(frmExpConsSite, screen);
  EXPECT_TRUE(frmExpConsSite->Showing());
}

// Qt moves the focus out of a window it hides, to the next field of the
// same form: that is the operator leaving the screen, not the field.
TEST_F(EntryTest, LeavingTheScreenRunsNoExitTest) {
  struct {
    const char* how;
    void (*leave)(TfrmExpConsSite&);
  } cases[] = {
      {"the close button", [](TfrmExpConsSite& f) { f.SubWindow()->close(); }},
      {"hidden", [](TfrmExpConsSite& f) { f.Hide(); }},
  };
  IniProc();
  TfrmExpConsSite& f = *frmExpConsSite;
  QApplication::setActiveWindow(main_->Window());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    IniProc();
    ASSERT_TRUE(forms::TypeText(*f.depDataIni, "31022008"));
    if (QApplication::focusWidget() != f.depDataIni->FocusWidget())
      GTEST_SKIP() << "this platform gives no window the focus";
    boxes_->Clear();
    c.leave(f);
    EXPECT_FALSE(f.Showing());
    EXPECT_TRUE(boxes_->Boxes().empty()) << Describe(boxes_->Boxes()[0]);

    // Back on the screen the operator is where they were, and leaving the
    // field tests it.
    IniProc();
    EXPECT_EQ(f.ActiveControl(), f.depDataIni);
    forms::PressTab(f);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(Describe(boxes_->Boxes()[0]), "error|'31/02/2008' Não e uma data invalida.|O");
    EXPECT_EQ(f.ActiveControl(), f.depDataIni);
    f.depDataIni->SetText("");
  }
}

// Alt+C presses Confirmar, which keeps taking no focus: the operator stays on
// the end date, whose own test is the confirm's to make.
TEST_F(EntryTest, AltCPressesConfirmarFromTheKeyboard) {
  IniProc();
  TfrmExpConsSite& f = *frmExpConsSite;
  QApplication::setActiveWindow(main_->Window());
  ASSERT_TRUE(forms::TypeText(*f.depDataIni, "05032008"));
  ASSERT_TRUE(forms::TypeText(*f.depDataFin, "3"));
  if (QApplication::focusWidget() != f.depDataFin->FocusWidget())
    GTEST_SKIP() << "this platform gives no window the focus";
  EXPECT_EQ(QString("&Confirmar"), static_cast<QToolButton*>(f.sbtConfirma->Widget())->text());
  boxes_->Clear();
  boxes_->Answer(forms::mrNo);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
  QTest::qWait(300);  // the button's press is animated
  ASSERT_EQ(boxes_->Boxes().size(), 1u);
  EXPECT_EQ(Describe(boxes_->Boxes()[0]), "confirmation|Confirma operação?|YN");
  EXPECT_EQ(f.ActiveControl(), f.depDataFin);
  EXPECT_EQ("3_/__/____", f.depDataFin->EditText()) << "Alt+C types nothing";
  f.depDataFin->SetText("");
  f.depDataIni->SetText("");
}

// The created screen read back, against its layout table.
// The screen as its definitions made it, written out whole and compared with
// the reviewed testdata/expconssite.dump; what the definition's shape decides
// is asserted here.
TEST_F(EntryTest, TheScreenIsAsDefined) {
  IniProc();
  TfrmExpConsSite& f = *frmExpConsSite;
  f.SetName("frmExpConsSite");
  testing_support::ExpectGolden(forms::DumpComponents(f), "Cli_zmt07720/testdata/expconssite.dump");

  // The base form's column and code as this screen places them.
  EXPECT_EQ(f.lblCodTela->Left(), 342);
  EXPECT_EQ(f.lblCodTela->Top(), 45);
  EXPECT_EQ(f.lblCodTela->Width(), 52);
  EXPECT_EQ(f.grbDadosRel->Width(), 360);
  EXPECT_EQ(f.grbDadosRel->Height(), 136);
  EXPECT_EQ(f.panMenu->Left(), 360);
  EXPECT_EQ(f.panMenu->Height(), 136);

  // Components in declaration order, the base's first.
  std::vector<std::string> own;
  for (size_t i = 0; i < f.ComponentCount(); ++i) own.push_back(f.Components(i)->Name());
  const std::vector<std::string> declared = {"grpPeriodo",   "lblDataIni",     "lblDataFin",   "depDataIni",
                                             "depDataFin",   "lblDiretorio",   "grbDiretorio", "dtsFilial",
                                             "medDiretorio", "netExtratoCons", "cdsCredito"};
  ASSERT_GE(own.size(), declared.size());
  EXPECT_EQ(std::vector<std::string>(own.end() - declared.size(), own.end()), declared);

  // Tabbing inside the content area: start date, then end date; the disabled
  // folder group is passed over.
  f.depDataIni->SetFocus();
  forms::PressTab(f);
  EXPECT_EQ(f.ActiveControl(), f.depDataFin);
}

// ---- The input tests ----

class ValidationTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    IniProc();
    f_ = frmExpConsSite;
  }
  // Puts `text` in a field without the exit handlers an operator's typing runs.
  void Put(TDateEditPlus* field, const std::string& text) { field->SetText(text); }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_->Boxes()) out.push_back(Describe(b));
    return out;
  }
  TfrmExpConsSite* f_ = nullptr;
};

TEST_F(ValidationTest, TheDateFieldTestInAllItsCases) {
  struct {
    const char* what;
    bool obrigatorio;
    const char* text;     // "" blank
    bool focus_in_field;  // the field is the ActiveControl
    const char* message;  // nullptr: passes
  } cases[] = {
      {"optional, empty", false, "", false, nullptr},
      {"optional, a date", false, "05/03/2008", false, nullptr},
      {"optional, no date", false, "31/02/2008", false, "'31/02/2008' Não e uma data invalida."},
      {"required, empty", true, "", true, "Data inicial deve ser informada."},
      // Not the ActiveControl: the text is not asked to be a date, so even
      // an impossible date passes here.
      {"required, filled, focus elsewhere", true, "31/02/2008", false, nullptr},
      {"required, a date, focused", true, "05/03/2008", true, nullptr},
      {"required, no date, focused", true, "31/02/2008", true, "'31/02/2008' Não e uma data invalida."},
      {"required, partial, focused", true, "12/0", true, "'12/0_/____' Não e uma data invalida."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields blank while the focus moves, so no exit test gets in the way.
    Put(f_->depDataIni, "");
    Put(f_->depDataFin, "");
    (c.focus_in_field ? f_->depDataIni : f_->depDataFin)->SetFocus();
    Put(f_->depDataIni, c.text);
    boxes_->Clear();
    bool raised = false;
    try {
      f_->Vd_DataIni(c.obrigatorio);
    } catch (const rtl::EAbort&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.message != nullptr);
    if (c.message) {
      EXPECT_EQ(Shown(), std::vector<std::string>{std::string("error|") + c.message + "|O"});
      EXPECT_EQ(f_->ActiveControl(), f_->depDataIni);  // the focus back in the field
    } else {
      EXPECT_TRUE(Shown().empty());
      EXPECT_EQ(f_->ActiveControl(), c.focus_in_field ? f_->depDataIni : f_->depDataFin);
    }
  }
}

TEST_F(ValidationTest, TheEndDateHasItsOwnMessageAndField) {
  Put(f_->depDataIni, "05/03/2008");
  Put(f_->depDataFin, "");
  f_->depDataIni->SetFocus();
  EXPECT_THROW(f_->Vd_DataFim(true), rtl::EAbort);
  EXPECT_EQ(Shown(), std::vector<std::string>{"error|Data final deve ser informada.|O"});
  EXPECT_EQ(f_->ActiveControl(), f_->depDataFin);
}

TEST_F(ValidationTest, LeavingTheStartDate) {
  // Empty: nothing said, the focus moves on.
  f_->depDataIni->SetFocus();
  forms::PressTab(*f_);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(f_->ActiveControl(), f_->depDataFin);

  // Not a date: the message quoting the field as shown, the focus stays.
  ASSERT_TRUE(forms::TypeText(*f_->depDataIni, "31022008"));
  forms::PressTab(*f_);
  EXPECT_EQ(Shown(), std::vector<std::string>{"error|'31/02/2008' Não e uma data invalida.|O"});
  EXPECT_EQ(f_->ActiveControl(), f_->depDataIni);

  // Leaving the end date runs no test, whatever it holds.
  boxes_->Clear();
  ASSERT_TRUE(forms::TypeText(*f_->depDataIni, "05032008"));
  ASSERT_TRUE(forms::TypeText(*f_->depDataFin, "99"));
  forms::PressTab(*f_);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(ValidationTest, ThePeriodTest) {
  Put(f_->depDataIni, "05/03/2008");
  Put(f_->depDataFin, "05/03/2008");
  f_->depDataFin->SetFocus();
  EXPECT_NO_THROW(f_->vd_DataMaior());  // equal dates pass

  Put(f_->depDataFin, "04/03/2008");
  // The focus moves to the start date before the message is shown.
  forms::TWinControl* focus_at_box = nullptr;
  boxes_->OnShow = [&](const forms::MessageBoxRequest&) { focus_at_box = f_->ActiveControl(); };
  EXPECT_THROW(f_->vd_DataMaior(), rtl::EAbort);
  EXPECT_EQ(Shown(), std::vector<std::string>{"error|Data final menor que data inicial.|O"});
  EXPECT_EQ(focus_at_box, f_->depDataIni);
  boxes_->OnShow = nullptr;
}

TEST_F(ValidationTest, TheFolderTest) {
  // Missing: made without a word, and kept when a later test fails.
  fs::remove_all(Filial());
  f_->Vd_Diretorio();
  EXPECT_TRUE(fs::is_directory(Filial()));
  EXPECT_TRUE(Shown().empty());

  // Its parent missing as well: nothing is made, nothing is said.
  fs::remove_all(root_ / "drive_c" / "Credito");
  EXPECT_NO_THROW(f_->Vd_Diretorio());
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Credito"));
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
