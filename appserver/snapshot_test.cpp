// The SQLite store under another program: a writer committing while a
// period is read, and the database file replaced or rewritten under the
// running server. Each call reads one committed state of the file, the one
// the path names when the call comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appserver/generator.h"
#include "data/clientdataset.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using db::Variant;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::ServerProcess;
using testing_support::TempDir;

rtl::TDateTime Day(int year, int month, int day) { return rtl::EncodeDate(year, month, day); }

// Runs `sql` on the file through a connection of the test's own.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  char* error = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t Count(const std::string& path, const std::string& where) {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, ("SELECT count(*) FROM MOVEXTCONS WHERE " + where).c_str(), -1, &s, nullptr));
  EXPECT_EQ(SQLITE_ROW, sqlite3_step(s));
  int64_t n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// Loads the rows of an answer into `cds`; fails the test on a failure answer.
void Load(db::TClientDataSet& cds, const Variant& answer) {
  const auto& parts = answer.AsArray();
  EXPECT_EQ("", parts.at(services::kAnswerFailure).AsString());
  cds.SetData(parts.at(services::kAnswerPacket));
}

int Rows(const Variant& answer) {
  db::TClientDataSet cds;
  Load(cds, answer);
  return cds.RecordCount();
}

// A writer of its own committing `step` (its transaction number) over and
// over until it is stopped; counts its commits.
class Writer {
 public:
  Writer(const std::string& path, std::function<std::string(int)> step) : step_(std::move(step)) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
    sqlite3_busy_timeout(db_, 20000);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    thread_ = std::thread([this] {
      for (int n = 0; !stop_; ++n) {
        std::string sql = "BEGIN IMMEDIATE;" + step_(n) + ";COMMIT";
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
          ADD_FAILURE() << "the writer failed: " << (error ? error : "");
          sqlite3_free(error);
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
          return;
        }
        ++commits_;
      }
    });
  }
  ~Writer() {
    stop_ = true;
    thread_.join();
    sqlite3_close(db_);
  }
  int Commits() const { return commits_; }

 private:
  std::function<std::string(int)> step_;
  sqlite3* db_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> commits_{0};
  std::thread thread_;
};

// On both journal modes: rollback (the shared lock) and write-ahead log.
class UnderAWriter : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    appserver::Generate("sqlite:" + path_, appserver::GenerateOptions{20000, 2008, 3});
    Sql(path_, "PRAGMA journal_mode=" + GetParam());
  }
  void Start() {
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", "sqlite:" + path_});
    Connect(conn_, server_->Port());
  }

  TempDir dir_{"desk-snapshot"};
  std::string path_ = dir_ / "moving.sqlite";
  std::unique_ptr<ServerProcess> server_;
  net::TSocketConnection conn_;
};

INSTANTIATE_TEST_SUITE_P(Journal, UnderAWriter, ::testing::Values("delete", "wal"),
                         [](const auto& info) { return info.param; });

// Each transaction moves fifty movements between 1 and 31 March (the
// month keeps its count) and fifty between two hours of 5 March (the day
// keeps its count). A call whose pieces read different states of the file
// has some of them twice, or none.
TEST_P(UnderAWriter, APeriodKeepsItsCountWhileMovementsMoveInsideIt) {
  Sql(path_,
      "UPDATE MOVEXTCONS SET DTMOVEXTCONS = '2008-03-01 12:00:00' WHERE rowid <= 500;"
      "UPDATE MOVEXTCONS SET DTMOVEXTCONS = '2008-03-05 01:00:00' WHERE rowid BETWEEN 501 AND 1000");
  const int64_t fifth = Count(path_, "DTMOVEXTCONS >= '2008-03-05' AND DTMOVEXTCONS < '2008-03-06'");
  Start();
  auto toggle = [](const char* a, const char* b, int first, int n) {
    std::ostringstream sql;
    sql << "UPDATE MOVEXTCONS SET DTMOVEXTCONS = CASE DTMOVEXTCONS WHEN '" << a << "' THEN '" << b << "' ELSE '" << a
        << "' END WHERE rowid BETWEEN " << first + 50 * (n % 10) << " AND " << first + 50 * (n % 10) + 49;
    return sql.str();
  };
  Writer writer(path_, [&](int n) {
    return toggle("2008-03-01 12:00:00", "2008-03-31 12:00:00", 1, n) + ";" +
           toggle("2008-03-05 01:00:00", "2008-03-05 23:00:00", 501, n);
  });
  int calls = 0;
  const int before = writer.Commits();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       std::chrono::steady_clock::now() < until;) {
    ASSERT_EQ(20000, Rows(GetCredCons(conn_, Day(2008, 3, 1), Day(2008, 3, 31)))) << "call " << calls;
    ASSERT_EQ(fifth, Rows(GetCredCons(conn_, Day(2008, 3, 5), Day(2008, 3, 5)))) << "call " << calls;
    ++calls;
  }
  EXPECT_GT(writer.Commits() - before, calls) << "the writer committed between the calls";
}

