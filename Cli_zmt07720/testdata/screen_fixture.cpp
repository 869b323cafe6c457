/*
 * Sets up and clears the surroundings in which a screen is tested. The suite makes one folder, one
 * SQLite file and one server process, shared by its tests; SetUp then gives a test an empty C:
 * drive, a settings file pointing at the server, scripted boxes, a main form and a recording
 * indicator. ResetModule clears the module's globals at both ends of a test. The string helpers
 * turn calls and boxes into UTF-8 text that a test can compare.
 */
#include "Cli_zmt07720/testdata/screen_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "appserver/generator.h"
#include "rtl/cp1252.h"
#include "rtl/files.h"
#include "rtl/formatsettings.h"

namespace fs = std::filesystem;

namespace zmt07720::testing {

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A quote inside the text is doubled as SQL wants it: D'AVILA becomes 'D''AVILA'.
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void MakeDatabase(const std::string& path, const std::vector<DbMovement>& movements) {
  const std::string uri = "sqlite:" + path;
  appserver::CreateSchema(uri);
  std::ostringstream sql;
  // 17 significant digits carry a double through decimal text unchanged; the stream's default of 6
  // would round longer amounts.
  sql.precision(17);
  sql << "INSERT INTO CLIENTE VALUES (1001, 'LOJA EXEMPLO'), (1002, 'PADARIA SÃO JOÃO');"
         "INSERT INTO CONSUMIDOR VALUES (1001, 25, '000123', 'CONSUMIDOR EXEMPLO'),"
         "  (1002, 7, NULL, 'JOSÉ DA CONCEIÇÃO');"
         "INSERT INTO FAMILISALD VALUES (3, 'VALE'), (4, 'CRÉDITO €');"
         "BEGIN;";
  for (const DbMovement& m : movements)
    sql << "INSERT INTO MOVEXTCONS VALUES (" << m.client << ", " << m.consumer << ", " << m.family << ", "
        << Quote(m.when) << ", " << Quote(m.type) << ", " << m.amount << ");";
  sql << "COMMIT;";
  appserver::ExecSql(uri, sql.str());
}

const std::vector<DbMovement>& SampleMovements() {
  static const std::vector<DbMovement> rows = [] {
    std::vector<DbMovement> r = {
        {1001, 25, 3, "2008-03-05 14:30:05", "1", 25.5}, {1002, 7, 4, "2008-03-05 18:00:00", "2", -12.5},
        {1001, 25, 3, "2008-03-06 00:00:00", "1", 7},    {1001, 25, 3, "2008-03-31 23:59:59", "1", 1.005},
        {1001, 25, 3, "2008-04-01 00:00:00", "1", 99},
    };
    for (int i = 0; i < 50; ++i) {  // a busy day
      char when[32];
      // i = 0 gives 08:00 and i = 49 gives 12:45, five minutes apart, so the 50 times are distinct
      // and rise. The amounts are eighths, which a double holds exactly.
      std::snprintf(when, sizeof when, "2008-03-07 %02d:%02d:00", 8 + i / 10, (i % 10) * 5);
      r.push_back({1002, 7, 4, when, "2", 0.125 * i});
    }
    return r;
  }();
  return rows;
}

// ---- The server process ----

std::unique_ptr<testing_support::ServerProcess> StartServer(const std::string& database) {
  return std::make_unique<testing_support::ServerProcess>(std::vector<std::string>{"--database", "sqlite:" + database});
}

// ---- The indicator ----

void RecordingIndicator::Show(forms::TForm* over, TShowAvi kind, const std::string& caption) {
  std::string call = "show " + std::to_string(kind);
  // Over the main form the text is just "show 6"; the extra words appear when another form was
  // passed.
  if (over != main) call += " not over the main form";
  if (!caption.empty()) call += " " + Utf8(caption);
  calls.push_back(call);
}

void RecordingIndicator::Hide() { calls.push_back("hide"); }

// ---- The fixture ----

std::unique_ptr<testing_support::TempDir> ScreenTest::dir_;
fs::path ScreenTest::root_;
std::unique_ptr<testing_support::ServerProcess> ScreenTest::server_;

void ScreenTest::SetUpTestSuite() {
  dir_ = std::make_unique<testing_support::TempDir>("zmt07720-test");
  root_ = dir_->path();
  MakeDatabase((root_ / "credito.sqlite").string(), SampleMovements());
  server_ = StartServer((root_ / "credito.sqlite").string());
}

void ScreenTest::TearDownTestSuite() {
  // The server has its database in the folder, so it stops before the folder goes.
  server_.reset();
  dir_.reset();
}

void ScreenTest::SetUp() {
  fs::remove_all(root_ / "drive_c");
  fs::create_directories(root_ / "drive_c");
  setenv("DESK_DRIVE_C", (root_ / "drive_c").c_str(), 1);
  rtl::ResetDriveMap();
  rtl::SetFormatSettings(rtl::FormatSettingsFromLocale("pt_BR.UTF-8"));
  // A suite without a server still gets a settings file, with port 1 in it.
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

void ScreenTest::ResetModule() {
  forms::Application->DestroyForms();
  forms::Application->SetMainForm(nullptr);
  delete main_;  // the frame made in SetUp belongs to no one else
  main_ = nullptr;
  frmExpConsSite = nullptr;
  boIdCriado = false;
}

fs::path ScreenTest::Filial() const { return root_ / "drive_c" / "Credito" / "Filial"; }

void ScreenTest::WriteSettings(int port, const std::string& more) {
  fs::path ini = root_ / "desk.ini";
  // The unnamed stream closes at the end of this statement, so the file is complete before its
  // path is published. Lines of `more` fall under [Server] unless they open a section of their
  // own.
  std::ofstream(ini) << "[Server]\nHost=127.0.0.1\nPort=" << port << "\n" << more;
  setenv("DESK_SETTINGS", ini.c_str(), 1);
}

// ---- Helpers ----

std::string Utf8(const std::string& cp1252) { return rtl::Cp1252ToUtf8(cp1252); }

std::string Describe(const forms::MessageBoxRequest& box) {
  // Indexed by box.type, so the order here must follow the enum's values.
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
