// The export run end to end: the real screen through its entry, the dates
// typed as an operator types them, the confirm button pressed, a real
// application server on loopback, every message box recorded and answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/expconssite.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include "appserver/generator.h"
#include "forms/automation.h"
#include "rtl/folderlock.h"
#include "testing/file_size_limit.h"

namespace fs = std::filesystem;
using namespace zmt07720::testing;

namespace {

// The expected bytes are in a single-byte code page, not UTF-8: \xC3 is one byte for the accented
// letter and \x80 one byte for the euro sign. The literal is split after \xC9 because a hex escape
// takes every hex digit that follows, and the D of "DITO" would be read as part of it.
const std::string kDay05 =
    "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;05032008143005;1;25,50\r\n"
    "1002;PADARIA S\xC3O JO\xC3O;7;;JOS\xC9 DA CONCEI\xC7\xC3O;4;CR\xC9"
    "DITO \x80;05032008180000;2;-12,50\r\n";
const std::string kDay06 = "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;06032008000000;1;7,00\r\n";

// Builds the expected file for 7 March: fifty rows five minutes apart, 08:00 to 12:45, with
// amounts rising by an eighth. Row 49 gets hour 8 + 4 = 12, minute 9 * 5 = 45 and 6.125, written
// as 6,13.
std::string Day07() {
  std::string out;
  for (int i = 0; i < 50; ++i) {
    char line[160];
    // 0.125 is exact in binary, so each odd row falls exactly on half a cent and tests the
    // rounding: row 1 is 12.5 cents, plus 0.5 gives 13, written 0,13; row 3 is 37.5 cents, written
    // 0,38.
    double amount = 0.125 * i;
    // Half away from zero, as the file's amounts are rounded.
    long cents = static_cast<long>(amount * 100 + 0.5);
    std::snprintf(line, sizeof line,
                  "1002;PADARIA S\xC3O JO\xC3O;7;;JOS\xC9 DA CONCEI\xC7\xC3O;4;CR\xC9"
                  "DITO \x80;"
                  "07032008%02d%02d00;2;%ld,%02ld\r\n",
                  8 + i / 10, (i % 10) * 5, cents / 100, cents % 100);
    out += line;
  }
  return out;
}

// Boxes are compared as whole strings in the form kind|text|buttons, so a changed space or button
// set fails the test.
const char* kConfirm = "confirmation|Confirma operação?|YN";
const char* kDone = "information|Exportação realizada com sucesso.|O";

// The singular question ends with a space after the question mark, while the plural one in the
// scenarios has none. Both have a carriage return before each quoted name; keep these characters,
// since the comparison is exact.
std::string OneFileQuestion(const std::string& name) {
  return "confirmation|Esta pasta já contém um arquivo \r\"" + name + "\". Deseja substituí-lo? |YN";
}

// One row of the table in the Scenarios test: the state before the press, the input, and what must
// be seen afterwards. Boxes, files and indicator calls are compared in full, so an extra one fails
// as surely as a missing one.
struct Scenario {
  const char* what;
  const char* start;                          // typed into depDataIni ("" leaves it blank)
  const char* end;                            // typed into depDataFin
  std::map<std::string, std::string> before;  // files in the folder before the press
  std::vector<int> answers;                   // to the boxes, in order (none left: Escape)
  std::vector<std::string> boxes;             // kind|text|buttons, in order
  std::map<std::string, std::string> after;   // every file in the folder afterwards
  std::vector<std::string> indicator;
  const char* focus;  // the field that holds the focus afterwards
};

class ExportRunTest : public ScreenTest {
 protected:
  // Opens the screen, types the dates and clicks confirm. The click runs the whole export before
  // it returns, so answers must be queued and the folder prepared before this is called. A failed
  // ASSERT here leaves only this helper: the click is skipped, but the calling test goes on.
  void Press(const std::string& start, const std::string& end) {
    IniProc();
    TfrmExpConsSite& f = *frmExpConsSite;
    if (!start.empty()) {
      ASSERT_TRUE(forms::TypeText(*f.depDataIni, start));
    }
    if (!end.empty()) {
      ASSERT_TRUE(forms::TypeText(*f.depDataFin, end));
    }
    forms::Click(*f.sbtConfirma);
  }
  // Maps each name in the folder to its bytes. A missing folder gives an empty map, just like an
  // empty one. Subdirectories are listed too, so a directory standing in a file's place also shows
  // up in the comparison.
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> files;
    if (fs::exists(Filial()))
      for (auto& e : fs::directory_iterator(Filial())) files[e.path().filename()] = ReadFile(e.path());
    return files;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_->Boxes()) out.push_back(Describe(b));
    return out;
  }
};

