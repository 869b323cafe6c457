// The application server under faults, through the real binary: the server
// killed under waiting clients, stopped while it sends, and clients that do
// not read their answers. Every client must end with a clear error or its
// whole answer, nothing may hang, and the database stays as it was.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/generator.h"
#include "appserver/store.h"
#include "appserver/testing/pg_cluster.h"
#include "appserver/testing/rpc_client.h"
#include "appserver/testing/server_process.h"
#include "data/clientdataset.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace {

using db::Variant;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr int kMonthRows = 300000;  // a month's answer of ~23 MB: more than the socket buffers hold

rtl::TDateTime Day(int d) { return rtl::EncodeDate(2008, 3, d); }

size_t Rows(const Variant& answer) {
  const auto& parts = answer.AsArray();
  EXPECT_EQ("", parts.at(services::kAnswerFailure).AsString());
  db::TClientDataSet cds;
  cds.SetData(parts.at(services::kAnswerPacket));
  return cds.RecordCount();
}

// Waits (at most `seconds`) until the server's log holds `text`.
bool LogShows(const ServerProcess& server, const std::string& text, int seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (server.Log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `count` client threads and waits for them at most `seconds`. A client
// still running then has hung: its thread cannot be joined or left behind,
// so the test binary ends with a message. An exception out of a client is a
// failure of the test, not the end of the binary (the servers and clusters
// it started must still be stopped).
class BoundedClients {
 public:
  template <typename F>
  BoundedClients(int count, F each) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, each, i] {
        try {
          each(i);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "client " << i << ": " << e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        done_.notify_all();
      });
    }
  }
  void JoinWithin(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::seconds(seconds), [&] { return finished_ == threads_.size(); })) {
      std::fprintf(stderr, "%zu of %zu clients hung for %d s\n", threads_.size() - finished_, threads_.size(), seconds);
      std::fflush(stderr);
      std::_Exit(1);
    }
    lock.unlock();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~BoundedClients() {
    if (!threads_.empty()) JoinWithin(60);
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t finished_ = 0;
};

class Faults : public ::testing::Test {
 protected:
  // One month of movements for all the tests: making it takes a while.
  static void SetUpTestSuite() {
    dir_ = new TempDir("desk-faults");
    uri_ = "sqlite:" + *dir_ / "month.sqlite";
    appserver::Generate(uri_, appserver::GenerateOptions{kMonthRows, 2008, 3});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(APPSERVER_PATH, args);
  }
  static std::string DatabaseBytes() { return ReadFile(*dir_ / "month.sqlite"); }

  static TempDir* dir_;
  static std::string uri_;
};

TempDir* Faults::dir_ = nullptr;
std::string Faults::uri_;

TEST_F(Faults, ServerKilledUnderFiftyWaitingClientsGivesEachASocketError) {
  constexpr int kClients = 50;
  // One worker making month answers: the calls queue up behind each other.
  auto server = Start({"--threads", "1"});
  const std::string where = "127.0.0.1:" + std::to_string(server->Port());
  std::vector<net::TSocketConnection> conns(kClients);
  for (auto& c : conns) Connect(c, server->Port());

  enum Outcome { kWaiting, kAnswered, kSocketError, kOther };
  std::vector<Outcome> outcome(kClients, kWaiting);
  std::vector<std::string> text(kClients);
  std::atomic<int> calling{0};
  BoundedClients clients(kClients, [&](int i) {
    ++calling;
    try {
      outcome[i] = Rows(GetCredCons(conns[i], Day(1), Day(31))) == kMonthRows ? kAnswered : kOther;
    } catch (const net::ESocketError& e) {
      outcome[i] = kSocketError;
      text[i] = e.Message();
    } catch (const std::exception& e) {
      outcome[i] = kOther;
      text[i] = e.what();
    }
  });
  while (calling < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the requests are sent, the first answer is being made
  EXPECT_EQ(128 + SIGKILL, server->Stop(SIGKILL));
  clients.JoinWithin(30);

  int errors = 0;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i) + ": " + text[i]);
    EXPECT_TRUE(outcome[i] == kAnswered || outcome[i] == kSocketError);
    if (outcome[i] != kSocketError) continue;
    ++errors;
    EXPECT_NE(std::string::npos, text[i].find(where));
    EXPECT_FALSE(conns[i].Connected());
  }
  EXPECT_GE(errors, kClients - 5) << "too few clients were still waiting when the server died";
}

