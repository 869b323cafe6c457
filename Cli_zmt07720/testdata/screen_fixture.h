// What the screen's tests share: a real application server on loopback over
// a SQLite file the test makes, a C: drive and a settings file of their own,
// the scripted message boxes, a recorded progress indicator, and an MDI main
// form as the host would have.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clientpkg/clientpkg.h"
#include "forms/scriptedpresenter.h"
#include "testing/files.h"
#include "testing/server_process.h"

namespace zmt07720::testing {

/// One movement of the test database; empty optional fields are NULL.
struct DbMovement {
  int client;
  int consumer;
  int family;
  std::string when;  // 'YYYY-MM-DD HH:MM:SS'
  std::string type;
  double amount;
};

/// Makes a SQLite database with the application server's schema (its
/// generator's) and the given rows (names in UTF-8).
void MakeDatabase(const std::string& path, const std::vector<DbMovement>& movements);

/// The movements of the fixture database: March 2008 with accented names,
/// a null identifier, a negative amount, and one busy day (50 rows).
const std::vector<DbMovement>& SampleMovements();

/// The appserver on the SQLite file `database`.
std::unique_ptr<testing_support::ServerProcess> StartServer(const std::string& database);

/// Records what the screen asks of the progress indicator.
class RecordingIndicator : public IndicatorPresenter {
 public:
  void Show(forms::TForm* over, TShowAvi kind, const std::string& caption) override;
  void Hide() override;
  std::vector<std::string> calls;  // "show 6 over main", "show 1 Exportando dados.", "hide"
  forms::TForm* main = nullptr;
};

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  /// The folder that C:\Credito\Filial maps to.
  std::filesystem::path Filial() const;
  /// Writes the settings file with this server port.
  void WriteSettings(int port, const std::string& more = "");
  /// Forgets the screen of an earlier test, so IniProc creates one anew.
  void ResetModule();

  static std::unique_ptr<testing_support::TempDir> dir_;
  static std::filesystem::path root_;  // dir_'s path
  static std::unique_ptr<testing_support::ServerProcess> server_;
  std::shared_ptr<forms::ScriptedPresenter> boxes_;
  std::shared_ptr<RecordingIndicator> indicator_;
  forms::TMdiMainForm* main_ = nullptr;
};

/// The text of a CP1252 string shown as UTF-8, for readable failures.
std::string Utf8(const std::string& cp1252);

using testing_support::ReadFile;
using testing_support::WriteFile;

/// One box as "kind|text|buttons", buttons as "YN" / "O".
std::string Describe(const forms::MessageBoxRequest& box);

}  // namespace zmt07720::testing
