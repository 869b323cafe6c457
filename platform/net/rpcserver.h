// The server side of MessagePack-RPC: an acceptor, one sequential session per
// connection, and a fixed pool of worker threads that run the calls. A client
// first calls `open` with the name of a remote data module the server hosts;
// later requests name bare methods of that module.
//
// A session reads without a worker; only a whole request goes to the pool,
// so a slow or silent client holds up nobody, and garbage on one connection
// closes only that one. The reads, writes and TLS of the connections run on
// a few I/O threads of their own, each connection's on one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/variant.h"
#include "net/rpccodec.h"
#include "net/serverlog.h"
#include "net/tls.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace net {

/// The codes of the error object {"code": N, "message": "..."}.
enum RpcErrorCode : int {
  kErrNotOpen = 1,        // a call before `open`
  kErrUnknownServer = 2,  // `open` with a name the server does not host
  kErrUnknownMethod = 3,
  kErrBadArguments = 4,  // wrong count or type
  kErrServerBusy = 5,    // too many connections
  kErrInternal = 6,      // a handler failed unexpectedly
};

/// A handler raises this to answer with an error object instead of a result.
class PLATFORM_API ERpcError : public rtl::Exception {
 public:
  ERpcError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
  ~ERpcError() override;
  int Code() const { return code_; }

 private:
  int code_;
};

/// A call waited for room in the memory bound for answers longer than
/// ServerSettings::memory_wait_seconds: raised by AnswerReservation.
class PLATFORM_API EAnswerMemoryFull : public rtl::Exception {
 public:
  explicit EAnswerMemoryFull(int seconds);
  ~EAnswerMemoryFull() override;
  int Seconds() const { return seconds_; }

 private:
  int seconds_;
};

struct ServerSettings {
  // Connections at once. When every place is taken, a new connection takes
  // the place of the one that has rested longest between calls, whose client
  // connects again at its next call; only with none resting is it refused.
  int max_connections = 256;
  // Connections from one client address at once, so that one machine cannot
  // take every place; the rest are refused as beyond max_connections.
  int max_connections_per_client = 32;
  size_t max_request_bytes = size_t{1} << 20;
  // A half-sent request, or an answer the client does not read, may stall
  // this long; so may a connection that has not opened a server yet.
  int idle_timeout_seconds = 60;
  // An answer must be read at this rate on the whole, at least: a reader
  // slower than that is dropped once the answer's size at this rate (never
  // less than the idle time) has passed, and its memory comes back.
  size_t min_read_bytes_per_second = size_t{1} << 20;
  // How long a call may wait for room in max_inflight_bytes before it fails
  // with EAnswerMemoryFull.
  int memory_wait_seconds = 120;
  // A connection that has opened a server and has nothing under way (its
  // answers read, no byte of a next request) may stay this long: an
  // operator's screen keeps its connection through a working day. 0: for ever.
  int idle_between_calls_seconds = 8 * 3600;
  int threads = 0;  // 0: one per processor, at least 2
  // Threads that read, write and do TLS for the connections, each
  // connection on one of them for its life. 0: one per processor, at most 8
  // (many TLS clients are served about three times as fast as on one, and
  // one large answer over TLS as fast).
  int io_threads = 0;
  // Answers in memory, in bytes: made and not yet written to their clients,
  // or being made (AnswerSizing says how those count). A call starts, and a
  // reporting call grows, only while they leave room, so clients that read
  // slowly, or many calls at once, make later calls wait rather than pile
  // answers up. One answer may pass it, alone: the bound holds to this plus
  // one answer.
  size_t max_inflight_bytes = size_t{256} << 20;
  // TLS on every connection when tls.Enabled(); plain TCP otherwise.
  TlsServerSettings tls;
};

