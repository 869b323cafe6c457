// hostcli as a process: the built program against a real appserver on
// loopback over a generated SQLite month, with its own settings file and C:
// drive, under the Brazilian locale.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"
#include "testing/server_process.h"

namespace fs = std::filesystem;
using testing_support::AppServerPath;
using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempDir;

namespace {

// One finished run of hostcli. RunProgram sends the child's output to a log file, and Run reads
// that file back into `err` once the run is over.
struct Outcome {
  int status;
  std::string err;  // what it printed (standard error and output)
};

// The days of March 2008 with movements, and how many each has.
std::map<std::string, int> MovementsPerDay(const std::string& db_path) {
  // Keyed by yyyymmdd, the form the daily files carry in their names, so a test can build a file
  // name from a key directly.
  std::map<std::string, int> days;
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + db_path);
  sqlite3_stmt* st = nullptr;
  // The dates are stored as text with the year first, so comparing them as strings orders them as
  // dates. The upper bound is exclusive: a movement late on 2008-03-31 still counts, whatever time
  // follows the day. The substr drops that time, so grouping is per day.
  sqlite3_prepare_v2(db,
                     "SELECT substr(DTMOVEXTCONS, 1, 10), count(*) FROM MOVEXTCONS "
                     "WHERE DTMOVEXTCONS >= '2008-03-01' AND DTMOVEXTCONS < '2008-04-01' GROUP BY 1",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string ymd = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));  // YYYY-MM-DD
    // "2008-03-05" gives "2008", "03" and "05", joined as "20080305".
    days[ymd.substr(0, 4) + ymd.substr(5, 2) + ymd.substr(8, 2)] = sqlite3_column_int(st, 1);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return days;
}

// Fixture that runs the built hostcli against one appserver shared by the suite. The server and
// its database are made once; each test starts with an empty C: drive and a fresh desk.ini.
// Command puts the environment in this process, from which the child inherits it, Run executes it
// and collects the log, and Files reads what was exported. Tests change a run through the settings
// file, `messages_` and `as_`.
class HostCliTest : public ::testing::Test {
 protected:
  // Runs once per suite. OperatorTest inherits it, so that suite gets a new folder, database and
  // server in the same statics after HostCliTest has released its own.
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>("hostcli-test");
    db_ = *root_ / "credito.sqlite";
    int rc = testing_support::RunProgram(
        {AppServerPath(), "--generate", "sqlite:" + db_, "--rows", "300", "--month", "2008-03"},
        *root_ / "generate.log");
    ASSERT_EQ(0, rc) << ReadFile(*root_ / "generate.log");
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", "sqlite:" + db_});
  }
  static void TearDownTestSuite() {
    // The server goes first: its database lies in the folder `root_` holds.
    server_.reset();
    root_.reset();
  }

  void SetUp() override {
    drive_ = *root_ / "drive_c";
    // Daily files left by an earlier test would bring up the replace question and be counted as
    // this test's output.
    fs::remove_all(drive_);
    WriteSettings(server_->Port());
  }

  // Rewrites desk.ini whole. `more` follows the port without a section header of its own, so its
  // lines, such as "Frames=true\n", belong to [Server].
  void WriteSettings(int port, const std::string& more = "") {
    std::ofstream(*root_ / "desk.ini") << "[Server]\nHost=127.0.0.1\nPort=" << port << "\n" << more;
  }

  // The command line of hostcli with `args`, its environment as an
  // operator's cron job sets it.
  std::vector<std::string> Command(const std::vector<std::string>& args) {
    // Brazilian regional settings; the texts' language as messages_ says.
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    // LC_ALL overrides LANG and every LC_ category, so it has to go before LC_MESSAGES can have an
    // effect. LANG keeps the regional settings Brazilian while the language of the texts changes.
    // The next call sets LC_ALL again first, so nothing carries over to a test that leaves
    // `messages_` empty.
    if (!messages_.empty()) {
      unsetenv("LC_ALL");
      setenv("LANG", "pt_BR.UTF-8", 1);
      setenv("LC_MESSAGES", messages_.c_str(), 1);
    }
    // Each call points hostcli back at the shared desk.ini. A test wanting another settings file
    // must set DESK_SETTINGS after Command and before the child starts.
    setenv("DESK_SETTINGS", (*root_ / "desk.ini").c_str(), 1);
    setenv("DESK_DRIVE_C", drive_.c_str(), 1);
    setenv("DESK_MODULES_DIR", DESK_MODULE_DIR, 1);
    // With `as_` filled, argv[0] is the program that changes the user, and hostcli with its
    // arguments follows as the command it runs.
    std::vector<std::string> argv = as_;
    argv.push_back(DESK_HOSTCLI);
    argv.insert(argv.end(), args.begin(), args.end());
    // A log from an earlier run could satisfy a check, or a wait for a certain line, before the
    // new run has printed anything.
    fs::remove(Log());
    return argv;
  }
  std::string Log() const { return *root_ / "hostcli.log"; }

  Outcome Run(const std::vector<std::string>& args) {
    int status = testing_support::RunProgram(Command(args), Log(), std::chrono::seconds(60));
    return {status, ReadFile(Log())};
  }

  // Where C:\Credito\Filial lies on the test's drive. The tests never type into medDiretorio, so
  // this is the folder the screen proposes by itself.
  fs::path Filial() const { return fs::path(drive_) / "Credito" / "Filial"; }

  // File name to whole contents. A folder that does not exist gives an empty map, so a check that
  // nothing was written holds whether or not the run made the folder. Temporary files show up here
  // too, which the tests of whole folders rely on.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    if (fs::exists(Filial()))
      for (const auto& e : fs::directory_iterator(Filial())) out[e.path().filename()] = ReadFile(e.path());
    return out;
  }

  // The arguments that export March 2008, without an answer to the questions. Callers add --yes or
  // --answer through With; left out, the questions go to the terminal, or are answered No where
  // there is none.
  static std::vector<std::string> Period() {
    return {"--module", "PKG_ZMT07720",          "--set",   "depDataIni=01/03/2008",
            "--set",    "depDataFin=31/03/2008", "--press", "sbtConfirma"};
  }
  static std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<const char*> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static std::unique_ptr<TempDir> root_;
  static std::unique_ptr<ServerProcess> server_;
  static std::string db_;
  std::string drive_;
  std::vector<std::string> as_;  // what hostcli runs under ("" : the test's own user)
  std::string messages_;         // the locale of the texts; empty: that of the regional settings
};