TEST_F(ExportRunTest, Scenarios) {
  const std::string old = "former content\r\n";
  // The first show/hide pair belongs to fetching the rows, the second to the writing stage. A
  // period without rows stops after the first pair. The second pair also appears when the
  // overwrite question is declined, so it does not prove that a file was written.
  const std::vector<std::string> fetch_and_write = {"show 6", "hide", "show 1 Exportando dados.", "hide"};
  const Scenario scenarios[] = {
      {"declining the first question with both dates empty",
       "",
       "",
       {},
       {forms::mrNo},
       {kConfirm},
       {},
       {},
       "depDataIni"},
      {"the start date empty",
       "",
       "07032008",
       {},
       {forms::mrYes},
       {kConfirm, "error|Data inicial deve ser informada.|O"},
       {},
       {},
       "depDataIni"},
      {"a period without movements",
       "01012009",
       "31012009",
       {{"CREDITO_VND_20090115.txt", old}},
       {forms::mrYes},
       {kConfirm, "information|Não há dados a serem exportados.|O"},
       {{"CREDITO_VND_20090115.txt", old}},
       {"show 6", "hide"},
       "depDataFin"},
      {"no file there yet",
       "05032008",
       "07032008",
       {},
       {forms::mrYes},
       {kConfirm, kDone},
       {{"CREDITO_VND_20080305.txt", kDay05},
        {"CREDITO_VND_20080306.txt", kDay06},
        {"CREDITO_VND_20080307.txt", Day07()}},
       fetch_and_write,
       "depDataFin"},
      {"one file there, replaced on Yes",
       "05032008",
       "06032008",
       {{"CREDITO_VND_20080306.txt", old}},
       {forms::mrYes, forms::mrYes},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt"), kDone},
       {{"CREDITO_VND_20080305.txt", kDay05}, {"CREDITO_VND_20080306.txt", kDay06}},
       fetch_and_write,
       "depDataFin"},
      {"one file there in another case: replaced under its own name",
       "05032008",
       "06032008",
       {{"credito_vnd_20080306.txt", old}},
       {forms::mrYes, forms::mrYes},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt"), kDone},
       {{"CREDITO_VND_20080305.txt", kDay05}, {"credito_vnd_20080306.txt", kDay06}},
       fetch_and_write,
       "depDataFin"},
      {"one file there, kept on No: nothing written at all",
       "05032008",
       "06032008",
       {{"CREDITO_VND_20080306.txt", old}},
       {forms::mrYes, forms::mrNo},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt")},
       {{"CREDITO_VND_20080306.txt", old}},
       {"show 6", "hide", "show 1 Exportando dados.", "hide"},
       "depDataFin"},
      {"one file there, the question closed by Escape",
       "05032008",
       "06032008",
       {{"CREDITO_VND_20080306.txt", old}},
       {forms::mrYes},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt")},
       {{"CREDITO_VND_20080306.txt", old}},
       {"show 6", "hide", "show 1 Exportando dados.", "hide"},
       "depDataFin"},
      {"one file there, the question closed otherwise",
       "05032008",
       "06032008",
       {{"CREDITO_VND_20080306.txt", old}},
       {forms::mrYes, forms::mrCancel},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt")},
       {{"CREDITO_VND_20080306.txt", old}},
       {"show 6", "hide", "show 1 Exportando dados.", "hide"},
       "depDataFin"},
      {"two files there, named in the order of the rows",
       "05032008",
       "07032008",
       {{"CREDITO_VND_20080307.txt", old}, {"CREDITO_VND_20080305.txt", old}},
       {forms::mrYes, forms::mrYes},
       {kConfirm,
        "confirmation|Esta pasta já contém os arquivos \r\"CREDITO_VND_20080305.txt\"\r\"CREDITO_VND_20080307.txt\". "
        "Deseja substituí-los?|YN",
        kDone},
       {{"CREDITO_VND_20080305.txt", kDay05},
        {"CREDITO_VND_20080306.txt", kDay06},
        {"CREDITO_VND_20080307.txt", Day07()}},
       fetch_and_write,
       "depDataFin"},
      {"a day of many rows is named once",
       "07032008",
       "07032008",
       {{"CREDITO_VND_20080307.txt", old}},
       {forms::mrYes, forms::mrYes},
       {kConfirm, OneFileQuestion("CREDITO_VND_20080307.txt"), kDone},
       {{"CREDITO_VND_20080307.txt", Day07()}},
       fetch_and_write,
       "depDataFin"},
      {"the end of the month counts whole",
       "31032008",
       "31032008",
       {},
       {forms::mrYes},
       {kConfirm, kDone},
       {{"CREDITO_VND_20080331.txt",
         "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;31032008235959;1;1,01\r\n"}},
       fetch_and_write,
       "depDataFin"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    // The framework calls SetUp once per test, so each row resets the module and sets up again by
    // hand. The exact folder comparison needs this: files left by one row would fail the next.
    ResetModule();
    SetUp();
    for (const auto& [name, bytes] : s.before) WriteFile(Filial() / name, bytes);
    for (int a : s.answers) boxes_->Answer(a);
    Press(s.start, s.end);
    EXPECT_EQ(Shown(), s.boxes);
    for (const auto& b : boxes_->Boxes()) EXPECT_EQ(b.help_context, 0);
    EXPECT_EQ(Folder(), s.after);
    EXPECT_EQ(indicator_->calls, s.indicator);
    ASSERT_NE(frmExpConsSite->ActiveControl(), nullptr);
    // With only the start date empty, the end date was typed last, yet the focus must be back on
    // the start date: the refusal itself moves it.
    EXPECT_EQ(frmExpConsSite->ActiveControl()->Name(), s.focus);
    // No queued answer may be left over, which would mean that fewer boxes came than expected. The
    // Escape row queues only the first answer on purpose, so its second box finds none.
    EXPECT_EQ(boxes_->Pending(), 0u);
  }
}

TEST_F(ExportRunTest, AServerThatIsGoneIsAClearErrorAndTheRowsStay) {
  // The test starts its own server because it stops it halfway. The settings must point to it
  // before Press opens the screen.
  auto own = StartServer((root_ / "credito.sqlite").string());
  WriteSettings(own->Port());
  boxes_->Answer(forms::mrYes);
  Press("05032008", "05032008");
  ASSERT_EQ(Shown(), (std::vector<std::string>{kConfirm, kDone}));
  const size_t rows = frmExpConsSite->cdsCredito->RecordCount();
  ASSERT_EQ(rows, 2u);
  // Clears the first run's files but keeps the folder, so no overwrite question can come and the
  // final emptiness check speaks for the second press alone.
  fs::remove_all(Filial());
  fs::create_directories(Filial());

  own->Stop();
  boxes_->Clear();
  indicator_->calls.clear();
  boxes_->Answer(forms::mrYes);
  // Clicks directly instead of calling Press, as the dates are still in the fields.
  forms::Click(*frmExpConsSite->sbtConfirma);
  ASSERT_EQ(boxes_->Boxes().size(), 2u);
  EXPECT_EQ(boxes_->Boxes()[1].type, forms::mtError);
  EXPECT_NE(boxes_->Boxes()[1].text.find("127.0.0.1:" + std::to_string(own->Port())), std::string::npos)
      << Utf8(boxes_->Boxes()[1].text);
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide"}));
  // The failed fetch must leave the two rows of the earlier run in the dataset.
  EXPECT_EQ(frmExpConsSite->cdsCredito->RecordCount(), rows);
  EXPECT_TRUE(Folder().empty());
}

TEST_F(ExportRunTest, AWriteFailureOnTheSecondDayKeepsTheFirstAndTheFormerFile) {
  const std::string old = "former content\r\n";
  WriteFile(Filial() / "CREDITO_VND_20080307.txt", old);
  boxes_->Answer(forms::mrYes);
  boxes_->Answer(forms::mrYes);

  {
    // The first day's file fits under the limit, the second's does not.
    testing_support::FileSizeLimit limit(2048);
    Press("06032008", "07032008");
  }

  std::vector<std::string> shown = Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1], OneFileQuestion("CREDITO_VND_20080307.txt"));
  EXPECT_EQ(boxes_->Boxes()[2].type, forms::mtError);  // no "OK"
  EXPECT_NE(boxes_->Boxes()[2].text.find("CREDITO_VND_20080307.txt"), std::string::npos) << shown[2];
  // The whole folder is compared, so this also shows that no partial or temporary file stays
  // behind.
  EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"CREDITO_VND_20080306.txt", kDay06},
                                                          {"CREDITO_VND_20080307.txt", old}}));
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide", "show 1 Exportando dados.", "hide"}));
  EXPECT_FALSE(ArquivoTXT.IsOpen());
}

