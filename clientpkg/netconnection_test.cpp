#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "clientpkg/testdata/fixture.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "testing/process.h"
#include "testing/rpc_client.h"

using namespace forms;

namespace {

using Clock = std::chrono::steady_clock;

// A port nothing listens on: bound once to learn a free number, then closed.
int ClosedPort() {
  net::RpcServer probe(net::ServerSettings{});
  // Port 0 lets the system choose a free port. The probe is destroyed on return, and a later
  // connect to that port is refused.
  return probe.Listen("127.0.0.1", 0);
}

using testing_support::SilentListener;

// What the scripted server does with a request.
enum class Reply {
  kAnswer,
  kAnswerAndHangUp,  // answers, then closes its side: gone while the link lies idle
  kHangUp,           // closes without answering
  kPartOfTheAnswer,  // sends the answer's first bytes, then closes
  kSilence,          // never answers (reads on)
};

// A server that treats each request as its script says, one connection at a
// time, and records every request it read as "connection:method". It shows
// what the client does when the link fails at each point of a call. `open`
// is answered true, any other method with its first argument.
class ScriptedServer {
 public:
  using Script = std::function<Reply(int connection, const std::string& method)>;
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    // The thread starts once the other members exist, since thread_ is declared last, and Serve
    // may use them at once.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    // Serve looks at the flag between polls of at most 20 ms, so the join is short. It has to come
    // before the members that the thread uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  std::vector<std::string> Requests() {
    // The serving thread may still be adding requests, so the caller gets a copy made under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }
  void Serve() {
    for (int connection = 1; !stop_;) {
      if (!Readable(listener_.Fd())) continue;
      int fd = ::accept(listener_.Fd(), nullptr, nullptr);
      if (fd < 0) continue;
      ServeConnection(fd, connection++);
      ::close(fd);
    }
  }
  void ServeConnection(int fd, int connection) {
    std::string in;
    net::FrameScanner scanner(net::kServerLimits);
    while (!stop_) {
      if (!Readable(fd)) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;  // the client closed it
      in.append(buf, static_cast<size_t>(n));
      while (size_t length = scanner.Scan(in.data(), in.size())) {
        net::Request req = net::DecodeRequest(std::string_view(in.data(), length));
        in.erase(0, length);
        scanner.Reset();
        if (req.method == "open" && req.params.size() != 1) {
          // As a server that takes no options: the client opens again with
          // the name alone (unrecorded, so the tests read the calls as made).
          std::string refused;
          net::EncodeError(refused, req.id, 4, "open takes one argument, the server name");
          ::send(fd, refused.data(), refused.size(), MSG_NOSIGNAL);
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(std::to_string(connection) + ":" + req.method);
        }
        std::string out;
        net::EncodeResult(out, req.id, req.method == "open" ? db::Variant(true) : req.params.at(0));
        switch (script_(connection, req.method)) {
          case Reply::kAnswer:
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            break;
          case Reply::kAnswerAndHangUp:
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            break;
          case Reply::kHangUp:
            return;
          case Reply::kPartOfTheAnswer:
            ::send(fd, out.data(), 3, MSG_NOSIGNAL);
            return;
          case Reply::kSilence:
            break;
        }
      }
    }
  }

  SilentListener listener_;  // accepted from by Serve
  Script script_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The package's tests with a settings file of their own ($DESK_SETTINGS).
class NetConnectionTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // Only the path is set here. A test that never calls WriteSettings runs without a settings
    // file.
    setenv("DESK_SETTINGS", settings_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DESK_SETTINGS");
    PackageTest::TearDown();
  }
  // The toolkit keeps a settings file it read and reads it again only when
  // its time or size changed: rewrites within one tick of the clock must
  // still be seen, so each one moves the time on.
  void WriteSettings(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so its writing cannot change
    // the time set below.
    std::ofstream(settings_) << text;
    // The stamp is static and so keeps rising from one rewrite to the next, also across tests.
    static auto stamp = std::filesystem::file_time_type::clock::now();
    stamp += std::chrono::seconds(1);
    std::filesystem::last_write_time(settings_, stamp);
  }
  // A connection whose BeforeConnect takes the server from the settings, as
  // the screens' handlers do.
  static void TakeServerFromSettings(TNetConnection& c) {
    // WebPort and WebURL are read when the event fires, not here, so each new attempt sees the
    // server that NextServer moved to. The connection is held by reference and must outlive its
    // handler.
    c.OnBeforeConnect.handler = [&c](TEventArgs&) {
      c.SetPort(WebPort());
      c.SetHost(WebURL());
    };
  }
  static std::string Where(int port) { return "127.0.0.1:" + std::to_string(port); }