std::unique_ptr<TempDir> HostCliTest::root_;
std::unique_ptr<ServerProcess> HostCliTest::server_;
std::string HostCliTest::db_;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The first run checks the files against the database itself, day by day and line by line. The
// second runs over those files and declines the replace, which must leave them alone.
TEST_F(HostCliTest, ExportsAMonthAndKeepsItsFilesWhenTheReplaceIsDeclined) {
  Outcome first = Run(With(Period(), {"--yes"}));
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_TRUE(Contains(first.err, "confirmação: Confirma operação? -> sim (--yes)\n")) << first.err;
  EXPECT_TRUE(Contains(first.err, "informação: Exportação realizada com sucesso.\n")) << first.err;

  // One file per day with movements, each of ten-field CR LF lines of its own day.
  std::map<std::string, int> days = MovementsPerDay(db_);
  ASSERT_GT(days.size(), 20u);
  std::map<std::string, std::string> files = Files();
  // With equal counts and each day's name found below, the folder holds exactly the expected files
  // and no others.
  ASSERT_EQ(days.size(), files.size());
  for (const auto& [day, count] : days) {
    SCOPED_TRACE(day);
    auto it = files.find("CREDITO_VND_" + day + ".txt");
    ASSERT_NE(files.end(), it);
    const std::string& bytes = it->second;
    ASSERT_GE(bytes.size(), 2u);
    // The last line must be terminated as well, so the loop below finds a CR LF for each line and
    // ends exactly at the size of the file.
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
    int lines = 0;
    // "20080305" becomes "05032008", the order the date has inside a line.
    std::string ddmmyyyy = day.substr(6, 2) + day.substr(4, 2) + day.substr(0, 4);
    for (size_t start = 0; start < bytes.size(); ++lines) {
      size_t end = bytes.find("\r\n", start);
      ASSERT_NE(std::string::npos, end);
      std::string line = bytes.substr(start, end - start);
      EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << "a lone CR or LF";
      // Starts with one empty field and adds one at each semicolon, so ten fields mean nine
      // semicolons and empty fields are counted.
      std::vector<std::string> fields(1);
      for (char c : line) {
        if (c == ';')
          fields.emplace_back();
        else
          fields.back() += c;
      }
      ASSERT_EQ(10u, fields.size()) << line;
      // The eighth field begins with the movement's date; its first eight characters must be the
      // day in the file's name.
      EXPECT_EQ(ddmmyyyy, fields[7].substr(0, 8)) << line;
      start = end + 2;
    }
    EXPECT_EQ(count, lines);
  }

  // Again over the files there: Yes to the run, No to the replace.
  auto mtimes = [&] {
    std::map<std::string, fs::file_time_type> m;
    for (const auto& e : fs::directory_iterator(Filial())) m[e.path().filename()] = e.last_write_time();
    return m;
  };
  auto before = mtimes();
  // The answers are used in the order given: yes to the run, no to the replace. A declined
  // question is not an error box, so the exit status stays 0.
  Outcome again = Run(With(Period(), {"--answer", "yes", "--answer", "no"}));
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_TRUE(Contains(again.err, "confirmação: Confirma operação? -> sim (--answer)\n")) << again.err;
  // The box lists the names on separate lines, and the console indents each line after the first
  // by two spaces, hence the two blanks before the quote.
  EXPECT_TRUE(Contains(again.err, "confirmação: Esta pasta já contém os arquivos \n  \"CREDITO_VND_"))
      << "each name on a line of its own: " << again.err;
  EXPECT_TRUE(Contains(again.err, ". Deseja substituí-los? -> não (--answer)\n")) << again.err;
  EXPECT_FALSE(Contains(again.err, "sucesso")) << again.err;
  EXPECT_EQ(files, Files());
  // Comparing contents is not enough: the same data exported again would give the same bytes.
  // Unchanged modification times show that the files were not written.
  EXPECT_EQ(before, mtimes());
}

