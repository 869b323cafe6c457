// What the server's sessions share, and what a session needs of the server:
// the settings, the hosted modules, the I/O context, the workers and the
// answer budget. Private to the server (rpcserver.cpp, session.cpp).
#pragma once

// The standard headers before asio's: asio chooses its allocation functions
// from what they declare, and every file of the server must choose alike.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
inline std::string ClientAddress(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// A session resting between calls, which gives its place to a new connection
// when every place is taken.
class RestingSession {
 public:
  virtual ~RestingSession() = default;
  // With ServerState::places locked: gives its place up at once, and
  // closes on its own strand.
  virtual void Evict() = 0;
};

// What the sessions share: the settings, the hosted modules, the I/O context
// and the pool. The context runs on io_threads threads; each session's
// handlers run on its own strand, the acceptor's and the signals' on
// `accept_strand`, so what is shared across sessions is locked or atomic.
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
  }

  void Accept();
  void Admit(tcp::socket socket);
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
  asio::io_context io;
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
void StartSession(ServerState& server, tcp::socket socket, std::string peer, std::string client, std::string refusal);

}  // namespace net