  testing_support::TempDir dir_{"desk-netconnection"};
  const std::string settings_ = dir_ / "desk.ini";
};

}  // namespace

TEST_F(NetConnectionTest, WithoutThrowExceptionAFailedOpenIsSilentAndTheNextCallRaises) {
  TNetConnection c(nullptr);
  c.SetThrowException(false);
  c.SetHost("127.0.0.1");
  c.SetPort(ClosedPort());
  EXPECT_NO_THROW(c.Open());
  EXPECT_FALSE(c.Connected());
  // ThrowException is still False here. It rules an explicit Open only, and a call that needs the
  // link raises regardless.
  EXPECT_THROW(c.AppServer().Call("ping", {}), net::ESocketError);
  c.SetThrowException(true);
  EXPECT_THROW(c.Open(), net::ESocketError);
}

TEST_F(NetConnectionTest, BeforeConnectIsBoundFromTheDefinitionAndItsFailurePassesOn) {
  int port = ClosedPort();
  TfrmAmostra::BeforeConnectHook() = [port](TfrmAmostra& f) {
    f.netConexao->SetPort(port);
    f.netConexao->SetHost("127.0.0.1");
  };
  TfrmAmostra* form = Create();
  EXPECT_EQ("TESTE.rdmAmostra", form->netConexao->ServerName());
  EXPECT_FALSE(form->netConexao->ThrowException());
  // The port is closed, so this Open fails without raising; what counts is that the handler ran
  // and its port was taken.
  form->netConexao->Open();
  EXPECT_EQ("netConexaoBeforeConnect", TfrmAmostra::Log().back());
  EXPECT_EQ(port, form->netConexao->Port());

  // What the handler raises is not a failed link: it reaches the opener.
  TfrmAmostra::BeforeConnectHook() = [](TfrmAmostra&) { throw rtl::Exception("desk.ini: bad port"); };
  bool reached = false;
  form->sbtConfirma->OnClick.handler = [&](TEventArgs&) {
    try {
      form->netConexao->Open();
    } catch (const rtl::Exception&) {
      reached = true;
      // Passing the exception on lets it leave the click handler and end in the message box
      // checked below. The flag shows that it came out of Open although ThrowException is False.
      throw;
    }
  };
  Click(*form->sbtConfirma);
  EXPECT_TRUE(reached);
  ASSERT_EQ(1u, boxes_->Boxes().size());
  EXPECT_EQ("desk.ini: bad port", boxes_->Boxes()[0].text);
}

TEST_F(NetConnectionTest, ACallReopensAClosedConnectionAndTheWaitKeepsTimersGoing) {
  auto module = std::make_shared<net::RemoteDataModule>("TESTE.rdmAmostra");
  module->Bind("slowEcho", [](const std::vector<db::Variant>& args, const net::CallContext&) {
    // With a 10 ms timer, 150 ms leave room for about fifteen ticks. The test asks for more than
    // two, so a slow machine still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return args.at(0);
  });
  net::RpcServer server(net::ServerSettings{});
  server.Host(module);
  int port = server.Listen("127.0.0.1", 0);
  // The call below blocks this thread, so the server needs one of its own.
  std::thread serving([&] { server.Run(); });

  TNetConnection c(nullptr);
  c.SetThrowException(false);
  c.SetServerName("TESTE.rdmAmostra");
  c.SetHost("127.0.0.1");
  c.SetPort(ClosedPort());
  c.Open();  // fails silently
  ASSERT_FALSE(c.Connected());
  // No handler sets the server here, so the next connect uses the port as it stands now.
  c.SetPort(port);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // No event loop runs here, so the timer can tick only through the wait hook. The text holds a
  // byte outside ASCII, which has to come back unchanged.
  db::Variant answer = c.AppServer().Call("slowEcho", {db::Variant("ol\xE1")});
  EXPECT_EQ(db::Variant("ol\xE1"), answer);
  EXPECT_TRUE(c.Connected());
  EXPECT_GT(ticks, 2) << "timers run while the call waits";
  c.Close();
  EXPECT_FALSE(c.Connected());
  // Run has to return before the thread can be joined.
  server.Stop();
  serving.join();
}

