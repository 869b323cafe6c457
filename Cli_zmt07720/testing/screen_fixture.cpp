/*
 * Sets up a whole client and server environment for the screen's tests without outside helpers. It
 * writes the SQLite schema and rows itself, forks and executes the server binary, and learns the
 * port the server chose by polling a file. The suite's folder and server are static and shared by
 * its tests; the drive folder, settings, main form, message boxes and indicator are renewed before
 * each one. Teardown runs the other way round, stopping the server before the folder is removed.
 */
#include "Cli_zmt07720/testing/screen_fixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "rtl/cp1252.h"
#include "rtl/files.h"
#include "rtl/formatsettings.h"

namespace fs = std::filesystem;

namespace zmt07720::testing {

namespace {

// SQLite allocates the error text, so it is copied into a string and released with sqlite3_free
// before the throw. The failing statement is added to the message, which tells the many inserts
// apart.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg + " in " + sql);
  }
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// Any former file is removed first: the CREATE TABLE statements would fail on tables that already
// exist.
void MakeDatabase(const std::string& path, const std::vector<DbMovement>& movements) {
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  Exec(db,
       "CREATE TABLE CLIENTE (CDCLIENTE INTEGER PRIMARY KEY, NMFANTCLIE TEXT);"
       "CREATE TABLE CONSUMIDOR (CDCLIENTE INTEGER, CDCONSUMIDOR INTEGER, CDIDCONSUMID TEXT,"
       "  NMCONSUMIDOR TEXT, PRIMARY KEY (CDCLIENTE, CDCONSUMIDOR));"
       "CREATE TABLE FAMILISALD (CDFAMILISALD INTEGER PRIMARY KEY, NMFAMILISALD TEXT);"
       "CREATE TABLE MOVEXTCONS (CDCLIENTE INTEGER, CDCONSUMIDOR INTEGER, CDFAMILISALD INTEGER,"
       "  DTMOVEXTCONS TEXT, IDTPMOVEXT TEXT, VRMOVEXTCONS NUMERIC(15,2));"
       "CREATE INDEX IX_MOVEXTCONS_DT ON MOVEXTCONS (DTMOVEXTCONS);"
       "INSERT INTO CLIENTE VALUES (1001, 'LOJA EXEMPLO'), (1002, 'PADARIA SÃO JOÃO');"
       "INSERT INTO CONSUMIDOR VALUES (1001, 25, '000123', 'CONSUMIDOR EXEMPLO'),"
       "  (1002, 7, NULL, 'JOSÉ DA CONCEIÇÃO');"
       "INSERT INTO FAMILISALD VALUES (3, 'VALE'), (4, 'CRÉDITO €');"
       "BEGIN;");
  // One statement per movement, all inside the transaction opened above, so SQLite does not commit
  // to disk after each row.
  for (const DbMovement& m : movements) {
    std::ostringstream sql;
    sql.precision(17);
    sql << "INSERT INTO MOVEXTCONS VALUES (" << m.client << ", " << m.consumer << ", " << m.family << ", "
        << Quote(m.when) << ", " << Quote(m.type) << ", " << m.amount << ");";
    Exec(db, sql.str());
  }
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

const std::vector<DbMovement>& SampleMovements() {
  static const std::vector<DbMovement> rows = [] {
    // The last two rows stand one second apart on either side of the end of March, and another
    // falls on the first instant of 6 March, so a wrong period bound gains or loses a row.
    std::vector<DbMovement> r = {
        {1001, 25, 3, "2008-03-05 14:30:05", "1", 25.5},
        {1002, 7, 4, "2008-03-05 18:00:00", "2", -12.5},
        {1001, 25, 3, "2008-03-06 00:00:00", "1", 7},
        {1001, 25, 3, "2008-03-31 23:59:59", "1", 1.005},
        {1001, 25, 3, "2008-04-01 00:00:00", "1", 99},
    };
    for (int i = 0; i < 50; ++i) {  // a busy day
      char when[32];
      // i / 10 moves the hour and i % 10 the minutes: i = 23 gives 10:15, and the last row, i =
      // 49, gives 12:45.
      std::snprintf(when, sizeof when, "2008-03-07 %02d:%02d:00", 8 + i / 10, (i % 10) * 5);
      r.push_back({1002, 7, 4, when, "2", 0.125 * i});
    }
    return r;
  }();
  return rows;
}

// ---- The server process ----

ServerProcess::ServerProcess(const std::string& database) {
  const char* build = std::getenv("DESK_BUILD_DIR");
  std::string exe = std::string(build ? build : ".") + "/bin/appserver";
  std::string port_file = database + ".port";
  // A port file left by an earlier server would be read at once below and name a port nobody
  // listens on.
  fs::remove(port_file);
  pid_ = fork();
  if (pid_ == 0) {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the port
    // file brings the choice back.
    execl(exe.c_str(), exe.c_str(), "--database", ("sqlite:" + database).c_str(), "--listen", "127.0.0.1:0",
          "--port-file", port_file.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers the child copied from the test process.
    _exit(127);
  }
  // Waits at most 200 times 25 ms, about 5 seconds. A file that is absent or still empty makes the
  // read fail, which counts as port 0 and another try.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::ifstream in(port_file);
    if (!(in >> port_)) port_ = 0;
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (port_ == 0) {
    // The destructor does not run for an object whose constructor throws, so the child must be
    // stopped here.
    Stop();
    throw std::runtime_error("appserver did not start: " + exe);
  }
}

ServerProcess::~ServerProcess() { Stop(); }

// The guard covers a fork that failed, where kill with -1 would signal every process it may reach,
// and a second call after pid_ was reset. waitpid collects the child, so no zombie stays and the
// database file is no longer in use on return.
void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---- The indicator ----

void RecordingIndicator::Show(forms::TForm* over, TShowAvi kind, const std::string& caption) {
  std::string call = "show " + std::to_string(kind);
  if (over != main) call += " not over the main form";
  if (!caption.empty()) call += " " + Utf8(caption);
  calls.push_back(call);
}

void RecordingIndicator::Hide() { calls.push_back("hide"); }

// ---- The fixture ----

fs::path ScreenTest::root_;
std::unique_ptr<ServerProcess> ScreenTest::server_;

void ScreenTest::SetUpTestSuite() {
  // The process id keeps test programs that run at the same time out of each other's folders.
  root_ = fs::temp_directory_path() / ("zmt07720_test_" + std::to_string(getpid()));
  fs::remove_all(root_);
  fs::create_directories(root_);
  MakeDatabase((root_ / "credito.sqlite").string(), SampleMovements());
  server_ = std::make_unique<ServerProcess>((root_ / "credito.sqlite").string());
}

void ScreenTest::TearDownTestSuite() {
  server_.reset();
  fs::remove_all(root_);
}

void ScreenTest::SetUp() {
  fs::remove_all(root_ / "drive_c");
  fs::create_directories(root_ / "drive_c");
  setenv("DESK_DRIVE_C", (root_ / "drive_c").c_str(), 1);
  rtl::ResetDriveMap();
  rtl::SetFormatSettings(rtl::FormatSettingsFromLocale("pt_BR.UTF-8"));
  WriteSettings(server_ ? server_->Port() : 1);

  boxes_ = std::make_shared<forms::ScriptedPresenter>();
  forms::SetDialogPresenter(boxes_);
  ResetModule();
  main_ = new forms::TMdiMainForm();
  forms::Application->SetMainForm(main_);
  main_->Show();
  indicator_ = std::make_shared<RecordingIndicator>();
  indicator_->main = main_;
  SetIndicatorPresenter(indicator_);
}

void ScreenTest::TearDown() {
  ResetModule();
  SetIndicatorPresenter(nullptr);
  forms::SetDialogPresenter(nullptr);
  forms::Screen->SetCursor(forms::crDefault);
}

// The frame is deleted only after the application has dropped its pointer to it.
void ScreenTest::ResetModule() {
  forms::Application->DestroyForms();
  forms::Application->SetMainForm(nullptr);
  delete main_;  // the frame made in SetUp belongs to no one else
  main_ = nullptr;
  frmExpConsSite = nullptr;
  boIdCriado = false;
}

fs::path ScreenTest::Filial() const { return root_ / "drive_c" / "Credito" / "Filial"; }

void ScreenTest::WriteSettings(int port) {
  fs::path ini = root_ / "desk.ini";
  std::ofstream(ini) << "[Server]\nHost=127.0.0.1\nPort=" << port << "\n";
  setenv("DESK_SETTINGS", ini.c_str(), 1);
}

// ---- Helpers ----

std::string Utf8(const std::string& cp1252) { return rtl::Cp1252ToUtf8(cp1252); }

// Binary mode keeps line ends and CP1252 bytes as they are. A file that cannot be opened reads as
// an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Describe(const forms::MessageBoxRequest& box) {
  const char* kinds[] = {"warning", "error", "information", "confirmation", "custom"};
  std::string buttons;
  if (box.buttons.Contains(forms::mbYes)) buttons += "Y";
  if (box.buttons.Contains(forms::mbNo)) buttons += "N";
  if (box.buttons.Contains(forms::mbOK)) buttons += "O";
  std::string d = std::string(kinds[box.type]) + "|" + Utf8(box.text) + "|" + buttons;
  if (box.help_context != 0) d += "|help " + std::to_string(box.help_context);
  return d;
}

}  // namespace zmt07720::testing
