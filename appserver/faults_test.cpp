// The application server under faults, through the real binary: the server
// killed under waiting clients, stopped while it sends, and clients that do
// not read their answers. Every client must end with a clear error or its
// whole answer, nothing may hang, and the database stays as it was.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/credcons_fixture.h"
#include "appserver/generator.h"
#include "appserver/store.h"
#include "data/clientdataset.h"
#include "net/rpcserver.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "testing/pg_cluster.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using db::Variant;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::LogShows;
using testing_support::ReadFile;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr int kMonthRows = 300000;  // a month's answer of ~23 MB: more than the socket buffers hold

using credcons_fixture::Day;
using credcons_fixture::Rows;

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
    return std::make_unique<ServerProcess>(args);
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
  // All the clients are on this machine.
  auto server = Start({"--threads", "1", "--max-connections-per-client", "64"});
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
  std::this_thread::sleep_for(
      std::chrono::milliseconds(100));  // the requests are sent, the first answers are being made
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
  // One worker answers a month in tens of milliseconds: most are still waiting when it dies.
  EXPECT_GE(errors, kClients / 2) << "too few clients were still waiting when the server died";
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

// Waits (at most 30 s) until `count()` is above 0 and has then stayed the
// same for a second: the server has made what it will make while nobody
// reads.
template <typename F>
int Settled(F count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int last = count();
  auto still_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int now = count();
    if (now != last) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (last > 0 && std::chrono::steady_clock::now() - still_since > std::chrono::seconds(1)) {
      break;
    }
  }
  return last;
}

TEST_F(Faults, AHistoryOfErrorsOrOfSmallAnswersDoesNotLetUnreadMonthsPileUp) {
  for (const char* history : {"error answers", "one-day answers"}) {
    SCOPED_TRACE(history);
    // Room for one month's answer (~23 MB), not for two.
    auto server = Start({"--max-inflight-bytes", "33554432", "--idle-timeout", "2", "--threads", "4"});
    net::TSocketConnection conn;
    Connect(conn, server->Port());
    for (int i = 0; i < 100; ++i) {
      if (history[0] == 'e') {
        EXPECT_THROW(conn.AppServer().Call(services::kGetCredCons, {Variant("01/03/2008"), Variant("31/03/2008")}),
                     net::EServerError);
      } else {
        GetCredCons(conn, Day(1 + i % 31), Day(1 + i % 31));
      }
    }
    std::vector<std::unique_ptr<testing_support::RawClient>> readers;
    for (int i = 0; i < 4; ++i) {
      readers.push_back(std::make_unique<testing_support::RawClient>(server->Port()));
      readers.back()->Send(testing_support::Request(1, "open", {Variant(services::kExportCredConsServer)}));
      ASSERT_FALSE(readers.back()->Read().failed);
      readers.back()->Send(
          testing_support::Request(2, services::kGetCredCons, {Variant::FromDate(Day(1)), Variant::FromDate(Day(31))}));
    }
    auto months_made = [&] {
      std::string log = server->Log();
      int n = 0;
      for (size_t at = log.find("getCredCons 2008-03-01..2008-03-31: "); at != std::string::npos;
           at = log.find("getCredCons 2008-03-01..2008-03-31: ", at + 1))
        ++n;
      return n;
    };
    // Nobody reads: the bound plus one answer holds two months at most.
    int made = Settled(months_made);
    EXPECT_GE(made, 1);
    EXPECT_LE(made, 2) << server->Log();
    // As the stuck readers are dropped, the others' answers are made.
    readers.clear();
    EXPECT_EQ(size_t{kMonthRows}, Rows(GetCredCons(conn, Day(1), Day(31))));
  }
}

// A module whose calls make answers of the size asked for, as a store builds
// them: a megabyte at a time, reporting as it goes (or not).
class SizedAnswers {
 public:
  std::shared_ptr<net::RemoteDataModule> Module() {
    auto m = std::make_shared<net::RemoteDataModule>("TESTE.rdmTamanhos");
    m->Bind(
        "reported", [this](const auto& args, const auto& ctx) { return Make(args, ctx, true); },
        net::AnswerSizing::kReported);
    m->Bind("estimated", [this](const auto& args, const auto& ctx) { return Make(args, ctx, false); });
    return m;
  }
  std::atomic<size_t> made_bytes{0};
  std::atomic<int> made{0};
  std::atomic<int> running{0}, most_running{0};  // calls in their handler at once

