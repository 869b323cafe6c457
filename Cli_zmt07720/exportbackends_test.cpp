// The export through the real screen against a real application server on
// each of its back ends, SQLite and PostgreSQL (a throwaway cluster): times
// finer than a millisecond at the edges of a day, stored values that a
// line cannot carry, and appserver --check listing every one of them. And
// the plan of an answer in frames, walked as its rows came.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/creditfile.h"
#include "Cli_zmt07720/expconssite.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include "appserver/generator.h"
#include "forms/automation.h"
#include "testing/files.h"
#include "testing/pg_cluster.h"
#include "testing/process.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace fs = std::filesystem;
using namespace zmt07720::testing;

namespace {

const char* const kConfirm = "confirmation|Confirma operação?|YN";
const char* const kDone = "information|Exportação realizada com sucesso.|O";
const char* const kNames =
    "INSERT INTO CLIENTE VALUES (1001, 'LOJA EXEMPLO');"
    "INSERT INTO FAMILISALD VALUES (3, 'VALE');";

class ExportBackends : public ScreenTest, public ::testing::WithParamInterface<std::string> {
 protected:
  static void TearDownTestSuite() {
    pg_.reset();
    ScreenTest::TearDownTestSuite();
  }
  void SetUp() override {
    ScreenTest::SetUp();
    const std::string name = "export" + std::to_string(++databases_);
    uri_ = testing_support::FreshDatabase(GetParam(), pg_, name, (root_ / (name + ".sqlite")).string());
    if (uri_.empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed";
    appserver::CreateSchema(uri_);
    // numeric without a scale holds the infinities too, as a database of
    // another shape may.
    if (GetParam() == "postgresql") appserver::ExecSql(uri_, "ALTER TABLE MOVEXTCONS ALTER VRMOVEXTCONS TYPE numeric");
    appserver::ExecSql(uri_, kNames);
    own_ = std::make_unique<testing_support::ServerProcess>(std::vector<std::string>{"--database", uri_});
    WriteSettings(own_->Port());
  }

  // Types the period as an operator does and presses Confirmar, answering
  // Yes to every question.
  std::vector<std::string> Export(const std::string& start, const std::string& end) {
    boxes_->Clear();
    for (int i = 0; i < 3; ++i) boxes_->Answer(forms::mrYes);
    IniProc();
    TfrmExpConsSite& f = *frmExpConsSite;
    EXPECT_TRUE(forms::TypeText(*f.depDataIni, start));
    EXPECT_TRUE(forms::TypeText(*f.depDataFin, end));
    forms::Click(*f.sbtConfirma);
    std::vector<std::string> shown;
    for (const auto& b : boxes_->Boxes()) shown.push_back(Describe(b));
    return shown;
  }
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> files;
    if (fs::exists(Filial()))
      for (auto& e : fs::directory_iterator(Filial())) files[e.path().filename()] = ReadFile(e.path());
    return files;
  }

