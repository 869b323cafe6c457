// The platform's texts as the operator reads them on the real screen: in
// Portuguese under a Brazilian locale, in English under C, the operating
// system's own part included.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/expconssite.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include "appserver/generator.h"
#include "forms/automation.h"
#include "testing/process.h"
#include "testing/server_process.h"
#include "testing/settings.h"

namespace fs = std::filesystem;
using namespace zmt07720::testing;

namespace {

// Provokes four kinds of failure on the real screen, each under two locales, and checks the
// wording of the error boxes. Run creates the screen, types a period, confirms it and joins the
// error texts; the test prepares the cause beforehand and searches the result for the expected
// fragment. The locale has to be set before the screen and any extra server are started, so that
// both run under it.
class PlatformTextsTest : public ScreenTest {
 protected:
  // Types the period, confirms with Yes and returns the error boxes' texts
  // (UTF-8).
  std::string Run(const char* start, const char* end) {
    IniProc();
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning
    // void.
    EXPECT_TRUE(forms::TypeText(*frmExpConsSite->depDataIni, start));
    EXPECT_TRUE(forms::TypeText(*frmExpConsSite->depDataFin, end));
    // Takes the focus off the end date before the button is pressed. The loop below reads all
    // recorded boxes, so an error counts whichever step raised it.
    frmExpConsSite->depDataIni->SetFocus();
    boxes_->Answer(forms::mrYes);
    forms::Click(*frmExpConsSite->sbtConfirma);
    std::string errors;
    for (const auto& b : boxes_->Boxes())
      if (b.type == forms::mtError) errors += Utf8(b.text);
    return errors;
  }
};

TEST_F(PlatformTextsTest, OperatorTextsFollowTheLocale) {
  const std::string settings = (root_ / "desk.ini").string();
  struct Case {
    const char* what;
    const char* locale;
    std::string says;
  } cases[] = {
      {"conversion", "C", "'31/02/2008' is not a valid date"},
      {"conversion", "pt_BR.UTF-8", "'31/02/2008' não é uma data válida"},
      {"file", "C", "Cannot open 'C:\\Credito\\Filial\\CREDITO_VND_20080305.txt': Is a directory"},
      {"file", "pt_BR.UTF-8", "Não foi possível abrir 'C:\\Credito\\Filial\\CREDITO_VND_20080305.txt': É um diretório"},
      {"connection", "C", ": Connection refused (settings file " + settings + ")"},
      {"connection", "pt_BR.UTF-8", ": Conexão recusada (arquivo de configuração " + settings + ")"},
      // The server's refusal, worded by the client from its code.
      {"answer size", "C", "The answer for this period would pass 1 MB; export a shorter period"},
      {"answer size", "pt_BR.UTF-8", "A resposta deste período passaria de 1 MB; exporte um período menor"},
      // In frames the server sets no bound; the client's memory does.
      {"answer size in frames", "C",
       "passes 1 MB, the most this workstation may take for one answer ([Server] MaxAnswerMB)"},
      {"answer size in frames", "pt_BR.UTF-8",
       "passa de 1 MB, o máximo que esta estação pode receber numa resposta ([Server] MaxAnswerMB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " under " + c.locale);
    testing_support::ScopedLanguage language(c.locale);
    ResetModule();
    SetUp();
    fs::remove_all(Filial());
    std::string what = c.what;
    if (what == "file") fs::create_directories(Filial() / "CREDITO_VND_20080305.txt");
    if (what == "connection") WriteSettings(testing_support::FreePort());
    std::unique_ptr<testing_support::ServerProcess> small;
    if (what == "answer size" || what == "answer size in frames") {
      // A month whose answer passes the smallest limit the server takes.
      const std::string db = (root_ / "busy.sqlite").string();
      if (!fs::exists(db)) {
        std::vector<DbMovement> rows;
        for (int i = 0; i < 20000; ++i) rows.push_back({1001, 25, 3, "2008-03-10 10:00:00", "1", 1});
        MakeDatabase(db, rows);
      }
      small = std::make_unique<testing_support::ServerProcess>(
          std::vector<std::string>{"--database", "sqlite:" + db, "--max-answer-bytes", "1048576"});
      // The server's bound holds for an answer in one message.
      WriteSettings(small->Port(), what == "answer size" ? "Frames=false\n" : "MaxAnswerMB=1\n");
    }
    std::string errors = what == "conversion"                ? Run("01032008", "31022008")
                         : what.rfind("answer size", 0) == 0 ? Run("01032008", "31032008")
                                                             : Run("05032008", "05032008");
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
  }
}

// The failures the server words, from a server under C to an operator under
// pt_BR: the client words them from their code in the operator's language.
TEST_F(PlatformTextsTest, ServerFailuresComeInTheOperatorsLanguage) {
  struct Case {
    const char* what;
    std::vector<std::string> server_args;
    std::string says;
  } cases[] = {
      {"a database locked by another session",
       {"--db-lock-timeout", "1"},
       "SQLite: o banco de dados está bloqueado por outra sessão (aguardou 1 s)"},
      {"a call past its time", {"--db-timeout", "1"}, "SQLite: o banco de dados demorou mais de 1 s"},
      {"dates the server cannot place",
       {},
       "2 movimentos têm um DTMOVEXTCONS que não pode ser posto em um dia (nulo, fora da forma de data e hora "
       "gravada ou fora dos anos 1 a 9999): nenhum período é exportado até que sejam corrigidos; appserver --check "
       "os lista"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = (root_ / "failures.sqlite").string();
    fs::remove(db);
    MakeDatabase(db, SampleMovements());
    std::string what = c.what;
    if (what == "dates the server cannot place")
      appserver::ExecSql("sqlite:" + db, "UPDATE MOVEXTCONS SET DTMOVEXTCONS = NULL WHERE rowid IN (1, 2)");
    std::unique_ptr<testing_support::ServerProcess> server;
    {
      testing_support::ScopedLanguage english("C");
      std::vector<std::string> args{"--database", "sqlite:" + db};
      args.insert(args.end(), c.server_args.begin(), c.server_args.end());
      server = std::make_unique<testing_support::ServerProcess>(args);
    }
    testing_support::ScopedLanguage portuguese("pt_BR.UTF-8");
    ResetModule();
    SetUp();
    WriteSettings(server->Port());
    // Another session holding the file's write lock while the call runs.
    sqlite3* locker = nullptr;
    if (what != "dates the server cannot place") {
      ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &locker));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    }
    std::string errors = Run("01032008", "31032008");
    sqlite3_close(locker);
    EXPECT_EQ(c.says, errors);
    EXPECT_FALSE(fs::exists(Filial() / "CREDITO_VND_20080305.txt"));
  }
}

}  // namespace
