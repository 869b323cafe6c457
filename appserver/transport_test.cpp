// The application server's transport against SQLite, through real
// processes: connections, limits, logs, start and stop, the sample database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/credcons_fixture.h"
#include "appserver/generator.h"
#include "appserver/store.h"
#include "data/packet.h"
#include "data/clientdataset.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"
#include "testing/file_size_limit.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using credcons_fixture::Day;
using credcons_fixture::Days;
using credcons_fixture::kFixture;
using db::Variant;
using testing_support::AppServerPath;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::RawClient;
using testing_support::Request;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Points the user's data folder into the test's folder while it lives, so no
// default database lands in the real one.
struct DataHome {
  // Holds a value only when had is true. It is a copy, because the pointer getenv returned may no
  // longer be good once setenv has changed the variable.
  std::string old;
  bool had;
  // Absent and empty are different states here: had records whether the variable existed at all,
  // and old is read only then, since a std::string must not be built from a null pointer.
  explicit DataHome(const std::string& dir) : had(std::getenv("XDG_DATA_HOME") != nullptr) {
    if (had) old = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  // Puts back exactly what was there, so a variable that was absent is removed again rather than
  // left empty. Tests that run later in this process see the environment they would have had.
  ~DataHome() {
    if (had)
      ::setenv("XDG_DATA_HOME", old.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
};

// ---- the transport, against SQLite ----------------------------------------------------

class Transport : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees rows another one left. The / binds tighter than the +,
  // so the file path is joined first and the scheme put in front of it.
  void SetUp() override {
    uri_ = "sqlite:" + dir_ / "credcons.sqlite";
    appserver::CreateSchema(uri_);
    appserver::ExecSql(uri_, kFixture);
  }
  // Starts a server on the fixture's database, with the test's own options after it. The caller
  // owns the process through the pointer; tests that need another database build a ServerProcess
  // themselves.
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(args);
  }
  // Proves the server still takes new clients: it makes a fresh connection and asks for day 5
  // alone, for which the fixture yields two rows. A failed connect leaves as an exception, which
  // the descriptor test below relies on to retry; a wrong count is a non-fatal failure.
  static void ExpectServes(int port) {
    net::TSocketConnection c;
    Connect(c, port);
    EXPECT_EQ(2u, Days(GetCredCons(c, Day(5), Day(5))).size());
  }

  // The fixture is destroyed after the locals of a test body, so the folder outlives the servers
  // and connections a test holds there.
  TempDir dir_;
  std::string uri_;
};

TEST_F(Transport, ServerNotRunningIsASocketErrorNamingHostAndPort) {
  int port = testing_support::FreePort();
  net::TSocketConnection c;
  try {
    Connect(c, port);
    ADD_FAILURE() << "connected";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused", e.Message());
  }
  EXPECT_FALSE(c.Connected());
  // The failed connect must leave the object in a defined state: a call on it reports a socket
  // error too.
  EXPECT_THROW(c.AppServer().Call(services::kGetCredCons, {}), net::ESocketError);
}

TEST_F(Transport, CallBeforeOpenIsAnError) {
  auto server = Start();
  RawClient raw(server->Port());
  // RawClient sends the bytes as given and does no open of its own, which makes this order
  // possible. The id 5 must come back in the answer, showing that the error belongs to this
  // request.
  raw.Send(Request(5, "getCredCons", {Variant::FromDate(Day(5)), Variant::FromDate(Day(5))}));
  net::Response r = raw.Read();
  EXPECT_EQ(5u, r.id);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(net::kErrNotOpen, r.error_code);
  EXPECT_EQ("no server opened: call open with a server name first", r.error_message);
}

TEST_F(Transport, GarbageClosesOnlyThatConnection) {
  // The limit is set low so that the last case, with its name of 2000 characters, goes over it
  // without a large message.
  auto server = Start({"--max-request-bytes", "1024"});
  // Connected before the garbage arrives and used again after all of it, so it shows that
  // connections already open survive, while ExpectServes covers new ones.
  net::TSocketConnection bystander;
  Connect(bystander, server->Port());
  struct {
    const char* what;
    // Literals holding a zero byte are given their length, because a plain conversion would stop
    // at that byte: the 2 GiB case would shrink from 11 bytes to 1 and test something else.
    std::string bytes;
  } cases[] = {
      {"a byte that starts no value", "\xc1"},
      {"an array of four billion", std::string("\xdd\xff\xff\xff\xff", 5)},
      {"a bin of 2 GiB", std::string("\x94\x00\x01\xa1m\x91\xc6\x7f\xff\xff\xff", 11)},
      {"arrays nested a hundred deep", std::string(100, '\x91')},
      {"a string, not a request", "\xa5hello"},
      {"a response sent as a request", std::string("\x94\x01\x01\xc0\xc0", 5)},
      {"a request over the byte limit", Request(1, "open", {Variant(std::string(2000, 'x'))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient raw(server->Port());
    raw.Send(c.bytes);
    EXPECT_TRUE(raw.ClosedWithin(10));
    ExpectServes(server->Port());
  }
  EXPECT_EQ(2u, Days(GetCredCons(bystander, Day(5), Day(5))).size());
}

TEST_F(Transport, SilentOrTrickleClientIsDroppedAndHoldsUpNobody) {
  // One worker: a client that held it would stop every other call.
  auto server = Start({"--idle-timeout", "3", "--threads", "1"});
  RawClient silent(server->Port());
  RawClient trickle(server->Port());
  std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  // Atomic because the main thread polls it while the slow thread runs. The plain sent and dropped
  // are written by that thread alone and read only after the join.
  std::atomic<bool> trickling{true};
  int sent = 0;
  bool dropped = false;
  std::thread slow([&] {
    // One byte a second: the whole request would take far longer than allowed.
    for (char b : open) {
      trickle.Send(std::string(1, b));
      ++sent;
      // The wait for a close also sets the pace: it takes up to a second when the connection stays
      // open, and ends the loop as soon as the server drops it.
      if ((dropped = trickle.ClosedWithin(1))) break;
    }
    trickling = false;
  });
  // Meanwhile another client's calls go through, one after another.
  int calls_meanwhile = 0;
  {
    net::TSocketConnection c;
    Connect(c, server->Port());
    // Two things end this loop: the slow thread finishing, or 1000 calls, so that it cannot run on
    // for ever.
    while (trickling && calls_meanwhile < 1000) {
      EXPECT_EQ(2u, Days(GetCredCons(c, Day(5), Day(5))).size());
      ++calls_meanwhile;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  slow.join();
  EXPECT_TRUE(dropped) << "still connected after " << sent << " bytes";
  // Dropped at the idle limit, whatever it had sent: not at once, not at the end.
  EXPECT_GE(sent, 2);
  // With a limit of 3 s and a byte a second, bytes go out at about 0, 1, 2 and perhaps 3 s, so 3
  // or 4 are expected. The bounds of 2 and 6 leave room for a slow machine. A timer that restarted
  // with each byte would let the whole request through and fail here.
  EXPECT_LE(sent, 6);
  // Three seconds with a pause of 100 ms after each call leave room for nearly 30 calls. Ten is a
  // cautious floor that a blocked single worker would not reach.
  EXPECT_GE(calls_meanwhile, 10);
  EXPECT_TRUE(silent.ClosedWithin(5));
  EXPECT_NE(std::string::npos, server->Log().find("dropped: no whole request for 3 s")) << server->Log();
  ExpectServes(server->Port());
}

TEST_F(Transport, ClientsBeyondTheLimitAreRefusedClearly) {
  auto server = Start({"--max-connections", "1"});
  // Not resting (it has not opened a server yet): it keeps its place.
  auto first = std::make_unique<RawClient>(server->Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted before the second
  net::TSocketConnection second;
  try {
    // The refusal reaches the client as a server error with a code, not as a bare closed socket,
    // so a user can be told why.
    Connect(second, server->Port());
    ADD_FAILURE() << "second client opened";
  } catch (const net::EServerError& e) {
    EXPECT_EQ(net::kErrServerBusy, e.Code());
    EXPECT_EQ("server busy: too many connections", e.Message());
  }
  EXPECT_FALSE(second.Connected());
  first.reset();  // its place comes free once the server sees it close
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The server learns of the close in its own time, so the same object tries again until it gets
  // in. Only a server error is retried; a socket error would leave the loop and fail the test. If
  // the deadline passes, the call below fails on an unopened connection.
  while (!second.Connected() && std::chrono::steady_clock::now() < until) {
    try {
      Connect(second, server->Port());
    } catch (const net::EServerError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(2u, Days(GetCredCons(second, Day(5), Day(5))).size());
}

TEST_F(Transport, ConnectionIdleBetweenCallsOutlivesTheIdleTimeoutAHalfSentRequestDoesNot) {
  const std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  const std::string call = Request(2, services::kGetCredCons, {Variant::FromDate(Day(5)), Variant::FromDate(Day(5))});
  struct {
    const char* what;
    std::vector<std::string> options;
    // Decides the first request, and with it the expected answer: an open succeeds, while a call
    // without one fails but leaves the connection up.
    bool opens;        // else its first call comes before any open
    // Empty means nothing more is sent and the connection just rests. The five bytes of the second
    // case begin a request that never ends.
    std::string then;  // sent after the first answer
    bool dropped;      // within the wait below
    // Null where no drop is expected, so the log is not searched.
    const char* logged;
  } cases[] = {
      {"idle between calls past --idle-timeout", {"--idle-timeout", "1"}, true, "", false, nullptr},
      {"a request begun and left",
       {"--idle-timeout", "1"},
       true,
       call.substr(0, 5),
       true,
       "dropped: no whole request for 1 s"},
      {"idle past --idle-between-calls",
       {"--idle-between-calls", "1"},
       true,
       "",
       true,
       "dropped: idle between calls for 1 s"},
      {"idle without a server opened", {"--idle-timeout", "1"}, false, "", true, "dropped: no whole request for 1 s"},
  };
  // Each case has its own options, and so needs a server of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = Start(c.options);
    RawClient raw(server->Port());
    raw.Send(c.opens ? open : call);
    EXPECT_EQ(!c.opens, raw.Read().failed);
    raw.Send(c.then);
    // Three seconds is well past the limits of 1 s, so the wait serves both outcomes: long enough
    // to see a drop, and long enough to show that a resting connection outlived --idle-timeout.
    EXPECT_EQ(c.dropped, raw.ClosedWithin(3));
    if (c.logged) {
      // Waits for the line, since the client may see the close before the log shows it.
      EXPECT_TRUE(testing_support::LogShows(*server, c.logged, 5)) << server->Log();
    }
    if (c.dropped) continue;
    raw.Send(call);  // the connection still serves
    net::Response r = raw.Read();
    EXPECT_EQ(2u, r.id);
    EXPECT_FALSE(r.failed);
  }
}

// Requests whose names are any bytes, as a careless or hostile peer sends
// them: id 1, the name a str (of fewer than 256 bytes).
std::string Str(const std::string& bytes) { return "\xd9" + std::string(1, static_cast<char>(bytes.size())) + bytes; }
// The length 3 is needed because the second byte is zero. Str puts the size in one byte, so a name
// of 5 bytes is preceded by the byte 5; the name itself goes out unchecked, which is why these
// helpers exist beside Request.
std::string OpenNamed(const std::string& name) {
  return std::string("\x94\x00\x01", 3) + Str("open") + "\x91" + Str(name);
}
// Sends an empty argument list, so the tests must get the error about the name and not one about
// missing arguments.
std::string CallNamed(const std::string& method) { return std::string("\x94\x00\x01", 3) + Str(method) + "\x90"; }

TEST_F(Transport, NamesThatAreNoUtf8OrNotHostedGetTheirOwnErrors) {
  struct {
    const char* what;
    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // written whole, \xa9dito would be read as \xa9d followed by "ito".
    std::string request;
    // A method name is looked up only on an opened server; without the open, these cases would get
    // the "not open" error instead.
    bool opened_first;
    int code;
    // The two bytes c3 a9 of an accented e arrive as the single CP1252 byte e9, while the Chinese
    // names have no CP1252 form and keep their UTF-8 bytes.
    std::string message;  // as the client reads it (CP1252 where it can)
  } cases[] = {
      {"open, a name that is not UTF-8", OpenNamed("ZMT\xff\xfe"), false, net::kErrBadArguments,
       "open: the server name is not valid UTF-8"},
      {"open, a name CP1252 cannot hold", OpenNamed("\xe4\xb8\xad\xe6\x96\x87"), false, net::kErrUnknownServer,
       "unknown server '\xe4\xb8\xad\xe6\x96\x87'"},
      {"a method name that is not UTF-8", CallNamed("get\xc3(Cons"), true, net::kErrUnknownMethod,
       "unknown method: its name is not valid UTF-8"},
      {"a method name in UTF-8",
       CallNamed("getCr\xc3\xa9"
                 "dito"),
       true, net::kErrUnknownMethod,
       "unknown method 'getCr\xe9"
       "dito' of ZMT07720.rdmExportCredCons"},
      {"a method name CP1252 cannot hold", CallNamed("\xe8\x8e\xb7\xe5\x8f\x96"), true, net::kErrUnknownMethod,
       "unknown method '\xe8\x8e\xb7\xe5\x8f\x96' of ZMT07720.rdmExportCredCons"},
  };
  auto server = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient raw(server->Port());
    if (c.opened_first) {
      raw.Send(Request(7, "open", {Variant(services::kExportCredConsServer)}));
      ASSERT_FALSE(raw.Read().failed);
    }
    raw.Send(c.request);
    net::Response r = raw.Read();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(c.code, r.error_code);
    EXPECT_EQ(c.message, r.error_message);
    // Unlike garbage, a bad name sits in a well-formed request, so it costs only that request. For
    // the cases opened before, this also shows that a second open on one connection is accepted.
    raw.Send(Request(9, "open", {Variant(services::kExportCredConsServer)}));  // and the connection goes on
    EXPECT_FALSE(raw.Read().failed);
  }
}

TEST_F(Transport, ClientTextInTheLogCannotForgeALine) {
  auto server = Start();
  // Reads like the server's own line for a client that opened a server; only a raw line break in
  // front of it would make it pass for one.
  const std::string forged = "127.0.0.1:1 opened ZMT07720.rdmExportCredCons";
  struct {
    std::string name;
    const char* logged;
  } cases[] = {
      {"x\n" + forged, "'x\\n127.0.0.1:1 opened"},
      {"y\r\x1b[2K" + forged, "'y\\r\\x1b[2K127.0.0.1:1 opened"},
      {"z\xc2\x9b"
       "2J",
       "'z\\u009b2J'"},                // a C1 control: the terminal's CSI
      {"w\xff\x1b", "'w\\xff\\x1b'"},  // no UTF-8: its bytes are shown, not the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    RawClient raw(server->Port());
    raw.Send(OpenNamed(c.name));
    EXPECT_TRUE(raw.Read().failed);
    // The log is read without waiting, so the test relies on the line being written before the
    // client has its answer.
    EXPECT_NE(std::string::npos, server->Log().find(c.logged)) << server->Log();
  }
  std::string log = server->Log();
  // The forged words may appear inside a quoted name, so the search is for them at the start of a
  // line. The next two look for raw control bytes in the whole log.
  EXPECT_EQ(std::string::npos, log.find("\n" + forged)) << log;
  EXPECT_EQ(std::string::npos, log.find("\x1b")) << log;
  EXPECT_EQ(std::string::npos, log.find("\xc2\x9b")) << log;
}

TEST_F(Transport, OneMachineCannotTakeEveryPlace) {
  auto server = Start({"--max-connections-per-client", "2"});
  const std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  // Connections that have not opened a server yet do not rest: they keep
  // their places.
  std::vector<std::unique_ptr<RawClient>> mine;
  for (int i = 0; i < 2; ++i) mine.push_back(std::make_unique<RawClient>(server->Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted before the third
  RawClient third(server->Port());
  third.Send(open);
  net::Response r = third.Read();
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  EXPECT_EQ("server busy: too many connections from 127.0.0.1", r.error_message);
  EXPECT_TRUE(third.ClosedWithin(5));
  RawClient other_machine(server->Port(), "127.0.0.2");
  other_machine.Send(open);
  EXPECT_FALSE(other_machine.Read().failed);
  mine.pop_back();  // a place of this machine comes free once the server sees it close
  bool served = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!served && std::chrono::steady_clock::now() < until) {
    // A refused connection is closed by the server, so each try needs a new one.
    RawClient again(server->Port());
    again.Send(open);
    served = !again.Read().failed;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

TEST_F(Transport, RefusalsPastTheSixtyFourPendingAreStillAnswered) {
  // All these clients share one address. The limit per client is raised far above their number so
  // that only the total limit refuses them, with its own message.
  auto server = Start({"--max-connections", "1", "--max-connections-per-client", "1000"});
  RawClient served(server->Port());  // not resting: it keeps its place
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Clients that send nothing: each holds a refusal that waits for its request.
  std::vector<std::unique_ptr<RawClient>> silent;
  // Fills the 64 refusals that may wait for a request, so that the next client meets the case
  // under test.
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<RawClient>(server->Port()));
  // Accepted after those: answered at once, with id 0 while no request has come.
  RawClient quiet(server->Port());
  // Reads without having sent anything: an answer can come only if the server does not wait for
  // the request.
  net::Response r = quiet.Read();
  EXPECT_EQ(0u, r.id);
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  EXPECT_EQ("server busy: too many connections", r.error_message);
  EXPECT_TRUE(quiet.ClosedWithin(5));
  RawClient asking(server->Port());
  asking.Send(Request(3, "open", {Variant(services::kExportCredConsServer)}));
  r = asking.Read();
  EXPECT_TRUE(r.id == 0 || r.id == 3) << r.id;  // 3 when the request was in before the answer went
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  // The flood must not have cost the first client its place, nor the server its ability to answer
  // it.
  served.Send(Request(1, "open", {Variant(services::kExportCredConsServer)}));
  EXPECT_FALSE(served.Read().failed);
}

TEST_F(Transport, AcceptFailingInABurstIsLoggedOnceWithACount) {
  // Several I/O threads: the accepted connections' lines come from other
  // threads, between the failures.
  auto server = Start({"--io-threads", "4"});
  // One call served first: the sanitizers' first look at a type needs descriptors of its own, which the
  // server will not have during the burst.
  ExpectServes(server->Port());
  // Its connection closed on the server too: its descriptor is not counted.
  ASSERT_TRUE(testing_support::LogShows(*server, " closed")) << server->Log();
  // Leave the server two descriptors: the clients past them cannot be accepted.
  auto count_fds = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(server->Pid()) + "/fd")) {
      (void)e;
      ++n;
    }
    return n;
  };
  // Counted once the call's descriptors have settled (a worker may still be
  // closing one of the store's as its answer reaches the client).
  int open_fds = count_fds();
  // Settled means two equal counts 100 ms apart; after 20 rounds, about two seconds, the last
  // count is taken as it is.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int now = count_fds();
    if (now == open_fds) break;
    open_fds = now;
  }
  rlimit old{}, low{};
  ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, nullptr, &old));
  // Only the soft limit is lowered. The hard limit stays, so the soft one can be raised again
  // later without special rights.
  low = old;
  // The limit bounds descriptor numbers, not just their count: with 30 open, numbered 0 to 29, a
  // limit of 32 leaves 30 and 31.
  low.rlim_cur = static_cast<rlim_t>(open_fds + 2);
  ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, &low, nullptr));
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    // All five connects can succeed although the server accepts only some, because the kernel
    // completes connections in the listen queue before accept is called.
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<RawClient>(server->Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // accept fails every 100 ms meanwhile
    // Restored while the clients are still connected, so the waiting ones can be accepted once
    // descriptors are available.
    ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, &old, nullptr));
  }
  // Serves again once descriptors are free: the next retry accepts.
  std::string last_error;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (bool served = false; !served;) {
    try {
      ExpectServes(server->Port());
      served = true;
    } catch (const std::exception& e) {
      last_error = e.what();
      // Ends the test at the deadline, with the last error and the log, instead of retrying for
      // ever.
      ASSERT_LT(std::chrono::steady_clock::now(), until) << last_error << "\n" << server->Log();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the burst is over: its count is written
  std::vector<std::string> lines;
  std::istringstream log(server->Log());
  for (std::string line; std::getline(log, line);)
    if (line.find("accept failed") != std::string::npos) lines.push_back(line);
  // Many failures must give exactly two lines: the first at once, the second with the count of the
  // rest. Lines of other threads in between must not make the server start a new burst.
  ASSERT_EQ(2u, lines.size()) << server->Log();
  EXPECT_EQ("appserver: accept failed: Too many open files", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("accept failed: Too many open files (")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(" more times in ")) << lines[1];
}

TEST_F(Transport, ManyClientsAtOnceGetTheirOwnAnswers) {
  // Fewer workers than the 12 clients, so calls from different connections have to share them.
  auto server = Start({"--threads", "4"});
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&, i] {
      net::TSocketConnection c;
      Connect(c, server->Port());
      for (int k = 0; k < 5; ++k) {
        // Alternate periods so a mixed-up answer shows.
        bool wide = (i + k) % 2 == 0;
        // Days 5 to 7 hold five rows and day 5 alone two, so an answer delivered to the wrong
        // client is likely to have the wrong size. Client 0 starts wide and client 1 narrow.
        if (Days(GetCredCons(c, Day(5), wide ? Day(7) : Day(5))).size() == (wide ? 5u : 2u)) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  // 12 clients with 5 calls each make 60; a lower number means some answer had the wrong size.
  EXPECT_EQ(60, good.load());
}

TEST_F(Transport, ServerKilledDuringTheCallIsASocketErrorNotAHang) {
  // Enough rows that the answer takes a while to make and to send.
  std::string big = "sqlite:" + dir_ / "big.sqlite";
  appserver::Generate(big, appserver::GenerateOptions{300000, 2008, 3});
  auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", big});
  net::TSocketConnection c;
  Connect(c, server->Port());
  pid_t pid = server->Pid();
  int hooks = 0;
  // Set after Connect, so its first run falls within the large call. The counter makes sure the
  // signal is sent once, however often the client waits.
  net::SetWaitHook([&] {
    if (++hooks == 1) ::kill(pid, SIGKILL);
  });
  try {
    GetCredCons(c, Day(1), Day(31));
    ADD_FAILURE() << "the call came back";
  } catch (const net::ESocketError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("127.0.0.1:" + std::to_string(server->Port()))) << e.Message();
  }
  // The hook refers to locals of this test and is shared by later calls in the process, so it must
  // be removed before they go out of scope.
  net::SetWaitHook(nullptr);
  // Shows that the client really was waiting when the server died; otherwise the error could have
  // come from elsewhere.
  EXPECT_GE(hooks, 1);
  EXPECT_FALSE(c.Connected());
  // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(128 + SIGKILL, server->Stop(SIGKILL));
}

TEST_F(Transport, SigtermStopsTheServerCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto server = Start();
    net::TSocketConnection c;
    Connect(c, server->Port());  // a client still connected does not keep it up
    // An exit code of 0 means the server handled the signal and ended by itself; dying of it would
    // give 128 plus the signal number.
    EXPECT_EQ(0, server->Stop(sig)) << server->Log();
  }
}

