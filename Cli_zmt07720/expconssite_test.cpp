// The export screen through its entry: creation once, showing every time,
// the cursor, the connection and the folders, the close, the definition as
// created, and the input tests.
#include "Cli_zmt07720/expconssite.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiSubWindow>

#include <filesystem>
#include <fstream>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include "forms/automation.h"
#include "rtl/exceptions.h"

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
  EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected());   // not opened again
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "Credito"));       // folders not made again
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

// The created screen read back, against its layout table.
TEST_F(EntryTest, TheScreenIsAsDefined) {
  IniProc();
  TfrmExpConsSite& f = *frmExpConsSite;
  EXPECT_EQ(Utf8(f.Caption()), "Exportação de Crédito/Débito de Consumidor");
  EXPECT_EQ(f.FormStyle(), forms::fsMDIChild);
  EXPECT_EQ(f.BorderStyle(), forms::bsSizeable);
  EXPECT_EQ((std::vector<int>{f.Left(), f.Top(), f.Width(), f.Height()}), (std::vector<int>{319, 165, 423, 163}));
  EXPECT_EQ(f.PixelsPerInch(), 96);
  EXPECT_EQ(f.TextHeight(), 13);

  struct Row {
    const char* name;
    const char* cls;
    const char* parent;
    std::vector<int> bounds;  // empty: not set by this screen
    int tab_order;            // -1: not a windowed control, or not set here
    const char* caption;      // nullptr: not looked at
    bool enabled;
    int bold;                 // -1: not looked at
  } rows[] = {
      {"lblCodTela", "TLabel", "frmExpConsSite", {}, -1, "ZMT07720", true, -1},
      {"grbDadosRel", "TGroupBox", "frmExpConsSite", {}, -1, nullptr, true, -1},
      {"grbDiretorio", "TGroupBox", "grbDadosRel", {4, 8, 352, 49}, 0, "Diretório", false, 1},
      {"medDiretorio", "TMaskEdit", "grbDiretorio", {7, 18, 337, 21}, 0, nullptr, false, 0},
      {"grpPeriodo", "TGroupBox", "grbDadosRel", {4, 59, 187, 71}, 1, "Período", true, 1},
      {"lblDataIni", "TLabel", "grpPeriodo", {6, 18, 73, 13}, -1, "Data Inicial", true, 1},
      {"lblDataFin", "TLabel", "grpPeriodo", {6, 43, 73, 13}, -1, "Data Final", true, 1},
      {"depDataIni", "TDateEditPlus", "grpPeriodo", {80, 15, 100, 21}, 0, nullptr, true, 0},
      {"depDataFin", "TDateEditPlus", "grpPeriodo", {80, 40, 100, 21}, 1, nullptr, true, 0},
      {"lblDiretorio", "TLabel", "grbDadosRel", {9, 136, 5, 13}, -1, "", true, 1},
      {"panMenu", "TPanel", "frmExpConsSite", {}, -1, nullptr, true, -1},
      {"panBotoes", "TPanel", "panMenu", {}, -1, nullptr, true, -1},
      {"sbtConfirma", "TButtonFlat", "panBotoes", {}, -1, nullptr, true, -1},
  };
  f.SetName("frmExpConsSite");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* c = dynamic_cast<forms::TControl*>(f.FindComponent(r.name));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassName(), r.cls);
    ASSERT_NE(c->Parent(), nullptr);
    EXPECT_EQ(c->Parent() == &f ? "frmExpConsSite" : c->Parent()->Name(), r.parent);
    if (!r.bounds.empty())
      EXPECT_EQ((std::vector<int>{c->Left(), c->Top(), c->Width(), c->Height()}), r.bounds);
    if (r.tab_order >= 0) EXPECT_EQ(dynamic_cast<forms::TWinControl*>(c)->TabOrder(), r.tab_order);
    if (r.caption) EXPECT_EQ(Utf8(c->Caption()), r.caption);
    EXPECT_EQ(c->Enabled(), r.enabled);
    if (r.bold >= 0) {
      EXPECT_EQ(c->Font().Style.Contains(forms::fsBold), r.bold == 1);
      EXPECT_EQ(c->Font().Name, "MS Sans Serif");
      EXPECT_EQ(c->Font().Height, -11);
    }
  }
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
  const std::vector<std::string> declared = {"grpPeriodo",   "lblDataIni", "lblDataFin",   "depDataIni",
                                             "depDataFin",   "lblDiretorio", "grbDiretorio", "dtsFilial",
                                             "medDiretorio", "netExtratoCons", "cdsCredito"};
  ASSERT_GE(own.size(), declared.size());
  EXPECT_EQ(std::vector<std::string>(own.end() - declared.size(), own.end()), declared);

  EXPECT_EQ(f.medDiretorio->Text(), "C:\\Credito\\Filial");
  EXPECT_EQ(f.medDiretorio->EditMask(), "");
  EXPECT_EQ(f.medDiretorio->Color(), forms::clBtnFace);
  for (TDateEditPlus* d : {f.depDataIni, f.depDataFin}) {
    SCOPED_TRACE(d->Name());
    EXPECT_EQ(d->Color(), forms::clInfoBk);
    EXPECT_EQ(d->ValidDateColor(), forms::clBlue);
    EXPECT_FALSE(d->SaveTime());
    std::vector<std::string> week;
    for (const std::string& n : d->NomeSemana()) week.push_back(Utf8(n));
    EXPECT_EQ(week, (std::vector<std::string>{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"}));
    EXPECT_EQ(d->ButtonBitmap().Width(), 16);
    EXPECT_EQ(d->ButtonBitmap().Height(), 16);
    EXPECT_EQ(d->Text(), f.depDataIni->Text());  // no initial date
  }
  EXPECT_EQ(f.netExtratoCons->ServerName(), "ZMT07720.rdmExportCredCons");
  EXPECT_FALSE(f.netExtratoCons->ThrowException());
  EXPECT_EQ(f.dtsFilial->DataSet(), nullptr);

  std::vector<std::string> messages;
  for (const std::string& m : f.msgPadrao->Messages()) messages.push_back(Utf8(m));
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Fili_Inf|Filial deve ser informada.",
                          "Fili_NCad|Filial não cadastrada.",
                          "FILIAL|Pesquisa filial",
                          "DataIni_Dv_Inf|Data inicial deve ser informada.",
                          "Data_Inv|Não e uma data invalida.",
                          "DataFim_Dv_Inf|Data final deve ser informada.",
                          "DTMAIOR|Data final menor que data inicial.",
                          "EXCLUIR_ARQ|Esta pasta já contém um arquivo %s. Deseja substituí-lo? ",
                          "OK|Exportação realizada com sucesso.",
                          "Diretorio_Inf|Diretório deve ser informado.",
                          "DIRETORIO_INV|não é um diretório válido.",
                          "NAO_DADOS|Não há dados a serem exportados.",
                          "EXCLUIR_ARQS|Esta pasta já contém os arquivos %s. Deseja substituí-los?",
                          "EXPOR_DADOS|Exportando dados.",
                          "CONFIRMAÇÃO|Confirma operação?",
                          "REG_SEPARADOR|Registro com separador no dia %s, cliente %s, consumidor %s: o arquivo não pode ser gerado.",
                      }));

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
    const char* text;      // "" blank
    bool focus_in_field;   // the field is the ActiveControl
    const char* message;   // nullptr: passes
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