// Two hostcli processes with different data write into one folder at the same time. Each is first
// run alone to learn its result; after every concurrent trial the folder must equal one of the two
// results entirely, never a mixture of days.
TEST_F(HostCliTest, TwoExportsIntoOneFolderAtOnceLeaveItWholeFromOne) {
  // Two servers of different months' data, so each run's files are its own,
  // and months large enough that the two runs write at the same time.
  std::unique_ptr<ServerProcess> servers[2];
  std::string settings[2];
  for (int i = 0; i < 2; ++i) {
    const std::string db = *root_ / ("both" + std::to_string(i) + ".sqlite");
    ASSERT_EQ(0, testing_support::RunProgram(
                     {AppServerPath(), "--generate", "sqlite:" + db, "--rows", "200000", "--month", "2008-03"},
                     *root_ / "generate-both.log"));
    if (i == 1) {
      // The same month with other amounts: every day's file differs.
      sqlite3* h = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &h));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(h, "UPDATE MOVEXTCONS SET VRMOVEXTCONS = VRMOVEXTCONS + 1", 0, 0, 0));
      sqlite3_close(h);
    }
    servers[i] = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", "sqlite:" + db});
    settings[i] = *root_ / ("both" + std::to_string(i) + ".ini");
    std::ofstream(settings[i]) << "[Server]\nHost=127.0.0.1\nPort=" << servers[i]->Port() << "\n";
  }

  // What each run alone leaves.
  std::map<std::string, std::string> alone[2];
  for (int i = 0; i < 2; ++i) {
    setenv("DESK_SETTINGS", settings[i].c_str(), 1);
    std::vector<std::string> argv = Command(With(Period(), {"--yes"}));
    // Command has just set DESK_SETTINGS to the shared desk.ini, so this run's own file is put in
    // afterwards, before the child is started.
    setenv("DESK_SETTINGS", settings[i].c_str(), 1);
    fs::remove_all(drive_);
    ASSERT_EQ(0, testing_support::RunProgram(argv, Log(), std::chrono::seconds(60))) << ReadFile(Log());
    alone[i] = Files();
    // With 200000 movements each day of March has some, so a complete export is 31 files.
    ASSERT_EQ(31u, alone[i].size());
  }
  // A day with equal bytes in both results could not show which run wrote it, and a mixture might
  // pass unnoticed.
  for (const auto& [name, bytes] : alone[0]) ASSERT_FALSE(bytes == alone[1][name]) << name;

  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(drive_);
    pid_t pid[2];
    std::string log[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> argv = Command(With(Period(), {"--yes"}));
      // Swaps the starting order from trial to trial: in trial 0 the first process uses settings
      // 0, in trial 1 settings 1.
      setenv("DESK_SETTINGS", settings[(i + trial) % 2].c_str(), 1);
      // The processes run together, so each needs a log of its own; Command clears the shared one
      // only.
      log[i] = *root_ / ("both" + std::to_string(i) + ".log");
      fs::remove(log[i]);
      pid[i] = testing_support::Spawn(argv, log[i]);
    }
    // Both may succeed, one after the other, with the later one replacing the whole set. One may
    // also give up waiting and exit with 1. At least one has to get through.
    int ok = 0;
    for (int i = 0; i < 2; ++i) {
      const int status = testing_support::WaitChild(pid[i], std::chrono::seconds(60));
      const std::string out = ReadFile(log[i]);
      if (status == 0) {
        ++ok;
      } else {
        // The one that waited in vain says so and has written nothing.
        EXPECT_EQ(1, status) << out;
        EXPECT_TRUE(Contains(out, "outra exportação está gravando nesta pasta")) << out;
      }
    }
    EXPECT_GE(ok, 1);
    const std::map<std::string, std::string> now = Files();
    // Whole maps are compared, so a missing day or a leftover temporary file fails here just as a
    // mixture does.
    EXPECT_TRUE(now == alone[0] || now == alone[1]) << "the folder holds days of both runs";
  }
}

// The settings name the CA and the workstation's certificate (relative to
// the settings file); a workstation without them reads nothing.
TEST_F(HostCliTest, ExportsOverTlsWithTheWorkstationCertificateOfItsSettings) {
  const std::string pki = *root_ / "pki";
  // Both certificates are issued from the same --ca folder, the server's and then the
  // workstation's. They end up in pki as 127.0.0.1.crt and caixa01.crt with their keys, the names
  // used in the server's arguments and in desk.ini.
  for (std::vector<std::string> args : {std::vector<std::string>{"--issue-server", "127.0.0.1"},
                                        std::vector<std::string>{"--issue-workstation", "caixa01"}}) {
    args.insert(args.begin(), AppServerPath());
    args.insert(args.end(), {"--ca", pki + "/ca", "--out", pki});
    ASSERT_EQ(0, testing_support::RunProgram(args, *root_ / "issue.log")) << ReadFile(*root_ / "issue.log");
  }
  ServerProcess tls({"--database", "sqlite:" + db_, "--tls-cert", pki + "/127.0.0.1.crt", "--tls-key",
                     pki + "/127.0.0.1.key", "--tls-client-ca", pki + "/ca/ca.crt", "--tls-crl", pki + "/ca/ca.crl"});
  const std::string server =
      "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(tls.Port()) + "\nCaFile=pki/ca/ca.crt\n";
  std::ofstream(*root_ / "desk.ini") << server << "CertFile=pki/caixa01.crt\nKeyFile=pki/caixa01.key\n";
  Outcome out = Run(With(Period(), {"--yes"}));
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ(MovementsPerDay(db_).size(), Files().size());
  // The server logs the name from the workstation's certificate beside the request, which shows
  // that the certificate was presented and read.
  EXPECT_TRUE(testing_support::LogShows(tls, "(caixa01) getCredCons 2008-03-01..2008-03-31")) << tls.Log();

  fs::remove_all(drive_);
  // The CA remains, so the workstation can still verify the server; what is missing is its own
  // certificate and key. The run must end in an error naming the server, with no file written.
  std::ofstream(*root_ / "desk.ini") << server;
  out = Run(With(Period(), {"--yes"}));
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_TRUE(Contains(out.err, "127.0.0.1:" + std::to_string(tls.Port()))) << out.err;
  EXPECT_TRUE(Files().empty());
}