TEST_F(Transport, WithoutADatabaseItMakesTheSampleInTheUsersDataFolder) {
  // Must come before the server starts, which finds its data folder through this variable. The
  // folder does not exist yet: the server has to make it along with the file.
  DataHome data_home(dir_ / "data");
  {
    ServerProcess server({});
    net::TSocketConnection c;
    Connect(c, server.Port());
    EXPECT_EQ(400u, Days(GetCredCons(c, Day(1), Day(31))).size());
  }
  EXPECT_EQ(0, ::access((dir_ / "data/desk/appserver.sqlite").c_str(), R_OK));
}

TEST_F(Transport, BadCommandLinesAndMissingDatabasesFailAtStart) {
  struct {
    std::vector<std::string> args;
    // 2 stands for a command line that is refused, 1 for a database that cannot be used. The
    // numeric cases lie just outside their ranges, such as 65535 and 8388609 for --frame-bytes.
    int code;
    const char* says;
  } cases[] = {
      {{"--listen", "nowhere"}, 2, "--listen wants HOST:PORT"},  // and makes no default database
      {{"--database", "mysql://db/x"}, 2, "a database is sqlite:PATH or postgresql://"},
      {{"--threads", "0"}, 2, "--threads wants a number from 1"},
      {{"--frame-level", "-8"}, 2, "--frame-level wants a number from -7 to 9, not '-8'"},
      {{"--frame-level", "10"}, 2, "--frame-level wants a number from -7 to 9, not '10'"},
      {{"--loopback-frames", "zstd"}, 2, "--loopback-frames wants stored or compressed, not 'zstd'"},
      {{"--frame-bytes", "65535"}, 2, "--frame-bytes wants a number from 65536 to 8388608"},
      {{"--frame-bytes", "8388609"}, 2, "--frame-bytes wants a number from 65536 to 8388608"},
      {{"--idle-timeout"}, 2, "--idle-timeout needs a value"},
      {{"--bogus", "1"}, 2, "unknown option '--bogus'"},
      {{"--database", "sqlite:" + dir_ / "missing.sqlite", "--listen", "127.0.0.1:0"}, 1, "missing.sqlite"},
      {{"--database", "sqlite:" + dir_ / "missing.sqlite"},
       1,
       "there is no such file; make one with appserver --generate sqlite:"},
      {{"--check", "sqlite:" + dir_ / "missing.sqlite"}, 1, "make one with appserver --generate"},
  };
  // Several cases name no database. If one got as far as making the default, it would land here,
  // where the last check finds it.
  DataHome data_home(dir_ / "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{AppServerPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string log = dir_ / "cmdline.log";
    ::unlink(log.c_str());
    // The log is removed before each run so that text from the case before cannot satisfy the
    // search. The time limit ends the wait should a bad command line start a server after all.
    EXPECT_EQ(c.code, testing_support::RunProgram(argv, log, std::chrono::seconds(20)));
    EXPECT_NE(std::string::npos, testing_support::ReadFile(log).find(c.says)) << testing_support::ReadFile(log);
  }
  EXPECT_NE(0, ::access((dir_ / "data").c_str(), F_OK));  // nothing made
}

