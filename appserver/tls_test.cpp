// Who may read the movements, through the real binary: TLS with the server's
// certificate and workstation certificates made by appserver's own
// --issue-* commands, revocation, no plaintext beyond loopback, and the fair
// share of places and memory (resting connections give way, slow readers
// are dropped at their rate).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/credcons_fixture.h"
#include "appserver/generator.h"
#include "data/clientdataset.h"
#include "net/rpccodec.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using db::Variant;
using testing_support::AppServerPath;
using testing_support::GetCredCons;
using testing_support::LogShows;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::ServerProcess;
using testing_support::TempDir;

using credcons_fixture::Day;
using credcons_fixture::Rows;

// The branch's certificates, made as an administrator makes them.
class Pki {
 public:
  Pki() {
    Tool({"--issue-server", "127.0.0.1", "--ca", Ca(), "--out", dir_ / "server"});
    Tool({"--issue-workstation", "ws01", "--ca", Ca(), "--out", dir_ / "ws"});
    Tool({"--issue-workstation", "ws02", "--ca", Ca(), "--out", dir_ / "ws"});
    // Another branch: its own CA, a workstation and a server of its own.
    Tool({"--issue-workstation", "stranger", "--ca", dir_ / "other", "--out", dir_ / "other-ws"});
  }
  void Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{AppServerPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(0, RunProgram(argv, dir_ / "tool.log")) << ReadFile(dir_ / "tool.log");
  }
  std::string Ca() const { return dir_ / "ca"; }
  std::vector<std::string> ServerArgs() const {
    return {"--tls-cert", dir_ / "server/127.0.0.1.crt", "--tls-key", dir_ / "server/127.0.0.1.key", "--tls-client-ca",
            dir_ / "ca/ca.crt", "--tls-crl", dir_ / "ca/ca.crl",
            // Four I/O threads here, the default (from the processors) in
            // the plain tests: both ways are served by the same sessions.
            "--io-threads", "4"};
  }
  net::TlsClientSettings Workstation(const std::string& name) const {
    return {dir_ / "ca/ca.crt", dir_ / ("ws/" + name + ".crt"), dir_ / ("ws/" + name + ".key")};
  }
  net::TlsClientSettings Stranger() const {
    return {dir_ / "ca/ca.crt", dir_ / "other-ws/stranger.crt", dir_ / "other-ws/stranger.key"};
  }
  net::TlsClientSettings TrustingOtherCa() const {
    return {dir_ / "other/ca.crt", dir_ / "ws/ws01.crt", dir_ / "ws/ws01.key"};
  }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_{"desk-pki"};
};

void Connect(net::TSocketConnection& c, int port, const net::TlsClientSettings& tls,
             const std::string& host = "127.0.0.1") {
  c.SetTls(tls);
  c.SetHost(host);
  c.SetPort(port);
  c.SetServerName(services::kExportCredConsServer);
  c.SetConnectTimeout(10);
  c.Open();
}

// How a slow reader reads: `chunk` bytes every `pause`, asking for the
// answer in frames or not; `receive_buffer` (when set) keeps the socket's
// own buffer small, so that the reader's pace, not the buffer, tells.
struct Pace {
  size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{30};
  bool frames = false;
  int receive_buffer = 0;
};