TEST_F(ExportRunTest, ALaterDayThatCannotBeWrittenStopsTheRunBeforeAnyFile) {
  const std::string old = "former content\r\n";
  WriteFile(Filial() / "CREDITO_VND_20080305.txt", old);
  // A directory under the day's file name cannot be opened for writing, whatever the user's
  // permissions.
  fs::create_directory(Filial() / "CREDITO_VND_20080307.txt");
  boxes_->Answer(forms::mrYes);
  boxes_->Answer(forms::mrYes);
  Press("05032008", "07032008");
  // The question names only day 5: the directory is not counted as a file to replace, and the
  // error comes after the Yes.
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         kConfirm, OneFileQuestion("CREDITO_VND_20080305.txt"),
                         "error|Cannot open 'C:\\Credito\\Filial\\CREDITO_VND_20080307.txt': Is a directory|O"}));
  // Day 6 had nothing in its way and is still absent, so the last day is checked before the first
  // is written. The directory reads as empty content.
  EXPECT_EQ(Folder(),
            (std::map<std::string, std::string>{{"CREDITO_VND_20080305.txt", old}, {"CREDITO_VND_20080307.txt", ""}}));
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide", "show 1 Exportando dados.", "hide"}));
  EXPECT_FALSE(ArquivoTXT.IsOpen());
}

