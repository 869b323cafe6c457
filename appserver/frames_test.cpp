// getCredCons in frames: the same packet as in one message on both back ends,
// a failure after some frames went, and the client's handling of frames that
// are broken (against a stand-in server that sends them).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/answer_frames.h"
#include "appserver/generator.h"
#include "data/clientdataset.h"
#include "data/packet.h"
#include "net/rpccodec.h"
#include "net/socketconnection.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"
#include "testing/files.h"
#include "testing/pg_cluster.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using db::Variant;
using rtl::EncodeDate;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::PgCluster;
using testing_support::ServerProcess;
using testing_support::TempDir;

class Frames : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    uri_ = testing_support::FreshDatabase(GetParam(), pg_, "frames", dir_ / "frames.sqlite");
    if (uri_.empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
    // Some megabytes of rows: several pieces, several frames.
    appserver::Generate(uri_, appserver::GenerateOptions{40000, 2008, 3});
  }
  void StartServer(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--database", uri_, "--threads", "4"};
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<ServerProcess>(args);
    Connect(plain_, server_->Port());
    framed_.SetFramedAnswers(true);
    Connect(framed_, server_->Port());
  }

  TempDir dir_;
  std::unique_ptr<PgCluster> pg_;
  std::string uri_;
  std::unique_ptr<ServerProcess> server_;
  net::TSocketConnection plain_, framed_;
};