  static std::unique_ptr<testing_support::PgCluster> pg_;
  static int databases_;
  std::string uri_;
  std::unique_ptr<testing_support::ServerProcess> own_;
};

std::unique_ptr<testing_support::PgCluster> ExportBackends::pg_;
int ExportBackends::databases_ = 0;

INSTANTIATE_TEST_SUITE_P(Backends, ExportBackends, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

std::string Line(const char* when, const char* amount) {
  return std::string("1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;") + when + ";1;" + amount + "\r\n";
}

// Each movement is written in the file of the day it was selected for, and
// field 8 names that day: day by day and as one period, the same files.
TEST_P(ExportBackends, TimesPastTheMillisecondStayInTheirDay) {
  appserver::ExecSql(uri_,
                     "INSERT INTO CONSUMIDOR VALUES (1001, 25, '000123', 'CONSUMIDOR EXEMPLO');"
                     "INSERT INTO MOVEXTCONS VALUES (1001, 25, 3, '2008-03-04 23:59:59.9994', '1', 1),"
                     " (1001, 25, 3, '2008-03-04 23:59:59.9996', '1', 2),"
                     " (1001, 25, 3, '2008-03-05 00:00:00.0004', '1', 3)");
  const std::map<std::string, std::string> want = {
      {"CREDITO_VND_20080304.txt", Line("04032008235959", "1,00") + Line("04032008235959", "2,00")},
      {"CREDITO_VND_20080305.txt", Line("05032008000000", "3,00")}};

  EXPECT_EQ(Export("04032008", "04032008"), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_EQ(Export("05032008", "05032008"), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_EQ(Folder(), want) << "day by day";

  fs::remove_all(Filial());
  ResetModule();
  ScreenTest::SetUp();
  WriteSettings(own_->Port());
  EXPECT_EQ(Export("04032008", "05032008"), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_EQ(Folder(), want) << "as one period";
}

// One movement of 5 March with one stored value in question. Each ends in
// the exact line of its day (the value read as itself), or in a failure the
// screen shows naming the row and the column, never the value, with the
// day's file left as it was.
TEST_P(ExportBackends, StoredValuesALineCannotCarry) {
  struct Stored {
    const char* sql;                // the value as SQL; nullptr: this back end cannot store it
    std::string line = {};          // the line written from field 5 on, or
    const char* failure = nullptr;  // what the error box says
  };
  const char* const kAmount = "VRMOVEXTCONS: a text that is not a number";
  const char* const kInfinite = "VRMOVEXTCONS: not a finite number";
  const char* const kNoDay = "1 movement has a DTMOVEXTCONS that cannot be placed in a day";
  const char* const kCp1252 = "NMCONSUMIDOR: ";
  const std::string kUsual = "CONSUMIDOR EXEMPLO;3;VALE;05032008100000;1;";
  struct {
    const char* what;
    const char* column;
    Stored sqlite, postgresql;
  } cases[] = {
      {"an amount as the text 12,50", "VRMOVEXTCONS", {"'12,50'", "", kAmount}, {nullptr}},
      {"an amount as the text 12.50", "VRMOVEXTCONS", {"'12.50'", kUsual + "12,50"}, {"'12.50'", kUsual + "12,50"}},
      {"an amount as the text abc", "VRMOVEXTCONS", {"'abc'", "", kAmount}, {nullptr}},
      {"an amount as the empty text", "VRMOVEXTCONS", {"''", "", kAmount}, {nullptr}},
      {"an amount that is NaN", "VRMOVEXTCONS", {nullptr}, {"'NaN'", "", kInfinite}},  // SQLite keeps NaN as null
      {"an amount of +infinity", "VRMOVEXTCONS", {"9e999", "", kInfinite}, {"'Infinity'", "", kInfinite}},
      {"an amount of -infinity", "VRMOVEXTCONS", {"-9e999", "", kInfinite}, {"'-Infinity'", "", kInfinite}},
      // PostgreSQL reads the other form as the timestamp it names.
      {"a date in another text form",
       "DTMOVEXTCONS",
       {"'2008-3-5 10:00:00'", "", kNoDay},
       {"'2008-3-5 10:00:00'", kUsual + "7,00"}},
      {"a date stored as a number (a Julian day)", "DTMOVEXTCONS", {"2454530.9166667", "", kNoDay}, {nullptr}},
      {"no date", "DTMOVEXTCONS", {"NULL", "", kNoDay}, {"NULL", "", kNoDay}},
      {"a date of the year 10000",
       "DTMOVEXTCONS",
       {"'10000-03-05 10:00:00'", "", kNoDay},
       {"'10000-03-05 10:00:00'", "", kNoDay}},
      {"a name holding U+2028",
       "NMCONSUMIDOR",
       {"'ANA\xE2\x80\xA8MARIA'", "", kCp1252},
       {"'ANA\xE2\x80\xA8MARIA'", "", kCp1252}},
      // CP1252 holds NUL: the name is written as it is stored. PostgreSQL text holds none.
      {"a name holding NUL",
       "NMCONSUMIDOR",
       {"'ANA' || char(0) || 'MARIA'", std::string("ANA\0MARIA", 9) + ";3;VALE;05032008100000;1;7,00"},
       {nullptr}},
      {"the empty name",
       "NMCONSUMIDOR",
       {"''", ";3;VALE;05032008100000;1;7,00"},
       {"''", ";3;VALE;05032008100000;1;7,00"}},
  };
  const std::string file = "CREDITO_VND_20080305.txt", former = "former content\r\n";
  for (const auto& c : cases) {
    const Stored& s = GetParam() == "sqlite" ? c.sqlite : c.postgresql;
    if (!s.sql) continue;  // the back end refuses to store such a value
    SCOPED_TRACE(c.what);
    std::string column = c.column;
    auto value = [&](const char* of, const char* otherwise) { return column == of ? std::string(s.sql) : otherwise; };
    appserver::ExecSql(uri_,
                       "DELETE FROM MOVEXTCONS; DELETE FROM CONSUMIDOR;"
                       "INSERT INTO CONSUMIDOR VALUES (1001, 25, '000123', " +
                           value("NMCONSUMIDOR", "'CONSUMIDOR EXEMPLO'") +
                           ");"
                           "INSERT INTO MOVEXTCONS VALUES (1001, 25, 3, " +
                           value("DTMOVEXTCONS", "'2008-03-05 10:00:00'") + ", '1', " + value("VRMOVEXTCONS", "7") +
                           ")");
    ResetModule();
    ScreenTest::SetUp();
    WriteSettings(own_->Port());
    WriteFile(Filial() / file, former);
    std::vector<std::string> shown = Export("05032008", "05032008");
    if (!s.line.empty()) {
      EXPECT_EQ(Folder(),
                (std::map<std::string, std::string>{{file, "1001;LOJA EXEMPLO;25;000123;" + s.line + "\r\n"}}));
      ASSERT_EQ(3u, shown.size());
      EXPECT_EQ(kDone, shown[2]);
      continue;
    }
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(forms::mtError, boxes_->Boxes()[1].type);
    const std::string& text = boxes_->Boxes()[1].text;
    EXPECT_NE(std::string::npos, text.find(s.failure)) << Utf8(text);
    if (s.failure != kNoDay) {
      EXPECT_NE(std::string::npos, text.find("CDCONSUMIDOR 25")) << Utf8(text);
    }
    std::string stored = s.sql;
    if (stored.size() > 2 && stored.front() == '\'') stored = stored.substr(1, stored.size() - 2);
    EXPECT_EQ(std::string::npos, text.find(stored)) << "the value in the failure: " << Utf8(text);
    EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{file, former}}));
  }
}

// One table of hostile movements, each alone on its day of March 2008 with
// one reason an export refuses it, and a clean one: appserver --check lists
// each by its rowid (ctid), its consumer and the column, never the value,
// and exits 1; once the movements no period selects are gone, the export of
// each listed day fails, and the clean day's works.
TEST_P(ExportBackends, CheckListsEveryMovementTheExportRefuses) {
  const bool sqlite = GetParam() == "sqlite";
  struct Case {
    const char* what;
    const char* sqlite;      // the movement's values, nullptr: SQLite cannot store it
    const char* postgresql;  // the same for PostgreSQL
    const char* listed;      // what its line says after the keys, nullptr: not listed
    const char* value;       // a part of the stored value that the listing must not show
    bool unplaced = false;   // no period selects it
  } cases[] = {
      {"a clean movement", "(1001, 25, 3, '2008-03-01 10:00:00', '1', 7)",
       "(1001, 25, 3, '2008-03-01 10:00:00', '1', 7)", nullptr, nullptr},
      {"an amount as the text 12,50", "(1001, 40, 3, '2008-03-02 10:00:00', '1', '12,50')", nullptr,
       "VRMOVEXTCONS: a text that is not a number", "12,50"},
      {"an amount as the text abc", "(1001, 41, 3, '2008-03-03 10:00:00', '1', 'abc')", nullptr,
       "VRMOVEXTCONS: a text that is not a number", "abc"},
      {"an amount as the empty text", "(1001, 42, 3, '2008-03-04 10:00:00', '1', '')", nullptr,
       "VRMOVEXTCONS: a text that is not a number", nullptr},
      {"an amount of +infinity", "(1001, 43, 3, '2008-03-05 10:00:00', '1', 9e999)",
       "(1001, 43, 3, '2008-03-05 10:00:00', '1', 'Infinity')", "VRMOVEXTCONS: not a finite number", nullptr},
      {"an amount that is NaN", nullptr, "(1001, 44, 3, '2008-03-06 10:00:00', '1', 'NaN')",
       "VRMOVEXTCONS: not a finite number", "NaN"},
      // PostgreSQL reads 24:00:00 as the next day's first instant.
      {"a time 24:00:00", "(1001, 45, 3, '2008-03-07 24:00:00', '1', 7)", nullptr, "DTMOVEXTCONS: not a date-time",
       "24:00"},
      {"a key that is no integer", "(1001, 46, 'x3', '2008-03-08 10:00:00', '1', 7)", nullptr,
       "CDFAMILISALD: not an integer", "x3"},
      {"its own text holding an emoji", "(1001, 47, 3, '2008-03-09 10:00:00', '\xF0\x9F\x98\x80', 7)",
       "(1001, 47, 3, '2008-03-09 10:00:00', '\xF0\x9F\x98\x80', 7)", "IDTPMOVEXT: ", "\xF0\x9F\x98\x80"},
      {"its client's name holding an emoji", "(1002, 48, 3, '2008-03-10 10:00:00', '1', 7)",
       "(1002, 48, 3, '2008-03-10 10:00:00', '1', 7)", "NMFANTCLIE: ", nullptr},
      {"its consumer's name holding an emoji", "(1001, 49, 3, '2008-03-11 10:00:00', '1', 7)",
       "(1001, 49, 3, '2008-03-11 10:00:00', '1', 7)", "NMCONSUMIDOR: ", nullptr},
      {"its consumer's identifier holding an emoji", "(1001, 50, 3, '2008-03-12 10:00:00', '1', 7)",
       "(1001, 50, 3, '2008-03-12 10:00:00', '1', 7)", "CDIDCONSUMID: ", nullptr},
      {"its family's name holding an emoji", "(1001, 51, 4, '2008-03-13 10:00:00', '1', 7)",
       "(1001, 51, 4, '2008-03-13 10:00:00', '1', 7)", "NMFAMILISALD: ", nullptr},
      {"its consumer's name holding ';'", "(1001, 52, 3, '2008-03-14 10:00:00', '1', 7)",
       "(1001, 52, 3, '2008-03-14 10:00:00', '1', 7)", "NMCONSUMIDOR: holds ';', CR or LF", "ANA;"},
      {"its own text holding LF", "(1001, 53, 3, '2008-03-15 10:00:00', 'A' || char(10) || 'B', 7)",
       "(1001, 53, 3, '2008-03-15 10:00:00', 'A' || chr(10) || 'B', 7)", "IDTPMOVEXT: holds ';', CR or LF", nullptr},
      {"no date", "(1001, 54, 3, NULL, '1', 7)", "(1001, 54, 3, NULL, '1', 7)", "DTMOVEXTCONS is null", nullptr, true},
      {"a date in another text form", "(1001, 55, 3, '2008-3-16 10:00:00', '1', 7)", nullptr,
       "DTMOVEXTCONS is a text that is not", "2008-3-16", true},
      {"a date of +infinity", nullptr, "(1001, 56, 3, 'infinity', '1', 7)", "DTMOVEXTCONS is infinite", nullptr, true},
  };
  std::string movements;
  for (const Case& c : cases) {
    if (const char* values = sqlite ? c.sqlite : c.postgresql)
      movements += (movements.empty() ? "" : ", ") + std::string(values);
  }
  appserver::ExecSql(uri_,
                     "INSERT INTO CLIENTE VALUES (1002, 'LOJA \xF0\x9F\x98\x80');"
                     "INSERT INTO FAMILISALD VALUES (4, 'VALE \xF0\x9F\x98\x80');"
                     "INSERT INTO CONSUMIDOR VALUES (1001, 25, '000123', 'CONSUMIDOR EXEMPLO'),"
                     " (1001, 49, '49', 'ANA \xF0\x9F\x98\x80'), (1001, 50, '\xF0\x9F\x98\x80', 'ANA'),"
                     " (1001, 52, '52', 'ANA;MARIA');"
                     "INSERT INTO MOVEXTCONS VALUES " +
                         movements);

  const std::string log = (root_ / ("check-" + GetParam() + ".log")).string();
  EXPECT_EQ(1, testing_support::RunProgram({testing_support::AppServerPath(), "--check", uri_}, log,
                                           std::chrono::seconds(60)));
  std::string listing = ReadFile(log);
  for (size_t at; (at = listing.find(uri_)) != std::string::npos;) listing.erase(at, uri_.size());
  std::vector<std::string> lines;  // the movements' lines, in order
  for (size_t at = 0, end; at < listing.size(); at = end + 1) {
    end = std::min(listing.find('\n', at), listing.size());
    std::string line = listing.substr(at, end - at);
    if (line.rfind(sqlite ? "rowid " : "ctid ", 0) == 0) lines.push_back(line);
  }
  size_t row = 0, listed = 0;
  for (const Case& c : cases) {
    if (!(sqlite ? c.sqlite : c.postgresql)) continue;
    ++row;
    SCOPED_TRACE(c.what);
    const std::string values = sqlite ? c.sqlite : c.postgresql;
    const std::string consumer = values.substr(7, values.find(',', 7) - 7);  // "(1001, 40, ..."
    if (!c.listed) {
      EXPECT_EQ(std::string::npos, listing.find(", CDCONSUMIDOR 25,")) << listing;
      continue;
    }
    ASSERT_LT(listed, lines.size()) << listing;
    const std::string& line = lines[listed++];
    const std::string name = sqlite ? "rowid " + std::to_string(row) + " (" : "ctid (0," + std::to_string(row) + ") (";
    EXPECT_EQ(0u, line.find(name)) << line;
    EXPECT_NE(std::string::npos, line.find("CDCONSUMIDOR " + consumer + ",")) << line;
    EXPECT_NE(std::string::npos, line.find("): " + std::string(c.listed))) << line;
    if (c.value) {
      EXPECT_EQ(std::string::npos, listing.find(c.value)) << "a value in the listing: " << line;
    }
  }
  EXPECT_EQ(listed, lines.size()) << listing;

  // The movements no period selects refuse every period.
  std::vector<std::string> shown = Export("01032008", "01032008");
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ(forms::mtError, boxes_->Boxes()[1].type);
  appserver::ExecSql(uri_, "DELETE FROM MOVEXTCONS WHERE CDCONSUMIDOR >= 54");
  // Each listed movement's day fails; the clean one's is written.
  for (const Case& c : cases) {
    const char* values = sqlite ? c.sqlite : c.postgresql;
    if (!values || c.unplaced) continue;
    SCOPED_TRACE(c.what);
    const std::string day = std::string(values).substr(std::string(values).find("'2008-03-") + 9, 2) + "032008";
    ResetModule();
    ScreenTest::SetUp();
    WriteSettings(own_->Port());
    shown = Export(day, day);
    if (!c.listed) {
      EXPECT_EQ(shown, (std::vector<std::string>{kConfirm, kDone}));
      continue;
    }
    ASSERT_EQ(2u, shown.size()) << shown.back();
    EXPECT_EQ(forms::mtError, boxes_->Boxes()[1].type);
  }
}

// A month in many frames, its rows walked as they came: the plan is that of
// one walk over the whole answer, clean or with rows whose text holds a
// separator on two days (the earlier one is found).
TEST(PlanAsFramesCome, IsTheWalkOfTheWholeAnswer) {
  testing_support::TempDir dir;
  const std::string uri = "sqlite:" + (fs::path(dir.path()) / "month.sqlite").string();
  appserver::Generate(uri, appserver::GenerateOptions{40000, 2008, 3});
  testing_support::ServerProcess server({"--database", uri, "--threads", "4"});
  net::TSocketConnection link;
  link.SetFramedAnswers(true);
  testing_support::Connect(link, server.Port());
  ASSERT_TRUE(link.TakesFrames());
  const struct {
    const char* what;
    const char* sql;
  } cases[] = {{"clean", nullptr},
               {"separators",
                "INSERT INTO CLIENTE VALUES (777, 'X'); INSERT INTO CONSUMIDOR VALUES (777, 1, 'A', 'B;C');"
                "INSERT INTO MOVEXTCONS VALUES (777, 1, 1, '2008-03-20 12:00:00', 'C', 1.0),"
                " (777, 1, 1, '2008-03-10 09:00:00', 'C', 2.0)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sql) appserver::ExecSql(uri, c.sql);
    zmt07720::ExportPlanner planner;
    std::atomic<int> stretches{0};
    link.SetRowWork([&, work = planner.Work()](db::TClientDataSet& rows, size_t begin, size_t end) {
      ++stretches;
      work(rows, begin, end);
    });
    db::Variant answer = testing_support::GetCredCons(link, rtl::EncodeDate(2008, 3, 1), rtl::EncodeDate(2008, 3, 31));
    link.SetRowWork({});
    ASSERT_EQ("", answer.AsArray().at(0).AsString());
    db::TClientDataSet cds;
    cds.SetData(answer.AsArray().at(1));
    EXPECT_GT(stretches.load(), 1);  // walked in stretches, not at the end

    const zmt07720::ExportPlan walked = planner.Plan(cds);
    EXPECT_EQ(cds.RecNo(), 0u);
    const zmt07720::ExportPlan whole = zmt07720::PlanExport(cds);
    ASSERT_EQ(walked.row_with_separator.has_value(), c.sql != nullptr);
    ASSERT_EQ(whole.row_with_separator.has_value(), c.sql != nullptr);
    if (c.sql) {
      EXPECT_EQ(walked.row_with_separator->client, "777");
      EXPECT_EQ(walked.row_with_separator->when, whole.row_with_separator->when);
      EXPECT_EQ(walked.row_with_separator->when, rtl::EncodeDate(2008, 3, 10) + rtl::EncodeTime(9, 0, 0, 0));
      EXPECT_TRUE(walked.days.empty());
      continue;
    }
    ASSERT_EQ(walked.days.size(), 31u);
    ASSERT_EQ(walked.days.size(), whole.days.size());
    for (size_t d = 0; d < whole.days.size(); ++d) {
      EXPECT_EQ(walked.days[d].day_key, whole.days[d].day_key);
      EXPECT_EQ(walked.days[d].rows, whole.days[d].rows) << whole.days[d].day_key;
    }
  }
}

}  // namespace