TEST_F(HostCliTest, AnAnswerInFramesWritesTheSameFilesAsOneInOneMessage) {
  std::map<std::string, std::map<std::string, std::string>> files;
  for (const char* frames : {"true", "false"}) {
    SCOPED_TRACE(frames);
    fs::remove_all(drive_);
    WriteSettings(server_->Port(), std::string("Frames=") + frames + "\n");
    // The server is shared and its log keeps growing. Searching from this point on sees this run's
    // lines only, and so proves that the answer really came in frames for "true" and did not for
    // "false".
    const size_t seen = server_->Log().size();
    Outcome run = Run(With(Period(), {"--yes"}));
    ASSERT_EQ(0, run.status) << run.err;
    files[frames] = Files();
    // The server says how the answer went.
    EXPECT_EQ(frames == std::string("true"), Contains(server_->Log().substr(seen), " frames of ")) << server_->Log();
  }
  // Two empty exports would also compare equal.
  ASSERT_GT(files["true"].size(), 20u);
  EXPECT_EQ(files["false"], files["true"]);
}

TEST_F(HostCliTest, FailuresAndBadArgumentsSayWhatIsWrong) {
  // One row per failure. Status 1 stands for runs stopped by an error box or by a field that did
  // not take its text, status 2 for arguments that name something unknown. The row with --quiet
  // and no answer ends with 0: the question is answered No, which is no failure, but is still
  // printed.
  struct {
    const char* what;
    std::vector<std::string> args;
    // Makes desk.ini name a port found free, where nothing listens, so the connection is refused.
    bool server_down;
    int status;
    // Each text must occur somewhere in the output; their order is not checked.
    std::vector<std::string> says;
  } cases[] = {
      {"a start date that does not exist, caught when the field is left",
       {"--module", "PKG_ZMT07720", "--set", "depDataIni=31/02/2008", "--set", "depDataFin=31/03/2008", "--press",
        "sbtConfirma", "--yes"},
       false,
       1,
       {"erro: '31/02/2008' Não e uma data invalida.\n", "parou em depDataFin", "sbtConfirma não foi pressionado"}},
      {"an end date that does not exist, caught by the run",
       {"--module", "PKG_ZMT07720", "--set", "depDataIni=01/03/2008", "--set", "depDataFin=31/02/2008", "--press",
        "sbtConfirma", "--yes"},
       false,
       1,
       {"erro: '31/02/2008' Não e uma data invalida.\n"}},
      {"a year of five digits: the field holds four, and nothing runs on the date it would read",
       {"--module", "PKG_ZMT07720", "--set", "depDataIni=01/01/10000", "--set", "depDataFin=31/03/2008", "--press",
        "sbtConfirma", "--yes"},
       false,
       1,
       {"hostcli: depDataIni não comporta '01/01/10000' (ficou '01/01/1000'): sbtConfirma não foi pressionado\n"}},
      {"the end date left blank",
       {"--module", "PKG_ZMT07720", "--set", "depDataIni=01/03/2008", "--press", "sbtConfirma", "--yes"},
       false,
       1,
       {"erro: Data final deve ser informada.\n"}},
      {"no server running",
       With(Period(), {"--yes"}),
       true,
       1,
       {"erro: Não foi possível conectar a 127.0.0.1:", "Conexão recusada"}},
      {"no terminal to ask and no --yes: No, said even when quiet",
       With(Period(), {"--quiet"}),
       false,
       0,
       {"confirmação: Confirma operação? -> não (nenhum terminal para perguntar"}},
      {"an unknown control",
       {"--module", "PKG_ZMT07720", "--set", "depDataX=01/03/2008", "--press", "sbtConfirma"},
       false,
       2,
       {"nenhum controle 'depDataX' em TfrmExpConsSite; controles: depDataIni, depDataFin, medDiretorio\n"}},
      {"a property that cannot be set",
       {"--module", "PKG_ZMT07720", "--set", "depDataIni.Color=x", "--press", "sbtConfirma"},
       false,
       2,
       {"nenhuma propriedade 'Color' a definir em depDataIni (TDateEditPlus); propriedades: Text\n"}},
      {"a field pressed as a button",
       {"--module", "PKG_ZMT07720", "--press", "depDataIni"},
       false,
       2,
       {"o controle 'depDataIni' (TDateEditPlus) não é um botão; botões: sbtConfirma"}},
      {"an unknown module",
       {"--module", "PKG_NOPE", "--press", "sbtConfirma"},
       false,
       2,
       {"nenhum módulo 'PKG_NOPE' em ", "; módulos: PKG_ZMT07720"}},
      {"an unknown argument",
       {"--module", "PKG_ZMT07720", "--press", "sbtConfirma", "--answer", "maybe"},
       false,
       2,
       {"--answer takes yes or no, got 'maybe'", "usage: hostcli"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_);
    WriteSettings(c.server_down ? testing_support::FreePort() : server_->Port());
    Outcome out = Run(c.args);
    EXPECT_EQ(c.status, out.status) << out.err;
    for (const std::string& s : c.says) EXPECT_TRUE(Contains(out.err, s)) << "wanted: " << s << "\ngot:\n" << out.err;
    EXPECT_TRUE(Files().empty()) << "no file written";
    // When the arguments are refused or a field stops the run, the button's handler must not have
    // started. Its first question is the sign that it had.
    if (c.status == 2 || Contains(out.err, "não foi pressionado")) {
      EXPECT_FALSE(Contains(out.err, "Confirma operação?")) << "nothing pressed";
    }
  }
}

TEST_F(HostCliTest, AServerThatNeverAnswersEndsAtTheDeadlineAndADownServerIsPassedOver) {
  testing_support::SilentListener silent;
  // A stopped process still has its listening socket, and the system completes connections to it,
  // so the client connects and then waits for an answer that does not come. It is continued at the
  // end of the test, before its destructor runs.
  ServerProcess stopped(std::vector<std::string>{"--database", "sqlite:" + db_});
  ::kill(stopped.Pid(), SIGSTOP);
  const std::string ini = *root_ / "desk.ini";
  const std::string closed = std::to_string(testing_support::FreePort());
  auto port = [](int p) { return "Host=127.0.0.1\nPort=" + std::to_string(p) + "\n"; };
  struct {
    const char* what;
    // Lines for the [Server] section: either Host and Port, or a Servers list.
    std::string server;
    int status;
    std::string says;
  } cases[] = {
      {"a listener that never answers", port(silent.Port()), 1,
       "erro: Não foi possível conectar a 127.0.0.1:" + std::to_string(silent.Port()) +
           ": sem resposta em 1 s (arquivo de configuração " + ini + ")\n"},
      {"a stopped server", port(stopped.Port()), 1,
       "erro: Não foi possível conectar a 127.0.0.1:" + std::to_string(stopped.Port()) + ": sem resposta em 1 s"},
      {"two servers, one of them down, whichever is tried first",
       "Servers=127.0.0.1:" + closed + ", 127.0.0.1:" + std::to_string(server_->Port()) + "\n", 0,
       "informação: Exportação realizada com sucesso.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_);
    // Both limits are one second, which the expected "sem resposta em 1 s" repeats. Changing them
    // means changing those texts.
    std::ofstream(ini) << "[Server]\n" << c.server << "ConnectTimeout=1\nAnswerTimeout=1\n";
    Outcome out = Run(With(Period(), {"--yes"}));
    EXPECT_EQ(c.status, out.status) << out.err;
    EXPECT_TRUE(Contains(out.err, c.says)) << "wanted: " << c.says << "\ngot:\n" << out.err;
    // Files must be there exactly when the run succeeded.
    EXPECT_EQ(c.status == 0, !Files().empty());
  }
  ::kill(stopped.Pid(), SIGCONT);
}

// On a terminal the question is asked and read from it, and the progress
// shows as a spinner line with its caption.
// The platform's texts as a scheduled export prints them: Portuguese under a
// Brazilian locale, English under C, the operating system's part included.
TEST_F(HostCliTest, PlatformTextsInTheLanguageOfTheLocale) {
  const std::string ini = *root_ / "desk.ini";
  struct {
    const char* what;
    // The value for LC_MESSAGES. LANG stays Brazilian in all rows, so dates are typed day first
    // even where the texts are English. The word "erro" comes from the console, not from the
    // platform, and does not change with the language.
    const char* messages;
    std::string says;
  } cases[] = {
      {"conversion", "pt_BR.UTF-8", "erro: '31/02/2008' não é uma data válida\n"},
      {"conversion", "C", "erro: '31/02/2008' is not a valid date\n"},
      {"file", "pt_BR.UTF-8",
       "erro: Não foi possível abrir 'C:\\Credito\\Filial\\CREDITO_VND_20080305.txt': É um diretório\n"},
      {"file", "C", "erro: Cannot open 'C:\\Credito\\Filial\\CREDITO_VND_20080305.txt': Is a directory\n"},
      {"connection", "pt_BR.UTF-8", ": Conexão recusada (arquivo de configuração " + ini + ")\n"},
      {"connection", "C", ": Connection refused (settings file " + ini + ")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " under " + c.messages);
    messages_ = c.messages;
    fs::remove_all(drive_);
    // A std::string so that the comparisons below compare text and not pointers.
    std::string what = c.what;
    std::vector<std::string> args{"--module", "PKG_ZMT07720"};
    if (what == "conversion") {
      // The end date first: the focus stays in the start date, so the end
      // date is read as a date only by the period test.
      args = With(args, {"--set", "depDataFin=31/02/2008", "--set", "depDataIni=01/03/2008"});
    } else {
      // A period of one day, so the export has the single file CREDITO_VND_20080305.txt, the name
      // the "file" rows block.
      args = With(args, {"--set", "depDataIni=05/03/2008", "--set", "depDataFin=05/03/2008"});
    }
    // A folder under the daily file's name makes opening that file fail with the system's own "Is
    // a directory", whose translation is part of the expected text.
    if (what == "file") fs::create_directories(Filial() / "CREDITO_VND_20080305.txt");
    WriteSettings(what == "connection" ? testing_support::FreePort() : server_->Port());
    Outcome out = Run(With(args, {"--press", "sbtConfirma", "--yes"}));
    EXPECT_EQ(1, out.status) << out.err;
    EXPECT_TRUE(Contains(out.err, c.says)) << "wanted: " << c.says << "\ngot:\n" << out.err;
  }
}

// Runs hostcli on a pseudo-terminal and plays the operator: it waits for the question, types a
// reply, and collects the output until the child is gone. An empty line must count as No, the
// capital letter in "[s/N]".
TEST_F(HostCliTest, OnATerminalTheQuestionIsAskedThere) {
  struct {
    const char* reply;
    bool exported;
  } cases[] = {{"s\n", true}, {"\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fs::remove_all(drive_);
    // Set before the fork, since the child takes over this environment and execv passes it on.
    // Command is not used because the child is started here by hand.
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    setenv("DESK_SETTINGS", (*root_ / "desk.ini").c_str(), 1);
    setenv("DESK_DRIVE_C", drive_.c_str(), 1);
    setenv("DESK_MODULES_DIR", DESK_MODULE_DIR, 1);
    int master = -1;
    // The child gets the terminal as standard input, output and error. hostcli tests both input
    // and error for a terminal before it asks anything, and a log file would fail that test.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> args = Period();
      std::vector<char*> argv{const_cast<char*>(DESK_HOSTCLI)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit leaves the forked copy of the test program at once,
      // without running its exit handlers or any further tests.
      _exit(127);
    }
    std::string seen;
    bool replied = false;
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child is gone (EIO on the master)
      seen.append(buf, static_cast<size_t>(n));
      // The question may arrive split over several reads, so the search covers everything seen so
      // far. That text keeps containing the question, hence the flag, which stops a second reply.
      if (!replied && Contains(seen, "[s/N] ")) {
        ASSERT_EQ(static_cast<ssize_t>(strlen(c.reply)), write(master, c.reply, strlen(c.reply)));
        replied = true;
      }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(replied) << seen;
    // Declining is a normal end too, so both replies give 0.
    EXPECT_EQ(0, WEXITSTATUS(status)) << seen;
    EXPECT_TRUE(Contains(seen, "confirmação: Confirma operação? [s/N] ")) << seen;
    // The spinner's caption is printed only once the export is under way, so it must be absent
    // after a No.
    EXPECT_EQ(c.exported, Contains(seen, "Exportando dados.")) << seen;
    EXPECT_EQ(c.exported, Contains(seen, "informação: Exportação realizada com sucesso.")) << seen;
    EXPECT_EQ(c.exported, !Files().empty());
  }
}

// ---- An operator who is not root ----
//
// Root may write any file, so hostcli runs here as an unprivileged user in a
// drive of their own.

namespace {

// Runs the same fixture with hostcli as nobody while the test itself stays root. Root prepares the
// obstacles and inspects the results; the file permissions then apply to hostcli alone.
class OperatorTest : public HostCliTest {
 protected:
  // The owner given to files here. These numbers must be the ids of the names nobody and nogroup
  // passed to setpriv, or the operator would not own the folders.
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;

  // Skips before anything is created when the test is not root or setpriv is missing. The base
  // SetUp has to come before the folders, because it removes the drive.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run hostcli as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    HostCliTest::SetUp();
    // Clearing the groups drops root's supplementary ones, which could otherwise grant access the
    // operator should not have.
    as_ = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // Others may pass through the folder to a path they know but cannot list it.
    chmod(root_->path().c_str(), 0711);  // the operator passes through, reads the settings
    fs::create_directories(drive_);
    chown(drive_.c_str(), kNobody, kNogroup);
    // A folder outside the drive, owned by the operator. It keeps files moved aside and serves as
    // the place links point to.
    elsewhere_ = *root_ / "elsewhere";
    fs::remove_all(elsewhere_);
    fs::create_directory(elsewhere_);
    chown(elsewhere_.c_str(), kNobody, kNogroup);
  }

  // The month exported once, as the operator.
  void ExportOnce() {
    Outcome first = Run(With(Period(), {"--yes"}));
    ASSERT_EQ(0, first.status) << first.err;
    ASSERT_GT(Files().size(), 20u);
  }

  // Each file's inode: a file replaced has a new one.
  std::map<std::string, ino_t> Inodes() const {
    std::map<std::string, ino_t> out;
    for (const auto& e : fs::directory_iterator(Filial())) {
      struct stat st;
      // lstat takes the inode of a link itself; stat would report that of its target and miss a
      // link being replaced.
      lstat(e.path().c_str(), &st);
      out[e.path().filename()] = st.st_ino;
    }
    return out;
  }

  fs::path Day(const char* yyyymmdd) const { return Filial() / (std::string("CREDITO_VND_") + yyyymmdd + ".txt"); }

  std::string elsewhere_;
};

TEST_F(OperatorTest, ARunThatCannotReplaceEveryFileSaysWhichAndTouchesNone) {
  // `make` sets up an obstacle as root and `undo` removes it. A null `undo` leaves an empty
  // function, which is tested before the call; that row's mode is put back by the chmod ahead of
  // the second run.
  struct {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
    const char* says;
  } cases[] = {
      {"a file the operator may not write", [this] { chmod(Day("20080310").c_str(), 0444); }, nullptr,
       "erro: Não foi possível abrir 'C:\\Credito\\Filial\\CREDITO_VND_20080310.txt': Permissão negada\n"},
      {"a later day's name taken by a folder",
       [this] {
         // The name must be free before a folder can take it. The day's file is lost by this, and
         // the successful run at the end of the row writes it again.
         fs::remove(Day("20080320"));
         fs::create_directory(Day("20080320"));
       },
       [this] { fs::remove(Day("20080320")); },
       "erro: Não foi possível abrir 'C:\\Credito\\Filial\\CREDITO_VND_20080320.txt': É um diretório\n"},
      {"a folder that takes no new files, a day's file missing",
       [this] {
         // A folder without write permission is not enough to stop a run, since existing files can
         // be written in place. With one day missing a file would have to be created, and that is
         // what fails.
         fs::rename(Day("20080315"), elsewhere_ + "/dia15.txt");
         chmod(Filial().c_str(), 0555);
       },
       [this] {
         chmod(Filial().c_str(), 0755);
         fs::rename(elsewhere_ + "/dia15.txt", Day("20080315"));
       },
       "erro: Não foi possível criar arquivos em 'C:\\Credito\\Filial': Permissão negada\n"},
      {"another user's link to a file the operator may write",
       [this] {
         fs::rename(Day("20080310"), elsewhere_ + "/dia10.txt");
         fs::create_symlink(elsewhere_ + "/dia10.txt", Day("20080310"));
         // Changes the owner of the link, not of the file it points to. The operator could still
         // write the target, so the refusal rests on the link's owner alone.
         lchown(Day("20080310").c_str(), 1234, 1234);
       },
       [this] {
         // Removes the link only; the real file is then moved back to its name.
         fs::remove(Day("20080310"));
         fs::rename(elsewhere_ + "/dia10.txt", Day("20080310"));
       },
       "erro: Não foi possível gravar 'C:\\Credito\\Filial\\CREDITO_VND_20080310.txt': é um link simbólico de outro "
       "usuário\n"},
  };
  ExportOnce();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> files = Files();
    c.make();
    // Taken after the obstacle is in place, so a difference later can only come from the run.
    // Equal inodes show that the days before the blocked one were not replaced either.
    std::map<std::string, ino_t> inodes = Inodes();
    Outcome again = Run(With(Period(), {"--yes"}));
    EXPECT_EQ(1, again.status) << again.err;
    EXPECT_TRUE(Contains(again.err, c.says)) << again.err;
    EXPECT_FALSE(Contains(again.err, "sucesso")) << again.err;
    EXPECT_EQ(inodes, Inodes()) << "a file was replaced";
    if (c.undo) c.undo();
    // One row deletes this day's file, so it is left out of both sides of the comparison.
    files.erase("CREDITO_VND_20080320.txt");
    std::map<std::string, std::string> now = Files();
    now.erase("CREDITO_VND_20080320.txt");
    EXPECT_EQ(files, now);
    // The cause gone, the run goes through.
    chmod(Day("20080310").c_str(), 0644);
    // Besides showing that the obstacle was the cause, this run completes the set of files for the
    // next row.
    Outcome fixed = Run(With(Period(), {"--yes"}));
    EXPECT_EQ(0, fixed.status) << fixed.err;
  }
}

// Day 10 becomes a link to a file elsewhere and day 11 gets an unusual mode. The next export must
// update the link's target, keep the link, and leave day 11 with its mode and owner.
TEST_F(OperatorTest, ALinkIsWrittenThroughAndTheReplacedFileKeepsItsMode) {
  ExportOnce();
  const std::string lines = ReadFile(Day("20080310"));
  const std::string target = elsewhere_ + "/dia10.txt";
  fs::rename(Day("20080310"), target);
  fs::create_symlink(target, Day("20080310"));
  // Old contents in the target show whether the run really wrote through the link. Truncating
  // keeps the file's owner, so the operator may still write it.
  std::ofstream(target, std::ios::trunc) << "former\r\n";
  chmod(Day("20080311").c_str(), 0600);

  Outcome again = Run(With(Period(), {"--yes"}));
  ASSERT_EQ(0, again.status) << again.err;
  EXPECT_TRUE(fs::is_symlink(Day("20080310")));
  EXPECT_EQ(target, fs::read_symlink(Day("20080310")).string());
  EXPECT_EQ(lines, ReadFile(target));
  // The target is the only entry, so no temporary file was left beside it.
  EXPECT_EQ(std::vector<fs::path>{target}, (std::vector<fs::path>(fs::directory_iterator(elsewhere_), {})));
  struct stat st;
  ASSERT_EQ(0, stat(Day("20080311").c_str(), &st));
  // The mask removes the file type and keeps the permission bits.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(kNobody, st.st_uid);
}

TEST_F(OperatorTest, AFolderThatTakesNoNewFilesHasItsFilesWrittenInPlace) {
  ExportOnce();
  const std::map<std::string, std::string> lines = Files();
  // Gives every file contents that the export must overwrite. Opening an existing file keeps its
  // inode and owner.
  for (const auto& [name, bytes] : lines) std::ofstream(Filial() / name, std::ios::trunc) << "former\r\n";
  const std::map<std::string, ino_t> inodes = Inodes();
  // Without write permission on the folder, files can be neither created nor renamed in it, so
  // writing into the existing ones is the way left.
  chmod(Filial().c_str(), 0555);
  Outcome again = Run(With(Period(), {"--yes"}));
  // Restored before the checks, as a failing ASSERT ends the test there.
  chmod(Filial().c_str(), 0755);
  ASSERT_EQ(0, again.status) << again.err;
  EXPECT_EQ(lines, Files());
  // New contents under the old inodes: the files were rewritten, not exchanged.
  EXPECT_EQ(inodes, Inodes()) << "a file was replaced, not written in place";
}

// Kills the export at several moments and checks that each daily file is still whole, then checks
// that a normal run removes leftovers of its own kind and leaves similar files alone.
TEST_F(OperatorTest, KilledRunsLeaveNothingAndTheNextClearsAwayWhatOneLeft) {
  ExportOnce();
  const std::map<std::string, std::string> complete = Files();
  // Names the next run must keep: another user's file, another file's name.
  const std::string foreign = Filial() / ".CREDITO_VND_20080306.txt.XyZ789.tmp";
  const std::string notes = Filial() / ".notas.txt.AbC123.tmp";
  for (const std::string& p : {foreign, notes}) std::ofstream(p) << std::string(100000, 'x');
  chown(notes.c_str(), kNobody, kNogroup);  // foreign stays root's

  // Killed at several points of the writing: once the replace is answered,
  // then a little later each time. Every daily file is whole, old or new;
  // nothing is added but, killed while it named a file to put it in place,
  // that file under its temporary name.
  for (int delay_ms : {0, 2, 5, 10, 20, 40}) {
    SCOPED_TRACE(delay_ms);
    pid_t pid = testing_support::Spawn(Command(With(Period(), {"--yes"})), Log());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the log until the replace is answered, so the delays count from about the start of the
    // writing. The loop also ends after 30 seconds or when the child is gone.
    while (!Contains(ReadFile(Log()), "Deseja substituí-los? -> sim") && std::chrono::steady_clock::now() < until &&
           waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // SIGKILL cannot be caught, so hostcli gets no chance to clean up. The waitpid makes sure it
    // is gone before the folder is read.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::map<std::string, std::string> now = Files();
    for (const auto& [name, bytes] : complete) {
      // The data has not changed, so old and new files have the same bytes and a file cut short
      // stands out. A missing file also fails, since the lookup gives an empty string for it.
      EXPECT_EQ(bytes, now[name]) << name;
      now.erase(name);
    }
    // erase returns 1 only if the file was still there.
    EXPECT_EQ(1u, now.erase(".CREDITO_VND_20080306.txt.XyZ789.tmp"));
    EXPECT_EQ(1u, now.erase(".notas.txt.AbC123.tmp"));
    // .CREDITO_VND_200803DD.txt.XXXXXX.tmp, X a letter or a digit
    auto temporary_day_file = [](const std::string& name) {
      const std::string head = ".CREDITO_VND_200803";
      // 19 characters of head, 2 digits, 5 for ".txt.", 6 random ones and 4 for ".tmp" make 36.
      // Checking the length first keeps the positions used below inside the string.
      if (name.size() != head.size() + 2 + 5 + 6 + 4 || name.compare(0, head.size(), head) != 0) return false;
      size_t at = head.size();
      // isdigit and isalnum are undefined for negative values, which a plain char can have, hence
      // the casts.
      if (!std::isdigit(static_cast<unsigned char>(name[at])) ||
          !std::isdigit(static_cast<unsigned char>(name[at + 1])))
        return false;
      at += 2;
      if (name.compare(at, 5, ".txt.") != 0) return false;
      at += 5;
      for (size_t i = 0; i < 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[at + i]))) return false;
      return name.compare(at + 6, 4, ".tmp") == 0;
    };
    for (const auto& [name, bytes] : now) EXPECT_TRUE(temporary_day_file(name)) << name;
  }

  // What a run killed on a file system without unnamed files leaves: the
  // next run clears it away.
  const std::string leftover = Filial() / ".CREDITO_VND_20080305.txt.AbC123.tmp";
  std::ofstream(leftover) << std::string(100000, 'x');
  // Owned by the operator and named after a daily file, it meets both conditions for being cleared
  // away.
  chown(leftover.c_str(), kNobody, kNogroup);
  Outcome normal = Run(With(Period(), {"--yes"}));
  ASSERT_EQ(0, normal.status) << normal.err;
  // The exact contents wanted: the daily files and the two files to keep. The leftover is not
  // among them, nor is anything the killed runs may have left, so all of that must be gone.
  std::map<std::string, std::string> expected = complete;
  expected[".CREDITO_VND_20080306.txt.XyZ789.tmp"] = std::string(100000, 'x');
  expected[".notas.txt.AbC123.tmp"] = std::string(100000, 'x');
  EXPECT_EQ(expected, Files());
}

}  // namespace