INSTANTIATE_TEST_SUITE_P(Backends, Frames, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(Frames, GiveTheSamePacketAsOneMessage) {
  StartServer();
  ASSERT_TRUE(framed_.TakesFrames());
  ASSERT_FALSE(plain_.TakesFrames());
  const struct { int from, to; } periods[] = {{1, 31}, {5, 5}, {1, 1}};
  for (const auto& p : periods) {
    SCOPED_TRACE(std::to_string(p.from) + ".." + std::to_string(p.to));
    Variant a = GetCredCons(plain_, EncodeDate(2008, 3, p.from), EncodeDate(2008, 3, p.to));
    Variant b = GetCredCons(framed_, EncodeDate(2008, 3, p.from), EncodeDate(2008, 3, p.to));
    ASSERT_EQ("", b.AsArray().at(0).AsString());
    EXPECT_EQ(a.AsArray().at(1).AsString(), b.AsArray().at(1).AsString());
    db::TClientDataSet cds;
    cds.SetData(b.AsArray().at(1));  // checked as it came
    db::TClientDataSet again;
    again.LoadFromPacket(b.AsArray().at(1).AsString());  // checked now
    EXPECT_EQ(again.RecordCount(), cds.RecordCount());
    for (cds.First(), again.First(); !cds.Eof(); cds.Next(), again.Next())
      ASSERT_EQ(again.FieldByName("NMCONSUMIDOR").AsString(), cds.FieldByName("NMCONSUMIDOR").AsString());
  }
  // A period with no rows: the fields alone.
  Variant none = GetCredCons(framed_, EncodeDate(2009, 1, 1), EncodeDate(2009, 1, 2));
  EXPECT_EQ(GetCredCons(plain_, EncodeDate(2009, 1, 1), EncodeDate(2009, 1, 2)).AsArray().at(1).AsString(),
            none.AsArray().at(1).AsString());
  EXPECT_NE(server_->Log().find("frames of"), std::string::npos) << server_->Log();
}

// The level and the frame size change the frames, never what they hold. A
// client on this machine gets its frames stored unless asked otherwise.
TEST_P(Frames, AtTheBoundsOfLevelAndFrameSizeTheSamePacket) {
  const struct {
    std::vector<std::string> more;
    bool compressed;
  } settings[] = {{{"--frame-level", "-7", "--frame-bytes", "65536", "--loopback-frames", "compressed"}, true},
                  {{"--frame-level", "9", "--frame-bytes", "8388608", "--loopback-frames", "compressed"}, true},
                  {{}, false}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.compressed ? s.more[1] + " " + s.more[3] : "stored");
    StartServer(s.more);
    Variant a = GetCredCons(plain_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
    Variant b = GetCredCons(framed_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
    ASSERT_EQ("", b.AsArray().at(0).AsString());
    EXPECT_EQ(a.AsArray().at(1).AsString(), b.AsArray().at(1).AsString());
    // "... N bytes in F frames of C in T ms"
    const std::string log = server_->Log();
    unsigned long long bytes = 0, frames = 0, sent = 0;
    const size_t at = log.rfind(" bytes in ");
    ASSERT_NE(std::string::npos, at) << log;
    ASSERT_EQ(3, std::sscanf(log.c_str() + log.rfind(' ', at - 1), " %llu bytes in %llu frames of %llu", &bytes,
                             &frames, &sent))
        << log;
    EXPECT_EQ(s.compressed, sent < bytes) << log;
    plain_.Close();
    framed_.Close();
  }
  appserver::FrameSettings past;
  past.level = appserver::FrameSettings::kMaxLevel + 1;
  EXPECT_THROW(appserver::FrameCompressors(1, past), rtl::Exception);
}

// Work on the rows while frames come: every row once, in stretches that
// read as the whole packet does, each moving forward only.
TEST_P(Frames, RowWorkSeesEveryRowOnceAsTheDatasetReadsIt) {
  StartServer();
  struct Stretch {
    size_t begin, end;
    std::vector<std::string> names;
    bool went_back = false;  // a move before the stretch's first row was refused
  };
  std::mutex mutex;
  std::vector<Stretch> seen;
  framed_.SetRowWork([&](db::TClientDataSet& rows, size_t begin, size_t end) {
    Stretch st{begin, end, {}};
    EXPECT_EQ(rows.RecNo(), begin);
    for (; !rows.Eof(); rows.Next()) st.names.push_back(rows.FieldByName("NMCONSUMIDOR").AsString());
    if (begin > 0) {
      try {
        rows.SetRecNo(begin - 1);
      } catch (const db::EDatabaseError&) {
        st.went_back = true;
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(st));
  });
  Variant b = GetCredCons(framed_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
  framed_.SetRowWork({});
  db::TClientDataSet cds;
  cds.SetData(b.AsArray().at(1));
  ASSERT_GT(seen.size(), 2u);
  std::sort(seen.begin(), seen.end(), [](const Stretch& x, const Stretch& y) { return x.begin < y.begin; });
  size_t next = 0;
  for (const Stretch& st : seen) {
    ASSERT_EQ(st.begin, next);
    ASSERT_EQ(st.names.size(), st.end - st.begin);
    EXPECT_TRUE(st.went_back || st.begin == 0);
    for (size_t r = st.begin; r < st.end; ++r) {
      cds.SetRecNo(r);
      ASSERT_EQ(st.names[r - st.begin], cds.FieldByName("NMCONSUMIDOR").AsString()) << r;
    }
    next = st.end;
  }
  EXPECT_EQ(next, cds.RecordCount());
}

TEST_P(Frames, AFailureInALatePieceIsTheAnswerAfterTheFramesBeforeIt) {
  // Late in the month, after most frames have gone: a name CP1252 cannot hold.
  appserver::ExecSql(uri_,
                     "INSERT INTO CLIENTE VALUES (777, 'X'); INSERT INTO CONSUMIDOR VALUES (777, 1, 'A', '中文'); "
                     "INSERT INTO MOVEXTCONS VALUES (777, 1, 1, '2008-03-30 12:00:00', 'C', 1.0)");
  StartServer();
  Variant a = GetCredCons(plain_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
  Variant b = GetCredCons(framed_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
  ASSERT_NE("", a.AsArray().at(0).AsString());
  EXPECT_EQ(a.AsArray().at(0).AsString(), b.AsArray().at(0).AsString());
  EXPECT_TRUE(b.AsArray().at(1).IsNull());
  // The connection stays in step for the next call.
  Variant c = GetCredCons(framed_, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 2));
  EXPECT_EQ("", c.AsArray().at(0).AsString());
}

// ---- broken frames, from a stand-in server ---------------------------------------

// Serves one connection: answers open with frames granted, then answers the
// next request with `messages` as they are, and waits for the client to close.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> messages) : messages_(std::move(messages)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandIn() {
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  bool SawClose() const { return saw_close_; }

 private:
  uint32_t ReadRequest(int fd) {
    net::FrameScanner scanner(net::kServerLimits);
    std::string in;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      in.append(buf, static_cast<size_t>(n));
      if (size_t length = scanner.Scan(in.data(), in.size()))
        return net::DecodeRequest(std::string_view(in.data(), length)).id;
    }
  }
  void Serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    uint32_t id = ReadRequest(fd);
    std::string out;
    net::EncodeResult(out, id, Variant(std::vector<Variant>{Variant(net::kZstdFrames)}));
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    id = ReadRequest(fd);
    for (std::string m : messages_) {
      // The id of the call, whatever it is: at the place the codec puts it.
      if (m == "response") {
        m.clear();
        net::EncodeResult(m, id,
                          Variant(std::vector<Variant>{
                              Variant(""), Variant(std::vector<Variant>{Variant(int64_t{2}), Variant(int64_t{2}),
                                                                        Variant(int64_t{999})})}));
      }
      ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    }
    char c;
    saw_close_ = ::recv(fd, &c, 1, 0) == 0;
    ::close(fd);
  }

  std::vector<std::string> messages_;
  int listener_ = -1;
  int port_ = 0;
  bool saw_close_ = false;
  std::thread thread_;
};

std::string FrameMessage(uint32_t id, uint64_t seq, const std::string& payload) {
  std::string out;
  net::EncodeFrameHead(out, id, seq, payload.size());
  return out + payload;
}

TEST(BrokenFrames, AreAClearErrorAndTheConnectionIsDropped) {
  appserver::FrameCompressors zstd(1, appserver::FrameSettings{});
  const auto fields = services::CreditMovementFields();
  db::PacketWriter w(fields);
  for (int r = 0; r < 2; ++r) {
    w.AddInteger(1), w.AddString("PADARIA"), w.AddInteger(10), w.AddString("ID"), w.AddString("JOSE");
    w.AddInteger(1), w.AddString("CREDITO"), w.AddDateTime(EncodeDate(2008, 3, 5)), w.AddString("C"), w.AddFloat(1);
  }
  const std::string rows = w.Finish().substr(db::PacketHeaderSize(fields));
  const std::string head = zstd.CompressNow(db::FieldsValue(fields), zstd.Settings().level);
  const std::string body = zstd.CompressNow(rows, zstd.Settings().level);
  std::string flipped = body;
  flipped[flipped.size() / 2] ^= 0x5a;
  // A stored frame of many rows: read into a buffer of its own, not through
  // the receive buffer.
  std::string many;
  while (many.size() < (size_t{256} << 10)) many += rows;
  const std::string large = zstd.CompressNow(many, zstd.LevelFor(true));
  std::string large_flipped = large;
  large_flipped[large_flipped.size() / 2] ^= 0x5a;
  const uint32_t id = 2;  // open was request 1
  const struct {
    const char* what;
    std::vector<std::string> messages;
    const char* says;
  } cases[] = {
      {"a byte changed", {FrameMessage(id, 0, head), FrameMessage(id, 1, flipped)}, "frame 1"},
      {"cut short", {FrameMessage(id, 0, head), FrameMessage(id, 1, body.substr(0, body.size() / 2))}, "cut short"},
      {"out of order", {FrameMessage(id, 0, head), FrameMessage(id, 2, body)}, "frame 2 came where frame 1"},
      {"not zstd", {FrameMessage(id, 0, std::string(32, 'x'))}, "no zstd frame"},
      {"totals differ", {FrameMessage(id, 0, head), FrameMessage(id, 1, body), "response"}, "bytes"},
      {"another call's", {FrameMessage(id + 5, 0, head)}, "answer 7 to request 2"},
      {"a byte changed, large", {FrameMessage(id, 0, head), FrameMessage(id, 1, large_flipped)}, "frame 1"},
      {"cut short, large",
       {FrameMessage(id, 0, head), FrameMessage(id, 1, large.substr(0, large.size() / 2))},
       "cut short"},
      {"totals differ, large", {FrameMessage(id, 0, head), FrameMessage(id, 1, large), "response"}, "rows"},
      {"another call's, large", {FrameMessage(id, 0, head), FrameMessage(id + 5, 1, large)}, "answer 7 to request 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn server(c.messages);
    net::TSocketConnection conn;
    conn.SetFramedAnswers(true);
    conn.SetAnswerTimeout(5);
    Connect(conn, server.Port());
    try {
      GetCredCons(conn, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 2));
      ADD_FAILURE() << "no error";
    } catch (const net::ESocketError& e) {
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("Bad answer from 127.0.0.1"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(conn.Connected());
    conn.Close();
  }
}

// A server that stops after its first frame: the answer's deadline and the
// cancel of the wait hold during frames as before any, and the connection
// is closed so no late frame is taken for the next call.
TEST(StalledFrames, EndAtTheDeadlineOrWhenTheWaitIsCancelled) {
  appserver::FrameCompressors zstd(1, appserver::FrameSettings{});
  const std::string head = zstd.CompressNow(db::FieldsValue(services::CreditMovementFields()), zstd.Settings().level);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    StandIn server({FrameMessage(2, 0, head)});
    net::TSocketConnection conn;
    conn.SetFramedAnswers(true);
    // Cancelled, the deadline is far enough not to come first on a slow build.
    conn.SetAnswerTimeout(cancel ? 60 : 1);
    Connect(conn, server.Port());
    int hooks = 0;
    // A few slices of waiting: the frame has come by then.
    if (cancel)
      net::SetWaitHook([&] {
        if (++hooks == 5) throw net::ECallCancelled();
      });
    try {
      GetCredCons(conn, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 2));
      ADD_FAILURE() << "no error";
    } catch (const net::ECallCancelled&) {
      EXPECT_TRUE(cancel);
    } catch (const net::ESocketError& e) {
      EXPECT_FALSE(cancel);
      EXPECT_EQ("No answer from 127.0.0.1:" + std::to_string(server.Port()) + " for 1 s", e.Message());
    }
    net::SetWaitHook(nullptr);
    EXPECT_FALSE(conn.Connected());
  }
}

TEST(BrokenFrames, AnAnswerPastTheClientsBoundIsRefusedNamingItsSize) {
  TempDir dir;
  const std::string uri = "sqlite:" + dir / "big.sqlite";
  appserver::Generate(uri, appserver::GenerateOptions{40000, 2008, 3});
  ServerProcess server({"--database", uri});
  net::TSocketConnection conn;
  conn.SetFramedAnswers(true);
  conn.SetMaxAnswerBytes(size_t{1} << 20);
  Connect(conn, server.Port());
  try {
    GetCredCons(conn, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 31));
    ADD_FAILURE() << "no error";
  } catch (const net::ESocketError& e) {
    EXPECT_NE(e.Message().find("passes 1 MB, the most this workstation may take"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(conn.Connected());
  // The next call connects anew; a small period fits.
  conn.Open();
  Variant a = GetCredCons(conn, EncodeDate(2008, 3, 1), EncodeDate(2008, 3, 1));
  EXPECT_EQ("", a.AsArray().at(0).AsString());
}

}  // namespace