/// The answer a call is making, as counted against max_inflight_bytes. May
/// be used from any thread while the handler runs.
class PLATFORM_API AnswerReservation {
 public:
  virtual ~AnswerReservation();
  /// The answer will hold `bytes` in all (what it holds so far, or what the
  /// handler knows it will hold). Growing waits until the other answers in
  /// memory leave room; a call may pass the bound alone, when no made answer
  /// is left and no call started before it. Lowering never waits. Raises
  /// EAnswerMemoryFull when there was no room for the server's memory wait,
  /// rtl::Exception when the server stops meanwhile.
  virtual void GrowTo(size_t bytes) = 0;
  /// The same, `bytes` more than counted so far: for a handler that builds
  /// its answer in pieces on several threads at once.
  virtual void Add(size_t bytes) = 0;
  /// The bound itself (max_inflight_bytes): an answer sent on as it is made
  /// keeps what it holds at once within it, making no more meanwhile.
  virtual size_t Bound() const { return SIZE_MAX; }
};

/// How a method's answers count while they are made.
enum class AnswerSizing {
  /// At the largest answer made so far, error answers aside (a call's
  /// answer is known only when it returns); until a first answer shows a
  /// size, one call at a time. It holds the bound while no answer is larger
  /// than every one before it: a method whose answers vary widely reports.
  kEstimated,
  /// At what the handler reports through CallContext::answer, from nothing:
  /// a handler that builds large answers reports before or while it builds.
  kReported,
};

/// The frames of an answer, for a client that asked for them at `open`:
/// each goes out as the notification [2, "frame", [id, seq, bin]] ahead of
/// the call's response, in the order given. May be used from any thread
/// while the handler runs.
class PLATFORM_API AnswerStream {
 public:
  virtual ~AnswerStream();
  /// Queues the next frame's bytes. Waits while the frames not yet written
  /// hold more than Window() bytes, so a slow reader holds the handler back
  /// rather than piling frames up; raises rtl::Exception when the
  /// connection closed or the server stops.
  virtual void Frame(std::string payload) = 0;
  /// The most bytes of frames left unwritten before Frame waits: a handler
  /// counts them in what it reports of its answer.
  virtual size_t Window() const = 0;
  /// Frames queued so far.
  virtual uint64_t Sent() const = 0;
};

/// What a handler learns about the call.
struct CallContext {
  size_t worker;              // 0 .. threads-1: the running worker, for per-worker resources
  const std::string& peer;    // "host:port" of the client, for the log
  AnswerReservation& answer;  // the answer's share of the memory bound
  /// The client asked in `open` for failures with their code and values
  /// beside the text (the option "coded-failures"), to word them itself.
  bool coded_failures = false;
  /// Set when the client asked for frames: a handler may send its answer's
  /// bulk through it, and answer with what the frames add up to.
  AnswerStream* stream = nullptr;
  /// The client is on this machine (a loopback address).
  bool peer_on_loopback = false;
};

/// A handler's answer goes in one response message (an Answer: a value, or
/// values and a bulk in parts, each part freed once written), after the
/// frames it sent through CallContext::stream, if any.
using Handler = std::function<Answer(const std::vector<db::Variant>& args, const CallContext&)>;

struct BoundMethod {
  Handler handler;
  AnswerSizing sizing;
};

/// A remote data module: methods bound by name.
class PLATFORM_API RemoteDataModule {
 public:
  explicit RemoteDataModule(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  /// Raises rtl::Exception when the name is bound already.
  void Bind(std::string method, Handler handler, AnswerSizing sizing = AnswerSizing::kEstimated);
  /// nullptr when there is no such method.
  const BoundMethod* Find(std::string_view method) const;

 private:
  std::string name_;
  std::map<std::string, BoundMethod, std::less<>> methods_;
};

class PLATFORM_API RpcServer {
 public:
  explicit RpcServer(ServerSettings settings);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  const ServerSettings& Settings() const;
  /// Worker threads the pool runs (the setting resolved).
  int Threads() const;
  void Host(std::shared_ptr<const RemoteDataModule> module);
  /// Binds and listens; port 0 takes a free one. Returns the bound port.
  /// Raises rtl::Exception naming the address when it cannot.
  uint16_t Listen(const std::string& host, uint16_t port);
  /// After Listen: whether only this machine can reach the address (a
  /// loopback address, 127.0.0.0/8 or ::1).
  bool ListensOnLoopbackOnly() const;
  /// Serves until Stop() or SIGINT/SIGTERM; returns when every worker ended.
  void Run();
  /// May be called from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