TEST_F(ExportRunTest, AnotherExportWritingInTheFolderStopsThisOneBeforeAnyFile) {
  const std::string old = "former content\r\n";
  WriteFile(Filial() / "CREDITO_VND_20080306.txt", old);
  {
    // Held only in this scope; the second click below depends on its release.
    const rtl::FolderLock other = rtl::LockFolder("C:\\Credito\\Filial");
    boxes_->Answer(forms::mrYes);
    Press("05032008", "06032008");
  }
  // The existing file for day 6 brings no question here: the lock is tried first, so a single
  // answer is enough.
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{
                kConfirm, "error|Cannot write in 'C:\\Credito\\Filial': another export is writing in this folder|O"}));
  EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"CREDITO_VND_20080306.txt", old}}));
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide", "show 1 Exportando dados.", "hide"}));
  EXPECT_FALSE(ArquivoTXT.IsOpen());

  // The other one done, the run goes through.
  boxes_->Clear();
  boxes_->Answer(forms::mrYes);
  boxes_->Answer(forms::mrYes);
  forms::Click(*frmExpConsSite->sbtConfirma);
  EXPECT_EQ(Shown(), (std::vector<std::string>{kConfirm, OneFileQuestion("CREDITO_VND_20080306.txt"), kDone}));
  EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"CREDITO_VND_20080305.txt", kDay05},
                                                          {"CREDITO_VND_20080306.txt", kDay06}}));
}

TEST_F(ExportRunTest, AValueThatWouldBreakALineIsRefusedBeforeAnyFile) {
  // A consumer whose name holds the separator, on the second day of three.
  std::string db = (root_ / "separator.sqlite").string();
  MakeDatabase(db, {{1001, 25, 3, "2008-03-05 10:00:00", "1", 1},
                    {1001, 26, 3, "2008-03-06 10:00:00", "1", 2},
                    {1001, 25, 3, "2008-03-07 10:00:00", "1", 3}});
  // The fixture's tables have no consumer 26: add one with a ';' in its name.
  appserver::ExecSql("sqlite:" + db, "INSERT INTO CONSUMIDOR VALUES (1001, 26, '9;9', 'ANA; MARIA')");
  auto own = StartServer(db);
  WriteSettings(own->Port());
  boxes_->Answer(forms::mrYes);
  Press("05032008", "07032008");
  // One bad row on 6 March refuses the whole period, including the good days on either side.
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{kConfirm,
                                      "error|Registro com separador no dia 06/03/2008, cliente 1001, consumidor 26: "
                                      "nenhum arquivo foi gravado.|O"}));
  EXPECT_TRUE(Folder().empty());
  // Only the fetch pair appears, so the refusal comes before the writing stage begins.
  EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide"}));
}

}  // namespace