// A client that asks for a month and reads it at its pace (by default 64 KB
// every 30 ms, about 2 MB/s, steady enough that the server's writes never
// stall for long), over TLS (with `tls`) or plain TCP; what the client
// package never does. Read() returns when the server closes the connection.
class SlowReader {
 public:
  SlowReader(int port, const net::TlsClientSettings& tls, Pace pace = {}) : ctx_(nullptr, nullptr), pace_(pace) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (pace_.receive_buffer)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &pace_.receive_buffer, sizeof pace_.receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    if (tls.Enabled()) {
      ctx_ = net::MakeClientContext(tls);
      ssl_ = SSL_new(ctx_.get());
      SSL_set_fd(ssl_, fd_);
      if (SSL_connect(ssl_) != 1) ADD_FAILURE() << "handshake failed: " << net::TlsErrorText();
    }
    std::string out;
    std::vector<Variant> open{Variant(services::kExportCredConsServer)};
    if (pace_.frames) open.push_back(Variant(std::vector<Variant>{Variant(net::kZstdFrames)}));
    net::EncodeRequest(out, 1, "open", open);
    net::EncodeRequest(out, 2, services::kGetCredCons, {Variant::FromDate(Day(1)), Variant::FromDate(Day(31))});
    if (ssl_)
      SSL_write(ssl_, out.data(), static_cast<int>(out.size()));
    else
      ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }
  ~SlowReader() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }
  /// Bytes read until the server closed the connection.
  size_t Read() {
    size_t total = 0;
    std::vector<char> buf(pace_.chunk);
    for (;;) {
      for (size_t chunk = 0; chunk < buf.size();) {
        int n = ssl_ ? SSL_read(ssl_, buf.data() + chunk, static_cast<int>(buf.size() - chunk))
                     : static_cast<int>(::recv(fd_, buf.data() + chunk, buf.size() - chunk, 0));
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
        chunk += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(pace_.pause);
    }
  }

 private:
  net::SslCtxPtr ctx_;
  Pace pace_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new Pki;
    dir_ = new TempDir("desk-tls");
    uri_ = "sqlite:" + *dir_ / "month.sqlite";
    appserver::Generate(uri_, appserver::GenerateOptions{400, 2008, 3});
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  static std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--database", uri_};
    std::vector<std::string> tls = pki_->ServerArgs();
    args.insert(args.end(), tls.begin(), tls.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(args);
  }
  // The connect's error, "" when it connected.
  static std::string ConnectError(int port, const net::TlsClientSettings& tls, const std::string& host = "127.0.0.1") {
    net::TSocketConnection c;
    try {
      Connect(c, port, tls, host);
      return "";
    } catch (const net::ESocketError& e) {
      EXPECT_FALSE(c.Connected());
      return e.Message();
    } catch (const net::EServerError& e) {
      return "server error: " + e.Message();
    }
  }

  static Pki* pki_;
  static TempDir* dir_;
  static std::string uri_;
};

Pki* Tls::pki_ = nullptr;
TempDir* Tls::dir_ = nullptr;
std::string Tls::uri_;

TEST_F(Tls, CertificateFilesAreMadeWithTheirKeysPrivate) {
  const TempDir& d = pki_->Dir();
  for (const std::string& key : {d / "ca/ca.key", d / "ws/ws01.key", d / "server/127.0.0.1.key"}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(key.c_str(), &st)) << key;
    EXPECT_EQ(0600u, st.st_mode & 0777) << key;
  }
  // A name that would leave the folder is no name.
  std::vector<std::string> argv{AppServerPath(), "--issue-workstation", "../evil", "--ca", pki_->Ca(), "--out",
                                d / "ws"};
  EXPECT_EQ(1, RunProgram(argv, d / "bad.log"));
  EXPECT_NE(std::string::npos, ReadFile(d / "bad.log").find("is no name for a certificate")) << ReadFile(d / "bad.log");
}

TEST_F(Tls, AWorkstationWithItsCertificateExportsAndOthersReadNothing) {
  auto server = Start();
  net::TSocketConnection ws;
  Connect(ws, server->Port(), pki_->Workstation("ws01"));
  EXPECT_EQ(400u, Rows(GetCredCons(ws, Day(1), Day(31))));
  // The log names the workstation that made the call.
  EXPECT_TRUE(LogShows(*server, "(ws01) getCredCons 2008-03-01..2008-03-31: ")) << server->Log();

  const std::string where = "Cannot connect to 127.0.0.1:" + std::to_string(server->Port());
  net::TlsClientSettings no_cert = pki_->Workstation("ws01");
  no_cert.cert_file.clear();
  no_cert.key_file.clear();
  const struct {
    const char* what;
    net::TlsClientSettings tls;
  } refused[] = {
      {"plain TCP", {}},
      {"TLS without a certificate", no_cert},
      {"a certificate of another CA", pki_->Stranger()},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::string error = ConnectError(server->Port(), r.tls);
    EXPECT_EQ(0u, error.find(where)) << error;
  }
  EXPECT_TRUE(LogShows(*server, "refused: TLS: the client spoke without TLS")) << server->Log();
  EXPECT_TRUE(LogShows(*server, "refused: TLS: peer did not return a certificate")) << server->Log();
  EXPECT_EQ(std::string::npos, server->Log().find("(stranger)")) << server->Log();
}

