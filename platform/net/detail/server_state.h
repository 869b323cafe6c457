// What the server's sessions share, and what a session needs of the server:
// the settings, the hosted modules, the I/O context, the workers and the
// answer budget. Private to the server (rpcserver.cpp, session.cpp).
#pragma once

// The standard headers before asio's: asio chooses its allocation functions
// from what they declare, and every file of the server must choose alike.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "net/detail/answer_budget.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "net/serverlog.h"
#include "net/tls.h"
#include "rtl/cp1252.h"
#include "rtl/parallel.h"
#include "rtl/workerpool.h"

namespace net {

using tcp = asio::ip::tcp;

// A busy server still reads the first request to answer it with a clear
// refusal, but not for long, and only this many at a time; past them it
// answers at once with what has arrived.
constexpr int kBusyReadSeconds = 5;
constexpr int kMaxRefusing = 64;

// Names come from the peer: keep log lines and error texts short, cut
// between two characters.
inline std::string Shown(std::string_view s) {
  if (s.size() <= 80) return std::string(s);
  size_t cut = 80;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

inline bool IsUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!rtl::NextUtf8(s, i, cp)) return false;
  return true;
}

// The client's machine, for the per-client limit: an IPv4 peer is the same
// machine whether it came over IPv4 or as an IPv4-mapped IPv6 address.
inline asio::ip::address Unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}
inline std::string ClientAddress(const asio::ip::address& a) { return Unmapped(a).to_string(); }

// A session resting between calls, which gives its place to a new connection
// when every place is taken.
class RestingSession {
 public:
  virtual ~RestingSession() = default;
  // With ServerState::places locked: gives its place up at once, and
  // closes on its own strand.
  virtual void Evict() = 0;
};

// One of the contexts the connections are placed on, run by one thread: a
// connection's reading, writing and TLS stay on that thread for its life, so
// a large answer's records never pass from thread to thread.
struct IoLane {
  explicit IoLane(asio::io_context& c) : io(c) {}
  asio::io_context& io;
  std::atomic<int> connections{0};  // sessions placed here and not yet ended
};

// A session's place on its lane, counted there while the session lives.
class OnLane {
 public:
  explicit OnLane(IoLane& lane) : lane_(lane) { ++lane_.connections; }
  ~OnLane() { --lane_.connections; }
  OnLane(const OnLane&) = delete;
  OnLane& operator=(const OnLane&) = delete;

 private:
  IoLane& lane_;
};

// What the sessions share: the settings, the hosted modules, the I/O
// contexts and the pool. `io` holds the acceptor, the signals and the log
// (on `accept_strand`) and is the first lane; each further lane has a
// context of its own. Every context is run by one thread, and each
// connection is placed on the least busy lane when accepted, so what is
// shared across sessions is locked or atomic.
struct ServerState {
  explicit ServerState(ServerSettings s) : settings(s), budget(s.max_inflight_bytes, s.memory_wait_seconds) {
    threads = s.threads > 0 ? s.threads : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    io_threads = s.io_threads > 0 ? s.io_threads : static_cast<int>(rtl::ParallelWidth(rtl::ParallelStep::kServerIo));
    if (s.tls.Enabled()) {
      SslCtxPtr ctx = MakeServerContext(s.tls);  // raises ETlsError naming the file
      crl = std::make_unique<CrlWatch>(ctx.get(), s.tls);
      tls = std::make_unique<asio::ssl::context>(ctx.release());
    }
    pool = std::make_unique<rtl::WorkerPool>(threads);
    for (int i = 1; i < io_threads; ++i) {
      more_io.push_back(std::make_unique<asio::io_context>(1));
      // A context makes its reactor's descriptors with its first socket:
      // made now, not when a connection is first placed on it, which may be
      // while descriptors run out (and would end the server).
      tcp::socket first(*more_io.back());
    }
    lanes.push_back(std::make_unique<IoLane>(io));
    for (auto& c : more_io) lanes.push_back(std::make_unique<IoLane>(*c));
  }

  void Accept();
  // On accept_strand: the lane the next connection goes to.
  IoLane& NextLane();
  void Admit(tcp::socket socket, IoLane& lane);
  // With `places` locked: room for one more connection of `client`,
  // evicting a resting one when needed; "" when there is, else why not.
  std::string MakeRoom(const std::string& client);
  // With `places` locked: closes the connection that has rested longest
  // (from `client`, when given), its place free at once. False when none
  // rests.
  bool EvictResting(const std::string* client);
  void RefreshCrl(bool force);
  void WatchSignals(asio::signal_set& signals);
  void RefuseAtOnce(tcp::socket& socket, const std::string& message);
  void TickLog();
  std::string ErrorReply(uint32_t id, int code, const std::string& message_cp1252) {
    return ErrorReplyUtf8(id, code, rtl::Cp1252ToUtf8(message_cp1252));
  }
  static std::string ErrorReplyUtf8(uint32_t id, int code, const std::string& message) {
    std::string out;
    EncodeError(out, id, code, message);
    return out;
  }

  ServerSettings settings;
  int threads = 2;
  int io_threads = 1;
  std::map<std::string, std::shared_ptr<const RemoteDataModule>, std::less<>> modules;
  // Before `io`: sessions, which give their answers' bytes back, may end
  // when the context is destroyed.
  detail::AnswerBudget budget;
  // The places: the counts, the clients and the resting sessions below.
  std::mutex places;
  // The lanes (`io`, then more_io), before the contexts: a session ended as
  // its context is destroyed leaves its lane then. The contexts beyond `io`
  // before it: an accept under way on `io` holds its socket-to-be on one.
  std::vector<std::unique_ptr<IoLane>> lanes;
  size_t lane_turn = 0;  // accept_strand's: where NextLane looks first
  std::vector<std::unique_ptr<asio::io_context>> more_io;
  asio::io_context io{1};
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer accept_retry{accept_strand};
  asio::steady_timer log_tick{io};
  // The calls' workers; their threads start with the server.
  std::unique_ptr<rtl::WorkerPool> pool;
  // Under `places`.
  int sessions = 0;
  int refusing = 0;
  std::map<std::string, int> per_client;  // sessions by client address
  // Sessions resting between calls, by when their rest began (a sequence
  // number: the first began the longest ago), with their client's address.
  std::map<uint64_t, std::pair<std::string, std::weak_ptr<RestingSession>>> resting;
  uint64_t rest_seq = 0;
  // TLS: the context every session's stream is made from, and the
  // revocation list it checks, read again when its file changes (CrlWatch
  // locks its own).
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<CrlWatch> crl;
};

/// With `server.places` locked: starts a session on an accepted connection,
/// counted in its place at once; `refusal` empty serves it,
/// else it is told "server busy: " + refusal once its first request came.
/// `socket` is on `lane`'s context, which runs all of the session's work.
void StartSession(ServerState& server, IoLane& lane, tcp::socket socket, std::string peer, std::string client,
                  std::string refusal);

}  // namespace net