 private:
  // [size in bytes] or [size, milliseconds the call takes besides].
  Variant Make(const std::vector<Variant>& args, const net::CallContext& ctx, bool reports) {
    if (args.empty() || args.size() > 2 || args[0].type() != Variant::Type::kInteger)
      throw net::ERpcError(net::kErrBadArguments, "a size in bytes, and milliseconds");
    int now = ++running;
    for (int most = most_running; now > most && !most_running.compare_exchange_weak(most, now);) {
    }
    if (args.size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(args[1].AsInteger()));
    --running;
    size_t bytes = static_cast<size_t>(args[0].AsInteger());
    std::string answer;
    while (answer.size() < bytes) {
      size_t step = std::min(bytes - answer.size(), size_t{1} << 20);
      if (reports) ctx.answer.Add(step);
      answer.append(step, 'x');
    }
    made_bytes += bytes;
    ++made;
    return Variant::FromBytes(std::move(answer));
  }
};

TEST(AnswerBudget, AnswersMadeAndNotReadStayWithinTheBoundPlusOneWhateverCameBefore) {
  constexpr size_t kMiB = size_t{1} << 20, kBound = 20 * kMiB;
  // Every answer larger than the socket buffers hold: none leaves the server
  // unread.
  // An estimated call is counted at the largest answer before it: after
  // small answers only a reported one is held to the bound.
  struct {
    const char* what;
    const char* method;
    bool small_before;          // small answers before, besides error answers
    std::vector<size_t> sizes;  // one client each
  } cases[] = {
      {"reported, mixed sizes", "reported", true, {8 * kMiB, 6 * kMiB, 12 * kMiB, 6 * kMiB, 8 * kMiB, 10 * kMiB}},
      {"estimated", "estimated", false, {8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB}},
      {"one larger than the bound goes, alone", "reported", true, {30 * kMiB, 30 * kMiB, 6 * kMiB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizedAnswers sized;
    net::ServerSettings settings;
    settings.max_inflight_bytes = kBound;
    settings.threads = 4;
    net::RpcServer server(settings);
    server.Host(sized.Module());
    int port = server.Listen("127.0.0.1", 0);
    std::thread serving([&] { server.Run(); });

    // Before: error answers and small ones, which an average of answers
    // would count as what the next call makes.
    net::TSocketConnection history;
    Connect(history, port, "TESTE.rdmTamanhos");
    for (int i = 0; i < 50; ++i) {
      if (c.small_before) {
        EXPECT_EQ(1000u, history.AppServer().Call(c.method, {Variant(int64_t{1000})}).AsString().size());
      }
      EXPECT_THROW(history.AppServer().Call(c.method, {Variant("big")}), net::EServerError);
    }
    sized.made = 0;
    sized.made_bytes = 0;

    std::vector<std::unique_ptr<testing_support::RawClient>> readers;
    for (size_t size : c.sizes) {
      readers.push_back(std::make_unique<testing_support::RawClient>(port));
      readers.back()->Send(testing_support::Request(1, "open", {Variant("TESTE.rdmTamanhos")}));
      ASSERT_FALSE(readers.back()->Read().failed);
      readers.back()->Send(testing_support::Request(2, c.method, {Variant(static_cast<int64_t>(size))}));
    }
    int made = Settled([&] { return sized.made.load(); });
    size_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
    EXPECT_LE(sized.made_bytes.load(), kBound + largest) << made << " answers made";
    EXPECT_LT(made, static_cast<int>(c.sizes.size()));
    EXPECT_GE(made, 1);
    // As they read, the waiting answers are made.
    BoundedClients reading(static_cast<int>(readers.size()), [&](int i) {
      EXPECT_EQ(c.sizes[i], readers[i]->Read().result.AsString().size()) << "reader " << i;
    });
    reading.JoinWithin(60);
    server.Stop();
    serving.join();
  }
}

// An answer whose bytes a handler made in parts goes out byte for byte as
// the same answer made whole: inside the message when small, as its tail
// when large, the parts' skipped heads left out.
TEST(AnswerParts, GoOutAsTheSameBytesAsTheAnswerMadeWhole) {
  struct Part {
    size_t size, from;
  };
  const std::vector<std::vector<Part>> cases = {
      {{100, 0}, {300, 20}, {0, 0}},                          // a few hundred bytes: inside the message
      {{1 << 20, 0}, {300000, 150}, {151, 151}, {70000, 0}},  // megabytes, an empty part among them: the tail
  };
  net::ServerSettings settings;
  settings.threads = 2;
  net::RpcServer server(settings);
  auto m = std::make_shared<net::RemoteDataModule>("TESTE.rdmPartes");
  m->Bind("parts", [&](const std::vector<Variant>& args, const net::CallContext&) {
    const auto& parts = cases.at(static_cast<size_t>(args.at(0).AsInteger()));
    std::vector<net::AnswerPart> bulk;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string bytes(parts[i].size, static_cast<char>('a' + i));
      for (size_t j = 0; j < bytes.size(); j += 97) bytes[j] = static_cast<char>(j);
      bulk.push_back(net::AnswerPart{std::move(bytes), parts[i].from});
    }
    return net::Answer({Variant("")}, std::move(bulk));
  });
  server.Host(m);
  int port = server.Listen("127.0.0.1", 0);
  std::thread serving([&] { server.Run(); });
  testing_support::RawClient client(port);
  client.Send(testing_support::Request(1, "open", {Variant("TESTE.rdmPartes")}));
  ASSERT_FALSE(client.Read().failed);
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    std::string joined;
    for (size_t i = 0; i < cases[c].size(); ++i) {
      std::string bytes(cases[c][i].size, static_cast<char>('a' + i));
      for (size_t j = 0; j < bytes.size(); j += 97) bytes[j] = static_cast<char>(j);
      joined += bytes.substr(cases[c][i].from);
    }
    std::string whole;
    net::EncodeResult(whole, 7, Variant(std::vector<Variant>{Variant(""), Variant::FromBytes(joined)}));
    client.Send(testing_support::Request(7, "parts", {Variant(static_cast<int64_t>(c))}));
    EXPECT_TRUE(whole == client.ReadMessage()) << "the bytes differ";
  }
  server.Stop();
  serving.join();
}