TEST_F(Tls, AClientRefusesAServerItCannotVerifyBeforeSendingAnything) {
  auto server = Start();
  const std::string where = "Cannot connect to ";
  const struct {
    const char* what;
    net::TlsClientSettings tls;
    std::string host;
    std::string reason;
  } cases[] = {
      {"trusting another CA", pki_->TrustingOtherCa(), "127.0.0.1", "self-signed certificate in certificate chain"},
      {"by a name not in its certificate", pki_->Workstation("ws01"), "localhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = ConnectError(server->Port(), c.tls, c.host);
    EXPECT_EQ(0u, error.find(where + c.host + ":" + std::to_string(server->Port()) +
                             ": the server's certificate cannot be verified (" + c.reason + ")"))
        << error;
  }
  EXPECT_EQ(std::string::npos, server->Log().find(" opened ")) << server->Log();
}

TEST_F(Tls, AHandshakeThatNeverCompletesEndsAtTheConnectDeadline) {
  testing_support::SilentListener silent;
  net::TSocketConnection c;
  c.SetTls(pki_->Workstation("ws01"));
  c.SetHost("127.0.0.1");
  c.SetPort(silent.Port());
  c.SetConnectTimeout(1);
  try {
    c.Open();
    ADD_FAILURE() << "connected";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ("Cannot connect to 127.0.0.1:" + std::to_string(silent.Port()) + ": no answer within 1 s", e.Message());
  }
  EXPECT_FALSE(c.Connected());
}

TEST_F(Tls, ARevokedWorkstationIsRefusedAtItsNextConnect) {
  auto server = Start();
  net::TSocketConnection before;
  Connect(before, server->Port(), pki_->Workstation("ws02"));
  pki_->Tool({"--revoke-workstation", "ws02", "--ca", pki_->Ca()});
  std::string error = ConnectError(server->Port(), pki_->Workstation("ws02"));
  EXPECT_NE(std::string::npos, error.find("certificate revoked")) << error;
  EXPECT_TRUE(LogShows(*server, "refused: TLS: certificate revoked")) << server->Log();
  EXPECT_EQ("", ConnectError(server->Port(), pki_->Workstation("ws01")));
  // Revoking a name never issued says so and changes nothing.
  std::vector<std::string> argv{AppServerPath(), "--revoke-workstation", "nobody", "--ca", pki_->Ca()};
  EXPECT_EQ(1, RunProgram(argv, *dir_ / "revoke.log"));
}

// Resting connections give way to new ones, and their clients connect again
// by themselves at their next call: over TLS as in plain TCP.
class FairShare : public Tls, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<ServerProcess> StartAsParam(std::vector<std::string> extra) {
    if (GetParam()) return Start(extra);
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(args);
  }
  net::TlsClientSettings Client(const std::string& name = "ws01") const {
    return GetParam() ? pki_->Workstation(name) : net::TlsClientSettings{};
  }
};

INSTANTIATE_TEST_SUITE_P(Link, FairShare, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "tls" : "plain"; });

TEST_P(FairShare, ANewConnectionTakesThePlaceOfTheOneRestingLongest) {
  auto server = StartAsParam({"--max-connections", "2"});
  net::TSocketConnection first, second, third;
  Connect(first, server->Port(), Client());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Connect(second, server->Port(), Client());
  Connect(third, server->Port(), Client());  // every place taken: the first gives way
  EXPECT_TRUE(LogShows(*server, "evicted after resting")) << server->Log();
  EXPECT_EQ(400u, Rows(GetCredCons(third, Day(1), Day(31))));
  // The first connects again at its next call (the second, resting longest now, gives way).
  EXPECT_EQ(400u, Rows(GetCredCons(first, Day(1), Day(31))));
  EXPECT_EQ(400u, Rows(GetCredCons(second, Day(1), Day(31))));

  // A machine at its own limit: its own resting connection gives way (a
  // resting one of another machine never does for it).
  auto per_client = StartAsParam({"--max-connections-per-client", "1"});
  net::TSocketConnection mine, again;
  Connect(mine, per_client->Port(), Client());
  Connect(again, per_client->Port(), Client());
  EXPECT_TRUE(LogShows(*per_client, "evicted after resting")) << per_client->Log();
  EXPECT_EQ(400u, Rows(GetCredCons(again, Day(1), Day(31))));
}