TEST_F(NetConnectionTest, ACallIsSentAgainOnlyWhenNoByteOfItsAnswerCame) {
  struct {
    const char* what;
    ScriptedServer::Script script;
    std::vector<std::string> requests;
    const char* error;  // nullptr: answered
  } cases[] = {
      {"the server hung up while the link lay idle: seen before the call, which goes out once",
       [](int connection, const std::string& method) {
         return connection == 1 && method == "open" ? Reply::kAnswerAndHangUp : Reply::kAnswer;
       },
       {"1:open", "2:open", "2:echo"},
       nullptr},
      {"the server closed the link without a byte of the answer: sent once more",
       [](int connection, const std::string& method) {
         return connection == 1 && method == "echo" ? Reply::kHangUp : Reply::kAnswer;
       },
       {"1:open", "1:echo", "2:open", "2:echo"},
       nullptr},
      {"part of the answer came: never sent again",
       [](int, const std::string& method) { return method == "echo" ? Reply::kPartOfTheAnswer : Reply::kAnswer; },
       {"1:open", "1:echo"},
       "lost: the server closed the connection"},
      {"each link closes before answering: sent twice and no more",
       [](int, const std::string& method) { return method == "echo" ? Reply::kHangUp : Reply::kAnswer; },
       {"1:open", "1:echo", "2:open", "2:echo"},
       "lost: the server closed the connection"},
  };
  // The recorded requests are the measure: a second echo in the list means the call went out
  // twice, and each new link begins with its own open.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    TNetConnection link(nullptr);
    link.SetServerName("TESTE.rdmAmostra");
    link.SetHost("127.0.0.1");
    link.SetPort(server.Port());
    link.Open();
    ASSERT_TRUE(link.Connected());
    // The pause gives the server time to shut its side before the call starts. Without it the
    // first case could meet the closing link in the middle of the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the link lies idle
    try {
      EXPECT_EQ(db::Variant("ol\xE1"), link.AppServer().Call("echo", {db::Variant("ol\xE1")}));
      // Reaching this line means an answer came, which is right only for the rows without an error
      // text.
      EXPECT_EQ(nullptr, c.error);
    } catch (const net::ESocketError& e) {
      ASSERT_NE(nullptr, c.error) << e.Message();
      EXPECT_NE(std::string::npos, e.Message().find(Where(server.Port()) + " " + c.error)) << e.Message();
      EXPECT_FALSE(link.Connected());
    }
    link.Close();
    EXPECT_EQ(c.requests, server.Requests());
  }
}