TEST_F(Transport, GenerateReplacesTheFileWholeOrNotAtAll) {
  std::string path = dir_ / "gen/sample.sqlite";
  ::mkdir((dir_ / "gen").c_str(), 0755);
  auto generate = [&](const char* rows) {
    return testing_support::RunProgram({AppServerPath(), "--generate", "sqlite:" + path, "--rows", rows},
                                       dir_ / "generate.log", std::chrono::seconds(60));
  };
  // Lists everything in the folder, so a temporary file left behind by either a failed or a
  // successful run shows up as an extra name.
  auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "gen")) names.push_back(e.path().filename());
    return names;
  };
  ASSERT_EQ(0, generate("10"));
  ::chmod(path.c_str(), 0640);
  const std::string before = testing_support::ReadFile(path);

  int code = 0;
  {
    // Stands in for a full disk: 20000 rows do not fit in 64 KiB, so writing fails partway. The
    // block ends the limit before the next run, which has to succeed.
    testing_support::FileSizeLimit full_disk(64 << 10);  // the generator inherits it
    code = generate("20000");
  }
  EXPECT_EQ(1, code) << testing_support::ReadFile(dir_ / "generate.log");
  // Compared with == inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(before == testing_support::ReadFile(path)) << "the former database changed";
  EXPECT_EQ(std::vector<std::string>{"sample.sqlite"}, folder());

  ASSERT_EQ(0, generate("20"));
  EXPECT_EQ(std::vector<std::string>{"sample.sqlite"}, folder());
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  // The mode set by chmod above must carry over to the replacement, although its contents are new.
  EXPECT_EQ(0640u, st.st_mode & 0777);
  ServerProcess server({"--database", "sqlite:" + path});
  net::TSocketConnection c;
  Connect(c, server.Port());
  EXPECT_EQ(20u, Days(GetCredCons(c, Day(1), Day(31))).size());
}