TEST_P(FairShare, ASlowReaderIsDroppedAtItsRateAndItsMemoryServesTheNextExport) {
  TempDir big("desk-slow");
  const std::string uri = "sqlite:" + big / "month.sqlite";
  // An answer of about 23 MB, far more than the sockets' buffers hold: at
  // 4 MiB/s it must be read within 5.5 s.
  appserver::Generate(uri, appserver::GenerateOptions{300000, 2008, 3});
  std::vector<std::string> args{"--database",           uri,       "--idle-timeout", "3", "--min-read-rate", "4194304",
                                "--max-inflight-bytes", "1048576", "--memory-wait",  "1"};
  if (GetParam()) {
    std::vector<std::string> tls = pki_->ServerArgs();
    args.insert(args.end(), tls.begin(), tls.end());
  }
  ServerProcess server(args);

  // The slow reader is never idle 3 s, but slower than 4 MiB/s over its answer.
  size_t slow_bytes = 0;
  std::thread slow([&] { slow_bytes = SlowReader(server.Port(), Client("ws02")).Read(); });
  ASSERT_TRUE(LogShows(server, "getCredCons 2008-03-01..2008-03-31: ")) << server.Log();

  // Meanwhile the memory for answers is full: a call says so, not the database.
  net::TSocketConnection other;
  Connect(other, server.Port(), Client());
  const Variant answer = GetCredCons(other, Day(1), Day(31));
  EXPECT_EQ(
      "the server's memory for answers stayed full for 1 s (answers to other clients not yet read); try again later",
      answer.AsArray().at(services::kAnswerFailure).AsString())
      << server.Log();

  EXPECT_TRUE(LogShows(server, "read slower than 4194304 bytes/s", 30)) << server.Log();
  slow.join();
  EXPECT_LT(slow_bytes, size_t{20} << 20);
  EXPECT_EQ(300000u, Rows(GetCredCons(other, Day(1), Day(31))));
}

// Frames are dropped at the least rate too, as they are sent: a reader of
// frames that takes less keeps neither its place nor the answer's memory.
TEST_P(FairShare, ASlowReaderOfFramesIsDroppedAtTheLeastRate) {
  TempDir big("desk-slow-frames");
  const std::string uri = "sqlite:" + big / "month.sqlite";
  appserver::Generate(uri, appserver::GenerateOptions{300000, 2008, 3});
  // Compressed as for a client across a link.
  std::vector<std::string> args{"--database", uri, "--idle-timeout", "8", "--min-read-rate", "1048576"};
  args.insert(args.end(), {"--loopback-frames", "compressed"});
  if (GetParam()) {
    std::vector<std::string> tls = pki_->ServerArgs();
    args.insert(args.end(), tls.begin(), tls.end());
  }
  ServerProcess server(args);

  // About 7 MB of frames, made at once: they must be read within 8 s. 40 KB
  // every 125 ms is never idle 8 s, but a third of the least rate.
  Pace pace;
  pace.chunk = 40 * 1024;
  pace.pause = std::chrono::milliseconds(125);
  pace.frames = true;
  pace.receive_buffer = 64 * 1024;
  size_t slow_bytes = 0;
  std::thread slow([&] { slow_bytes = SlowReader(server.Port(), Client("ws02"), pace).Read(); });
  EXPECT_TRUE(LogShows(server, "read slower than 1048576 bytes/s", 60)) << server.Log();
  slow.join();

  // The next reader of frames takes the whole month.
  net::TSocketConnection other;
  other.SetFramedAnswers(true);
  Connect(other, server.Port(), Client());
  ASSERT_TRUE(other.TakesFrames());
  EXPECT_EQ(300000u, Rows(GetCredCons(other, Day(1), Day(31))));
  EXPECT_LT(slow_bytes, size_t{6} << 20);
}