TEST(AnswerBudget, OnceAFirstAnswerShowsItsSizeSmallCallsRunTogether) {
  SizedAnswers sized;
  net::ServerSettings settings;
  settings.threads = 4;
  net::RpcServer server(settings);
  server.Host(sized.Module());
  int port = server.Listen("127.0.0.1", 0);
  std::thread serving([&] { server.Run(); });
  // All at once on a fresh server: the first is made alone, the ones that
  // waited behind it then together.
  BoundedClients clients(8, [&](int) {
    net::TSocketConnection c;
    Connect(c, port, "TESTE.rdmTamanhos");
    EXPECT_EQ(1000u,
              c.AppServer().Call("estimated", {Variant(int64_t{1000}), Variant(int64_t{300})}).AsString().size());
  });
  clients.JoinWithin(60);
  EXPECT_GE(sized.most_running.load(), 2);
  server.Stop();
  serving.join();
}

TEST(DatabaseFaults, PostgresqlGoneIsAFailureNamingItAndItsReturnIsServed) {
  if (testing_support::PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
  testing_support::PgCluster pg;
  std::string uri = pg.CreateDatabase("faults");
  appserver::Generate(uri, appserver::GenerateOptions{});
  // Each worker keeps its own connection: every one of them must find its way back.
  ServerProcess server({"--database", uri, "--threads", "2"});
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
    uri_ = testing_support::FreshDatabase(GetParam(), pg_, "limits", dir_ / "limits.sqlite");
    if (uri_.empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed";
    appserver::Generate(uri_, appserver::GenerateOptions{20000, 2008, 3});  // a month of ~1.5 MB
  }
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra) {
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(args);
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
    std::string code;  // what a client that asks for coded failures gets beside the text
  } cases[] = {
      {{"--db-lock-timeout", "1"},
       kind + ": " + (kind == "sqlite" ? "the database" : "a table") + " is locked by another session (waited 1 s)",
       kind == "sqlite" ? "database_locked" : "table_locked"},
      {{"--db-timeout", "1"},
       kind + ": the database took longer than 1 s",
       "took_longer"},  // the wait is part of the call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    auto server = Start(c.args);
    net::TSocketConnection conn, coded;
    Connect(conn, server->Port());
    coded.SetOpenOptions({net::kOptionCodedFailures});
    Connect(coded, server->Port());
    {
      Locker lock(uri_);
      EXPECT_EQ(c.failure, MonthFailure(conn));
      // The text stays where a peer reads it; the code and its values follow.
      Variant answer = GetCredCons(coded, Day(1), Day(31));
      const auto& items = answer.AsArray();
      ASSERT_EQ(3u, items.size());
      EXPECT_EQ(c.failure, items[services::kAnswerFailure].AsString());
      EXPECT_TRUE(items[services::kAnswerPacket].IsNull());
      const auto& code = items[2].AsArray();
      ASSERT_EQ(2u, code.size());
      EXPECT_EQ(c.code, code[0].AsString());
      ASSERT_EQ(2u, code[1].AsArray().size());
      EXPECT_EQ(kind, code[1].AsArray()[0].AsString());
      EXPECT_EQ(1.0, code[1].AsArray()[1].AsFloat()) << "the seconds waited";
    }
    EXPECT_EQ(20000u, Rows(GetCredCons(conn, Day(1), Day(31))));  // the worker is free again
    EXPECT_NE(std::string::npos, server->Log().find(uri_ + ": ")) << "the log names the database";
  }
}