TEST_F(Faults, SigtermWhileAnsweringASlowReaderEndsItsCallAndLeavesTheDatabase) {
  std::string before = DatabaseBytes();
  auto server = Start();
  net::TSocketConnection c;
  Connect(c, server->Port());
  // The client stops reading once its answer is made and being sent: the
  // server, stuck on a full socket, gets SIGTERM and must still exit cleanly.
  int code = -1;
  bool hooked = false;
  net::SetWaitHook([&] {
    if (hooked) return;
    hooked = true;
    if (!LogShows(*server, "getCredCons 2008-03-01..2008-03-31: ")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    code = server->Stop(SIGTERM);
  });
  try {
    GetCredCons(c, Day(1), Day(31));
    ADD_FAILURE() << "the whole answer came";
  } catch (const net::ESocketError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("lost: the server closed the connection")) << e.Message();
  }
  net::SetWaitHook(nullptr);
  ASSERT_TRUE(hooked);
  EXPECT_EQ(0, code);
  EXPECT_FALSE(c.Connected());

  EXPECT_TRUE(before == DatabaseBytes()) << "the database file changed";
  auto again = Start();
  net::TSocketConnection d;
  Connect(d, again->Port());
  EXPECT_EQ(size_t{kMonthRows}, Rows(GetCredCons(d, Day(1), Day(31))));
}

TEST_F(Faults, UnreadAnswersMakeLaterCallsWaitUntilTheirRoomComesBack) {
  struct {
    const char* what;
    bool hang_up;       // the reader goes away instead of just not reading
    const char* ended;  // what the server's log says of it
  } cases[] = {{"a reader that stops reading", false, "dropped: answer not read for 2 s"},
               {"a reader that hangs up", true, "closed while answering"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A bound far under one month's answer: while a reader holds it, nothing
    // else may be made.
    auto server = Start({"--max-inflight-bytes", "1048576", "--idle-timeout", "2", "--threads", "2"});
    auto stuck = std::make_unique<testing_support::RawClient>(server->Port());
    stuck->Send(testing_support::Request(1, "open", {Variant(services::kExportCredConsServer)}));
    ASSERT_FALSE(stuck->Read().failed);
    stuck->Send(
        testing_support::Request(2, services::kGetCredCons, {Variant::FromDate(Day(1)), Variant::FromDate(Day(31))}));
    ASSERT_TRUE(LogShows(*server, "getCredCons 2008-03-01..2008-03-31: "));

    net::TSocketConnection conn;
    Connect(conn, server->Port());
    std::thread hang_up;
    if (c.hang_up) {
      hang_up = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // while the call below waits
        stuck.reset();
      });
    }
    size_t rows = Rows(GetCredCons(conn, Day(5), Day(5)));
    if (hang_up.joinable()) hang_up.join();
    EXPECT_GT(rows, 0u);
    // The call came back only after the stuck reader's answer was given up.
    std::string log = server->Log();
    size_t ended = log.find(c.ended);
    size_t answered = log.find("getCredCons 2008-03-05..2008-03-05");
    ASSERT_NE(std::string::npos, ended) << log;
    ASSERT_NE(std::string::npos, answered) << log;
    EXPECT_LT(ended, answered) << log;
    EXPECT_NE(std::string::npos, log.find("later calls wait")) << log;
    if (stuck) {
      EXPECT_TRUE(stuck->ClosedWithin(5));
    }
    // And the room is back for everybody.
    EXPECT_EQ(rows, Rows(GetCredCons(conn, Day(5), Day(5))));
  }
}

TEST(DatabaseFaults, PostgresqlGoneIsAFailureNamingItAndItsReturnIsServed) {
  if (testing_support::PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
  testing_support::PgCluster pg;
  std::string uri = pg.CreateDatabase("faults");
  appserver::Generate(uri, appserver::GenerateOptions{});
  // Each worker keeps its own connection: every one of them must find its way back.
  ServerProcess server(APPSERVER_PATH, {"--database", uri, "--threads", "2"});
  std::vector<net::TSocketConnection> conns(4);
  for (auto& c : conns) Connect(c, server.Port());
  size_t rows = Rows(GetCredCons(conns[0], Day(1), Day(31)));
  ASSERT_GT(rows, 0u);

  pg.Stop();
  for (auto& c : conns) {
    Variant answer = GetCredCons(c, Day(1), Day(31));
    const std::string& failure = answer.AsArray().at(services::kAnswerFailure).AsString();
    // The client learns the database's kind and its error; the log, which database.
    EXPECT_EQ(0u, failure.find("postgresql: ")) << failure;
    EXPECT_NE(std::string::npos, failure.find("port " + std::to_string(pg.Port()))) << failure;
    EXPECT_EQ(std::string::npos, failure.find("/faults")) << failure;
    EXPECT_TRUE(answer.AsArray().at(services::kAnswerPacket).IsNull());
    EXPECT_TRUE(c.Connected());  // the client's link to the appserver stays
  }
  EXPECT_NE(std::string::npos, server.Log().find("127.0.0.1:" + std::to_string(pg.Port()) + "/faults"));
  pg.Start();
  for (int round = 0; round < 2; ++round) {
    for (auto& c : conns) EXPECT_EQ(rows, Rows(GetCredCons(c, Day(1), Day(31))));
  }
  // Restarted between two calls: the workers' connections are stale, and
  // nobody is told.
  pg.Stop();
  pg.Start();
  BoundedClients clients(static_cast<int>(conns.size()), [&](int i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rows, Rows(GetCredCons(conns[i], Day(1), Day(31))));
  });
  clients.JoinWithin(60);
}

}  // namespace