// An answer in frames over TLS is the packet of one message over plain TCP,
// byte for byte.
TEST_F(Tls, AnAnswerInFramesOverTlsIsThePacketOfOneMessage) {
  TempDir big("desk-tls-frames");
  const std::string uri = "sqlite:" + big / "month.sqlite";
  // Some megabytes: several pieces, several frames.
  appserver::Generate(uri, appserver::GenerateOptions{40000, 2008, 3});
  std::vector<std::string> args{"--database", uri, "--threads", "4"};
  ServerProcess plain_server(args);
  std::vector<std::string> tls = pki_->ServerArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  ServerProcess tls_server(args);

  net::TSocketConnection plain, one, framed;
  Connect(plain, plain_server.Port(), {});
  Connect(one, tls_server.Port(), pki_->Workstation("ws01"));
  framed.SetFramedAnswers(true);
  Connect(framed, tls_server.Port(), pki_->Workstation("ws01"));
  ASSERT_TRUE(framed.TakesFrames());
  ASSERT_FALSE(one.TakesFrames());
  const struct { int from, to; } periods[] = {{1, 31}, {7, 7}};
  for (const auto& p : periods) {
    SCOPED_TRACE(std::to_string(p.from) + ".." + std::to_string(p.to));
    const std::string expected = GetCredCons(plain, Day(p.from), Day(p.to)).AsArray().at(1).AsString();
    const Variant b = GetCredCons(framed, Day(p.from), Day(p.to));
    ASSERT_EQ("", b.AsArray().at(0).AsString());
    EXPECT_TRUE(expected == b.AsArray().at(1).AsString());
    EXPECT_TRUE(expected == GetCredCons(one, Day(p.from), Day(p.to)).AsArray().at(1).AsString());
  }
  EXPECT_EQ(40000u, Rows(GetCredCons(framed, Day(1), Day(31))));
  EXPECT_TRUE(LogShows(tls_server, "(ws01) getCredCons 2008-03-01..2008-03-31: ")) << tls_server.Log();
  EXPECT_TRUE(LogShows(tls_server, " frames of ")) << tls_server.Log();
}

TEST_F(Tls, ClientsConnectingInALoopCannotFillTheLog) {
  ServerProcess server({"--database", uri_});
  for (int i = 0; i < 200; ++i) {
    testing_support::RawClient c(server.Port());
    c.Send(testing_support::Request(1, "open", {Variant(services::kExportCredConsServer)}));
    c.Read();
  }
  ASSERT_TRUE(LogShows(server, "lines about connections left out in ")) << server.Log();
  std::string log = server.Log();
  size_t lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_LT(lines, 100u) << log;  // 600 lines unlimited: connected, opened, closed for each
}

// Beyond loopback only with TLS and workstation certificates, or when the
// administrator says so. In a network namespace of the test's own, so that no
// address but its loopback is ever bound.
TEST(Plaintext, BeyondLoopbackRefusesToStartUnlessTheAdministratorInsists) {
  if (RunProgram({"/usr/bin/unshare", "--net", "/bin/true"}, "/dev/null") != 0)
    GTEST_SKIP() << "no network namespace can be made here";
  TempDir dir("desk-plain");
  const std::string uri = "sqlite:" + dir / "db.sqlite";
  appserver::Generate(uri, appserver::GenerateOptions{10, 2008, 3});
  std::vector<std::string> argv{"/usr/bin/unshare", "--net",    AppServerPath(), "--database", uri,
                                "--listen",         "0.0.0.0:0"};
  EXPECT_EQ(1, RunProgram(argv, dir / "refused.log"));
  std::string log = ReadFile(dir / "refused.log");
  EXPECT_NE(std::string::npos, log.find("refusing to serve 0.0.0.0:")) << log;
  for (const char* hint : {"--tls-cert", "--tls-client-ca", "--insecure-plaintext"})
    EXPECT_NE(std::string::npos, log.find(hint)) << log;

  argv.insert(argv.end(), {"--insecure-plaintext", "--port-file", dir / "port"});
  pid_t pid = testing_support::Spawn(argv, dir / "insecure.log");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(dir / "port").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(0, testing_support::WaitChild(pid, std::chrono::seconds(20)));
  log = ReadFile(dir / "insecure.log");
  EXPECT_NE(std::string::npos, log.find("WARNING: 0.0.0.0:")) << log;
  EXPECT_NE(std::string::npos, log.find("in plain text")) << log;
}

}  // namespace