// Each transaction adds a consumer and a movement of it: no call sees the
// movement without the consumer's names.
TEST_P(UnderAWriter, AMovementComesWithTheConsumerAddedInItsTransaction) {
  Start();
  Writer writer(path_, [](int n) {
    char sql[400];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO CONSUMIDOR VALUES (1, %d, 'ID%d', 'NOVO %d');"
                  "INSERT INTO MOVEXTCONS VALUES (1, %d, 1, '2008-04-10 %02d:%02d:00', 'C', 1.5)",
                  100000 + n, n, n, 100000 + n, n % 24, n / 24 % 60);
    return std::string(sql);
  });
  size_t rows = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       std::chrono::steady_clock::now() < until;) {
    db::TClientDataSet cds;
    Load(cds, GetCredCons(conn_, Day(2008, 4, 10), Day(2008, 4, 10)));
    ASSERT_GE(static_cast<size_t>(cds.RecordCount()), rows) << "a committed movement went missing";
    rows = static_cast<size_t>(cds.RecordCount());
    for (cds.First(); !cds.Eof(); cds.Next()) {
      const int consumer = cds.FieldByName("CDCONSUMIDOR").AsInteger();
      ASSERT_EQ("ID" + std::to_string(consumer - 100000), cds.FieldByName("CDIDCONSUMID").AsString());
      ASSERT_EQ("NOVO " + std::to_string(consumer - 100000), cds.FieldByName("NMCONSUMIDOR").AsString());
    }
  }
  EXPECT_GT(rows, 0u);
}

// ---- the file replaced or rewritten under the server --------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` over the file in place: same inode, no truncation first.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
  ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(bytes.size())));
  ::close(fd);
}

// A: 400 movements of March 2008; B: the same movements a year later. The
// two files have the same size and the same header (the change counter
// too), so nothing but their content and their times tells them apart.
TEST(FileUnderTheServer, TheNextCallReadsTheFileThePathNamesNow) {
  TempDir dir("desk-replaced");
  const std::string src = dir / "src.sqlite", later = dir / "later.sqlite";
  appserver::Generate("sqlite:" + src, appserver::GenerateOptions{400, 2008, 3});
  std::filesystem::copy_file(src, later);
  Sql(later, "UPDATE MOVEXTCONS SET DTMOVEXTCONS = '2009' || substr(DTMOVEXTCONS, 5)");
  Sql(src, "VACUUM INTO '" + dir / "a.sqlite" + "'");
  Sql(later, "VACUUM INTO '" + dir / "b.sqlite" + "'");
  const std::string a = ReadAll(dir / "a.sqlite");
  std::string b = ReadAll(dir / "b.sqlite");
  ASSERT_EQ(a.size(), b.size());
  b.replace(24, 4, a, 24, 4);  // the change counter
  b.replace(92, 8, a, 92, 8);  // the version it is valid for, SQLite's own version
  ASSERT_EQ(a.substr(0, 100), b.substr(0, 100));
  ASSERT_NE(a, b);

  enum class Change { kRenamed, kCopiedInPlace, kTruncatedThenRestored };
  for (Change change : {Change::kRenamed, Change::kCopiedInPlace, Change::kTruncatedThenRestored}) {
    SCOPED_TRACE(static_cast<int>(change));
    const std::string path = dir / "live.sqlite";
    std::filesystem::remove(path);
    { std::ofstream(path, std::ios::binary) << a; }
    ServerProcess server({"--database", "sqlite:" + path});
    net::TSocketConnection conn;
    Connect(conn, server.Port());
    auto rows = [&](int year) { return Rows(GetCredCons(conn, Day(year, 3, 1), Day(year, 3, 31))); };
    ASSERT_EQ(400, rows(2008));
    ASSERT_EQ(0, rows(2009));
    switch (change) {
      case Change::kRenamed:
        std::ofstream(path + ".new", std::ios::binary) << b;
        std::filesystem::rename(path + ".new", path);
        break;
      case Change::kCopiedInPlace:
        WriteInPlace(path, b);
        break;
      case Change::kTruncatedThenRestored: {
        WriteInPlace(path, a.substr(0, 10));
        Variant answer = GetCredCons(conn, Day(2008, 3, 1), Day(2008, 3, 31));
        EXPECT_EQ("sqlite: file is not a database", answer.AsArray().at(services::kAnswerFailure).AsString());
        EXPECT_EQ("sqlite: file is not a database",
                  GetCredCons(conn, Day(2008, 3, 5), Day(2008, 3, 5)).AsArray().at(services::kAnswerFailure).AsString())
            << "a broken file stays a failure while it lasts";
        WriteInPlace(path, b);
        break;
      }
    }
    EXPECT_EQ(400, rows(2009));
    EXPECT_EQ(0, rows(2008));
  }
}

}  // namespace