namespace {

// The limits of one call, on both back ends: an answer over the largest, a
// database locked by another session, a call past its time. Each ends in a
// failure naming its cause, and the next call is served.
class CallLimits : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (testing_support::PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed";
      pg_ = std::make_unique<testing_support::PgCluster>();
      uri_ = pg_->CreateDatabase("limits");
    } else {
      uri_ = "sqlite:" + dir_ / "limits.sqlite";
    }
    appserver::Generate(uri_, appserver::GenerateOptions{20000, 2008, 3});  // a month of ~1.5 MB
  }
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra) {
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(APPSERVER_PATH, args);
  }
  // The failure of a month's call, made with a bound on how long it may hang.
  static std::string MonthFailure(net::TSocketConnection& c) {
    std::string failure;
    BoundedClients call(1, [&](int) {
      Variant answer = GetCredCons(c, Day(1), Day(31));
      failure = answer.AsArray().at(services::kAnswerFailure).AsString();
      EXPECT_TRUE(answer.AsArray().at(services::kAnswerPacket).IsNull());
    });
    call.JoinWithin(60);
    return failure;
  }

  TempDir dir_{"desk-limits"};
  std::unique_ptr<testing_support::PgCluster> pg_;
  std::string uri_;
};

// Another session holding the strongest lock on the movements while it lives.
class Locker {
 public:
  explicit Locker(const std::string& uri) {
    if (uri.rfind("sqlite:", 0) == 0) {
      EXPECT_EQ(SQLITE_OK, sqlite3_open(uri.substr(7).c_str(), &sqlite_));
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(sqlite_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    } else {
      pg_ = PQconnectdb(uri.c_str());
      PGresult* r = PQexec(pg_, "BEGIN; LOCK TABLE MOVEXTCONS IN ACCESS EXCLUSIVE MODE");
      EXPECT_EQ(PGRES_COMMAND_OK, PQresultStatus(r)) << PQerrorMessage(pg_);
      PQclear(r);
    }
  }
  ~Locker() {
    if (sqlite_) sqlite3_close(sqlite_);  // ends the transaction, and the lock
    if (pg_) PQfinish(pg_);
  }

 private:
  sqlite3* sqlite_ = nullptr;
  PGconn* pg_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, CallLimits, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(CallLimits, AnAnswerOverTheLargestIsRefusedAndAShorterPeriodServed) {
  auto server = Start({"--max-answer-bytes", "1048576"});
  net::TSocketConnection c;
  Connect(c, server->Port());
  EXPECT_EQ("the answer for this period would pass 1 MB; export a shorter period", MonthFailure(c));
  EXPECT_GT(Rows(GetCredCons(c, Day(5), Day(5))), 0u);
  EXPECT_TRUE(LogShows(*server, "getCredCons 2008-03-01..2008-03-31 refused: the packet passed"));
}

TEST_P(CallLimits, ALockAnotherSessionHoldsEndsInTheFailureNamingIt) {
  const std::string kind = GetParam();
  struct {
    std::vector<std::string> args;
    std::string failure;
  } cases[] = {
      {{"--db-lock-timeout", "1"},
       kind + ": " + (kind == "sqlite" ? "the database" : "a table") + " is locked by another session (waited 1 s)"},
      {{"--db-timeout", "1"}, kind + ": the database took longer than 1 s"},  // the wait is part of the call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    auto server = Start(c.args);
    net::TSocketConnection conn;
    Connect(conn, server->Port());
    {
      Locker lock(uri_);
      EXPECT_EQ(c.failure, MonthFailure(conn));
    }
    EXPECT_EQ(20000u, Rows(GetCredCons(conn, Day(1), Day(31))));  // the worker is free again
    EXPECT_NE(std::string::npos, server->Log().find(uri_ + ": ")) << "the log names the database";
  }
}

TEST_F(Faults, AScanPastItsDeadlineEndsWithTheFailureNamingIt) {
  appserver::StoreLimits limits;
  limits.call_timeout = std::chrono::milliseconds(1);
  auto store = appserver::OpenSqliteStore(uri_.substr(7), 2, limits);
  try {
    store->Fetch(appserver::DayRange{Day(1), Day(31)});
    ADD_FAILURE() << "the month came within a millisecond";
  } catch (const appserver::EDatabaseFailure& e) {
    EXPECT_EQ("sqlite: the database took longer than 0.001 s", e.Shown());
  }
}

}  // namespace