TEST_P(CallLimits, AWaitForMemoryIsNotCountedAgainstTheDatabasesDeadline) {
  // A month far more than the socket buffers hold, even grown under load:
  // its unread answer keeps the bound full until its reader hangs up.
  appserver::Generate(uri_, appserver::GenerateOptions{400000, 2008, 3});
  auto server = Start({"--max-inflight-bytes", "1048576", "--db-timeout", "1", "--memory-wait", "30", "--idle-timeout",
                       "30", "--threads", "2"});
  net::TSocketConnection conn;
  Connect(conn, server->Port());
  // One day is read on one connection (PostgreSQL); half a month in slices,
  // long enough to meet the deadline's checks while it is scanned (SQLite).
  int stuck_calls = 0;
  for (int last : {5, 20}) {
    SCOPED_TRACE(last);
    auto stuck = std::make_unique<testing_support::RawClient>(server->Port());
    stuck->Send(testing_support::Request(1, "open", {Variant(services::kExportCredConsServer)}));
    ASSERT_FALSE(stuck->Read().failed);
    stuck->Send(
        testing_support::Request(2, services::kGetCredCons, {Variant::FromDate(Day(1)), Variant::FromDate(Day(31))}));
    // This round's stuck call, not the one before it.
    ASSERT_TRUE(LogShows(*server, "getCredCons 2008-03-01..2008-03-31: ", 20, ++stuck_calls));
    std::thread hang_up([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past --db-timeout, within --memory-wait
      stuck.reset();
    });
    const auto started = std::chrono::steady_clock::now();
    Variant answer = GetCredCons(conn, Day(5), Day(last));
    const auto waited = std::chrono::steady_clock::now() - started;
    hang_up.join();
    EXPECT_GT(Rows(answer), 0u);
    EXPECT_GE(waited, std::chrono::seconds(2)) << "the call did not wait for the stuck answer";
  }
  EXPECT_NE(std::string::npos, server->Log().find("later calls wait")) << server->Log();
}

TEST_F(Faults, ASinkWaitingForItsReaderIsNotCountedAgainstTheDatabasesDeadline) {
  // A sink that waits on pieces, as the frames of a client that reads
  // slowly do: the waits add up to twice the call's time on the database,
  // which the scan itself keeps well within.
  appserver::StoreLimits limits;
  limits.call_timeout = std::chrono::seconds(2);
  auto store = appserver::OpenSqliteStore(uri_.substr(7), 2, limits);
  struct SlowReader : appserver::PieceSink {
    size_t pieces = 0, rows = 0;
    void Take(appserver::PieceOfAnswer& piece) override {
      rows += piece.rows;
      if (pieces++ < 8) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  } sink;
  store->Fetch(
      appserver::DayRange{Day(1), Day(31)}, [](size_t) {}, &sink);
  EXPECT_GT(sink.pieces, 8u);
  EXPECT_EQ(static_cast<size_t>(kMonthRows), sink.rows);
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