TEST_F(NetConnectionTest, DeadlinesEndTheWaitWhileTheWindowKeepsPainting) {
  WriteSettings("[Server]\nHost=127.0.0.1\nConnectTimeout=1\nAnswerTimeout=1\n");
  SilentListener silent;
  ScriptedServer stalls([](int connection, const std::string& method) {
    return connection == 1 && method == "echo" ? Reply::kSilence : Reply::kAnswer;
  });
  TNetConnection to_silent(nullptr), to_stalls(nullptr);
  struct {
    const char* what;
    TNetConnection& link;
    int port;
    std::string error;
  } cases[] = {
      {"a listener that never answers", to_silent, silent.Port(),
       "Cannot connect to " + Where(silent.Port()) + ": no answer within 1 s (settings file " + settings_ + ")"},
      {"a server that takes the call and never answers", to_stalls, stalls.Port(),
       "No answer from " + Where(stalls.Port()) + " for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.link.SetServerName("TESTE.rdmAmostra");
    c.link.SetHost("127.0.0.1");
    c.link.SetPort(c.port);
    c.link.SetThrowException(false);
    c.link.Open();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    const auto start = Clock::now();
    try {
      c.link.AppServer().Call("echo", {db::Variant(1)});
      ADD_FAILURE() << "answered";
    } catch (const net::ESocketError& e) {
      EXPECT_EQ(c.error, e.Message());
    }
    // The setting's second, not the default's minutes (a loose bound).
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_GT(ticks, 5) << "timers run while the call waits";
    EXPECT_FALSE(c.link.Connected());
  }
  // A link given up on is made anew by the next call.
  EXPECT_EQ(db::Variant(7), to_stalls.AppServer().Call("echo", {db::Variant(7)}));
  EXPECT_EQ((std::vector<std::string>{"1:open", "1:echo", "2:open", "2:echo"}), stalls.Requests());
}

TEST_F(NetConnectionTest, AConnectThatFailsMovesOnToTheNextServer) {
  auto module = std::make_shared<net::RemoteDataModule>("TESTE.rdmAmostra");
  module->Bind("echo", [](const std::vector<db::Variant>& args, const net::CallContext&) { return args.at(0); });
  net::RpcServer live(net::ServerSettings{});
  net::ServerSettings one_place;
  one_place.max_connections = 1;
  net::RpcServer busy(one_place);
  std::vector<std::thread> serving;
  std::vector<int> ports;
  for (net::RpcServer* s : {&live, &busy}) {
    s->Host(module);
    ports.push_back(s->Listen("127.0.0.1", 0));
    serving.emplace_back([s] { s->Run(); });
  }
  // Stopped and joined however the test ends (a call that raises too).
  struct Stop {
    std::vector<net::RpcServer*> servers;
    std::vector<std::thread>& threads;
    ~Stop() {
      for (net::RpcServer* s : servers) s->Stop();
      for (std::thread& t : threads) t.join();
    }
  } stop{{&live, &busy}, serving};
  const int live_port = ports[0], busy_port = ports[1];
  // Takes the busy server's one place: a connection that has not opened a
  // server yet is not resting, so it does not give way.
  testing_support::RawClient holder(busy_port);
  SilentListener silent;
  const int closed = ClosedPort();

  auto Servers = [](int first, int second) {
    return "[Server]\nServers=127.0.0.1:" + std::to_string(first) + ", 127.0.0.1:" + std::to_string(second) +
           "\nConnectTimeout=1\n";
  };
  auto TryFirst = [](int port) {
    for (int i = 0; i < 2 && WebPort() != port; ++i) NextServer();
    ASSERT_EQ(port, WebPort());
  };
  struct {
    const char* what;
    int down;
  } cases[] = {{"a closed port", closed},
               {"a listener that never answers", silent.Port()},
               {"a server with no room for another client", busy_port}};
  // What the window host's status bar is told: the server reached.
  std::string reached;
  SetServerConnectedHook([&](const std::string& host, int port, bool tls) {
    reached = host + ":" + std::to_string(port) + (tls ? " TLS" : "");
  });
  struct Unhook {
    ~Unhook() { SetServerConnectedHook(nullptr); }
  } unhook;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reached.clear();
    WriteSettings(Servers(c.down, live_port));
    TryFirst(c.down);
    TNetConnection link(nullptr);
    link.SetServerName("TESTE.rdmAmostra");
    TakeServerFromSettings(link);
    link.Open();
    EXPECT_EQ(live_port, link.Port());
    EXPECT_EQ("127.0.0.1:" + std::to_string(live_port), reached);
    EXPECT_EQ(db::Variant(3), link.AppServer().Call("echo", {db::Variant(3)}));
  }
  reached.clear();

  // None answers: each server tried is named with its reason, and so is the
  // settings file.
  WriteSettings(Servers(closed, silent.Port()));
  TryFirst(closed);
  TNetConnection link(nullptr);
  link.SetServerName("TESTE.rdmAmostra");
  TakeServerFromSettings(link);
  try {
    link.Open();
    ADD_FAILURE() << "connected";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ("Cannot connect to " + Where(closed) + ": Connection refused; cannot connect to " + Where(silent.Port()) +
                  ": no answer within 1 s (settings file " + settings_ + ")",
              e.Message());
  }
  EXPECT_FALSE(link.Connected());
  EXPECT_EQ("", reached) << "no server reached";

  // No settings file at all: the error says that none was found.
  std::remove(settings_.c_str());
  TNetConnection plain(nullptr);
  plain.SetPort(closed);
  try {
    plain.Open();
    ADD_FAILURE() << "connected";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ("Cannot connect to " + Where(closed) + ": Connection refused (no settings file " + settings_ + ")",
              e.Message());
  }
}