TEST_F(Transport, GeneratedSampleIsDeterministicAndCoversTheMonth) {
  std::string a = "sqlite:" + dir_ / "a.sqlite", b = "sqlite:" + dir_ / "b.sqlite";
  // Default options give 400 rows in March 2008. The two files are generated separately, so equal
  // packets mean the rows depend on the options alone.
  appserver::Generate(a, appserver::GenerateOptions{});
  appserver::Generate(b, appserver::GenerateOptions{});
  auto server_a = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", a});
  auto server_b = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", b});
  net::TSocketConnection ca, cb;
  Connect(ca, server_a->Port());
  Connect(cb, server_b->Port());
  Variant pa = GetCredCons(ca, Day(1), Day(31)), pb = GetCredCons(cb, Day(1), Day(31));
  EXPECT_EQ(pa, pb);
  std::vector<std::string> days = Days(pa);
  ASSERT_EQ(400u, days.size());
  EXPECT_EQ("2008-03-01 00:00:00.000", days.front());
  // The last row falls a millisecond before midnight, so it also checks that the end day of a
  // period is included to its very end.
  EXPECT_EQ("2008-03-31 23:59:59.999", days.back());
  // The texts have a fixed width with the year first, so sorting them as strings is the same as
  // sorting them by time.
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
}

}  // namespace
