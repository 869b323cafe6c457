#include "net/rpcserver.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "net/rpccodec.h"
#include "rtl/cp1252.h"

namespace net {

ERpcError::~ERpcError() = default;

void RemoteDataModule::Bind(std::string method, Handler handler) {
  if (methods_.count(method)) throw rtl::Exception(name_ + ": method '" + method + "' bound twice");
  methods_.emplace(std::move(method), std::move(handler));
}

const Handler* RemoteDataModule::Find(std::string_view method) const {
  auto it = methods_.find(method);
  return it == methods_.end() ? nullptr : &it->second;
}

void ServerLog(const std::string& line) {
  static std::mutex log_mutex;
  std::lock_guard<std::mutex> lock(log_mutex);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
}

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A busy server still reads the first request to answer it with a clear
// refusal, but not for long, and only this many at a time.
constexpr int kBusyReadSeconds = 5;
constexpr int kMaxRefusing = 64;

// Method names come from the peer: keep log lines short.
std::string Shown(std::string_view s) {
  return std::string(s.substr(0, 80)) + (s.size() > 80 ? "..." : "");
}

// A fixed set of threads taking jobs in order; each job learns its worker's
// index so it can use that worker's own resources (a database connection).
class WorkerPool {
 public:
  using Job = std::function<void(size_t worker)>;

  void Start(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(static_cast<size_t>(i)); });
  }
  void Post(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  // Lets each worker finish the job it runs, drops the rest, joins.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      jobs_.clear();
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Loop(size_t worker) {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job(worker);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// The answers in memory across all sessions: those made and not yet written,
// and those being made. A call being made counts as the average size of
// recent answers, since its own is known only at the end.
class AnswerBudget {
 public:
  explicit AnswerBudget(size_t limit) : limit_(std::max<size_t>(1, limit)) {}

  // Waits until the answers in memory leave room for one more, then counts
  // it as being made. A call always starts when no other answer is in
  // memory. False when the server stops.
  bool StartAnswer() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Said once a minute at most: under a steady overload the log would fill.
    // Waiting for a first answer to show the size is no overload.
    if (!Room() && average_ > 0 && !stop_ && (!warned_ || Clock::now() - last_warning_ >= std::chrono::minutes(1))) {
      warned_ = true;
      last_warning_ = Clock::now();
      ServerLog("answers in memory reach " + std::to_string(InMemory()) + " of " + std::to_string(limit_) +
                " bytes: later calls wait");
    }
    room_.wait(lock, [this] { return stop_ || Room(); });
    if (stop_) return false;
    ++making_;
    return true;
  }
  // The answer started last is made: `bytes` are held until Release.
  void Made(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --making_;
      held_ += bytes;
      average_ = average_ == 0 ? bytes : (average_ * 7 + bytes) / 8;
    }
    room_.notify_all();
  }
  void Release(size_t bytes) {
    if (bytes == 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ -= std::min(bytes, held_);
    }
    room_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
  }

 private:
  // Until a first answer shows their size, calls are made one at a time.
  size_t InMemory() const { return held_ + making_ * average_; }
  bool Room() const {
    if (held_ == 0 && making_ == 0) return true;
    return average_ > 0 && InMemory() + average_ < limit_;
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;
  size_t held_ = 0;
  size_t making_ = 0;
  size_t average_ = 0;
  bool stop_ = false;
  bool warned_ = false;
  Clock::time_point last_warning_;
};

}  // namespace

// What the sessions share: the settings, the hosted modules, the I/O context
// and the pool.
struct ServerState {
  explicit ServerState(ServerSettings s) : settings(s), budget(s.max_inflight_bytes) {
    threads = s.threads > 0 ? s.threads : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  }

  void Accept();
  std::string ErrorReply(uint32_t id, int code, const std::string& message_cp1252) {
    std::string out;
    EncodeError(out, id, code, rtl::Cp1252ToUtf8(message_cp1252));
    return out;
  }

  ServerSettings settings;
  int threads = 2;
  std::map<std::string, std::shared_ptr<const RemoteDataModule>, std::less<>> modules;
  // Before `io`: sessions, which give their answers' bytes back, may end
  // when the context is destroyed.
  AnswerBudget budget;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  WorkerPool pool;
  // Touched on the I/O thread only.
  int sessions = 0;
  int refusing = 0;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& server, tcp::socket socket, std::string peer, bool refuse)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.io),
        peer_(std::move(peer)),
        scanner_(Limits(server.settings)),
        refuse_(refuse) {}
  ~Session() { server_.budget.Release(held_); }

  void Start() {
    if (refuse_) {
      ServerLog(peer_ + " refused: too many connections");
    } else {
      ServerLog(peer_ + " connected");
    }
    WaitForRequest();
  }

 private:
  static DecodeLimits Limits(const ServerSettings& s) {
    DecodeLimits l = kServerLimits;
    l.max_message_bytes = s.max_request_bytes;
    return l;
  }

  int IdleSeconds() const {
    int idle = std::max(1, server_.settings.idle_timeout_seconds);
    return refuse_ ? std::min(idle, kBusyReadSeconds) : idle;
  }

  // The whole next request must arrive within the idle time; a client that
  // sends nothing, or a byte now and then, is dropped when it runs out.
  void ArmTimer(const char* what) {
    timer_.expires_after(std::chrono::seconds(IdleSeconds()));
    timer_.async_wait([self = shared_from_this(), what](const asio::error_code& ec) {
      if (ec || self->closed_) return;
      if (self->timer_.expiry() > Clock::now()) return;  // re-armed meanwhile
      self->Close(std::string("dropped: ") + what + " for " + std::to_string(self->IdleSeconds()) + " s");
    });
  }
  void DisarmTimer() { timer_.expires_at(Clock::time_point::max()); }

  void WaitForRequest() {
    ArmTimer("no whole request");
    Process();
  }

  void Process() {
    size_t length = 0;
    try {
      if (filled_ >= scanner_.Need()) length = scanner_.Scan(in_.data(), filled_);
    } catch (const EProtocolError& e) {
      Close(std::string("dropped: bad message: ") + e.what());
      return;
    }
    if (length == 0) {
      ReadMore();
      return;
    }
    DisarmTimer();
    Request req;
    try {
      req = DecodeRequest(std::string_view(in_.data(), length));
    } catch (const EProtocolError& e) {
      Close(std::string("dropped: bad message: ") + e.what());
      return;
    }
    std::memmove(in_.data(), in_.data() + length, filled_ - length);
    filled_ -= length;
    scanner_.Reset();
    Dispatch(std::move(req));
  }

  void ReadMore() {
    size_t cap = std::max<size_t>(server_.settings.max_request_bytes, 64);
    if (filled_ == in_.size()) in_.resize(std::min(cap, std::max<size_t>(4096, in_.size() * 2)));
    socket_.async_read_some(asio::buffer(in_.data() + filled_, in_.size() - filled_),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                              if (self->closed_) return;
                              if (ec) {
                                self->Close(ec == asio::error::eof ? "closed" : "closed: " + ec.message());
                                return;
                              }
                              self->filled_ += n;
                              self->Process();
                            });
  }

  void Dispatch(Request req) {
    auto& srv = server_;
    if (refuse_) {
      close_after_write_ = true;
      Write(srv.ErrorReply(req.id, kErrServerBusy, "server busy: too many connections"));
      return;
    }
    if (req.method == "open") {
      if (req.params.size() != 1 || req.params[0].type() != db::Variant::Type::kString) {
        Write(srv.ErrorReply(req.id, kErrBadArguments, "open takes one argument, the server name"));
        return;
      }
      const std::string& name = req.params[0].AsString();
      auto it = srv.modules.find(name);
      if (it == srv.modules.end()) {
        ServerLog(peer_ + " asked for unknown server '" + Shown(rtl::Cp1252ToUtf8(name)) + "'");
        Write(srv.ErrorReply(req.id, kErrUnknownServer, "unknown server '" + name + "'"));
        return;
      }
      module_ = it->second.get();
      ServerLog(peer_ + " opened " + name);
      std::string out;
      EncodeResult(out, req.id, db::Variant(true));
      Write(std::move(out));
      return;
    }
    if (!module_) {
      Write(srv.ErrorReply(req.id, kErrNotOpen,
                           "no server opened: call open with a server name first"));
      return;
    }
    const Handler* handler = module_->Find(req.method);
    if (!handler) {
      Write(srv.ErrorReply(req.id, kErrUnknownMethod,
                           "unknown method '" + Shown(req.method) + "' of " + module_->Name()));
      return;
    }
    if (!req.param_error.empty()) {
      Write(srv.ErrorReply(req.id, kErrBadArguments, req.method + ": " + req.param_error));
      return;
    }
    srv.pool.Post([self = shared_from_this(), handler, req = std::move(req)](size_t worker) {
      if (!self->server_.budget.StartAnswer()) return;  // stopping
      std::string out;
      std::string_view tail;
      db::Variant result;
      CallContext ctx{worker, self->peer_};
      try {
        result = (*handler)(req.params, ctx);
        // A large packet is sent from the result itself, not copied.
        EncodeResult(out, req.id, result, &tail);
      } catch (const ERpcError& e) {
        out = self->server_.ErrorReply(req.id, e.Code(), e.Message());
      } catch (const rtl::Exception& e) {
        ServerLog(self->peer_ + " " + Shown(req.method) + " failed: " + rtl::Cp1252ToUtf8(e.Message()));
        out = self->server_.ErrorReply(req.id, kErrInternal, req.method + ": " + e.Message());
      } catch (const std::exception& e) {
        ServerLog(self->peer_ + " " + Shown(req.method) + " failed: " + e.what());
        out = self->server_.ErrorReply(req.id, kErrInternal, req.method + ": internal error");
      }
      size_t bytes = out.size() + tail.size();
      self->server_.budget.Made(bytes);
      asio::post(self->server_.io, [self, out = std::move(out), tail, result = std::move(result), bytes]() mutable {
        self->Write(std::move(out), tail, std::move(result), bytes);
      });
    });
  }

  // A client that stops reading the answer is dropped after the idle time
  // without progress.
  // `tail` (bytes kept alive by `keep`) follows `out` on the wire. `held`:
  // the bytes counted against the budget, given back once written.
  void Write(std::string out, std::string_view tail = {}, db::Variant keep = {}, size_t held = 0) {
    held_ = held;  // given back by the destructor when the session closes first
    if (closed_) return;
    out_ = std::move(out);
    tail_ = tail;
    keep_ = std::move(keep);
    written_ = 0;
    WriteMore();
  }

  void WriteMore() {
    ArmTimer("answer not read");
    std::array<asio::const_buffer, 2> parts;
    if (written_ < out_.size()) {
      parts = {asio::buffer(out_.data() + written_, out_.size() - written_), asio::buffer(tail_.data(), tail_.size())};
    } else {
      size_t at = written_ - out_.size();
      parts = {asio::buffer(tail_.data() + at, tail_.size() - at), asio::const_buffer()};
    }
    socket_.async_write_some(parts,
                             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                               if (self->closed_) return;
                               if (ec) {
                                 self->Close("closed while answering: " + ec.message());
                                 return;
                               }
                               self->written_ += n;
                               if (self->written_ < self->out_.size() + self->tail_.size()) {
                                 self->WriteMore();
                                 return;
                               }
                               std::string().swap(self->out_);
                               self->tail_ = {};
                               self->keep_ = db::Variant();
                               self->server_.budget.Release(std::exchange(self->held_, 0));
                               if (self->close_after_write_) {
                                 self->Close("closed");
                                 return;
                               }
                               self->WaitForRequest();
                             });
  }

  void Close(const std::string& why) {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    if (refuse_) {
      --server_.refusing;
    } else {
      --server_.sessions;
      ServerLog(peer_ + " " + why);
    }
  }

  ServerState& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string peer_;
  FrameScanner scanner_;
  bool refuse_;
  std::string in_;
  size_t filled_ = 0;
  std::string out_;
  std::string_view tail_;
  db::Variant keep_;
  size_t held_ = 0;
  size_t written_ = 0;
  const RemoteDataModule* module_ = nullptr;
  bool close_after_write_ = false;
  bool closed_ = false;
};

}  // namespace

struct RpcServer::Impl : ServerState {
  using ServerState::ServerState;
};

void ServerState::Accept() {
  acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      ServerLog("accept failed: " + ec.message());
      accept_retry.expires_after(std::chrono::milliseconds(100));
      accept_retry.async_wait([this](const asio::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    auto remote = socket.remote_endpoint(ignored);
    std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    if (sessions < settings.max_connections) {
      ++sessions;
      std::make_shared<Session>(*this, std::move(socket), std::move(peer), false)->Start();
    } else if (refusing < kMaxRefusing) {
      ++refusing;
      std::make_shared<Session>(*this, std::move(socket), std::move(peer), true)->Start();
    } else {
      ServerLog(peer + " refused: too many connections");
      socket.close(ignored);
    }
    Accept();
  });
}

RpcServer::RpcServer(ServerSettings settings) : impl_(std::make_unique<Impl>(settings)) {}
RpcServer::~RpcServer() = default;

const ServerSettings& RpcServer::Settings() const { return impl_->settings; }
int RpcServer::Threads() const { return impl_->threads; }

void RpcServer::Host(std::shared_ptr<const RemoteDataModule> module) {
  std::string name = module->Name();
  impl_->modules[name] = std::move(module);
}

uint16_t RpcServer::Listen(const std::string& host, uint16_t port) {
  Impl& m = *impl_;
  std::string where = host + ":" + std::to_string(port);
  try {
    tcp::resolver resolver(m.io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
    tcp::endpoint ep = found.begin()->endpoint();
    m.acceptor.open(ep.protocol());
    m.acceptor.set_option(tcp::acceptor::reuse_address(true));
    m.acceptor.bind(ep);
    m.acceptor.listen(asio::socket_base::max_listen_connections);
    return m.acceptor.local_endpoint().port();
  } catch (const std::system_error& e) {
    asio::error_code ignored;
    m.acceptor.close(ignored);
    throw rtl::Exception("cannot listen on " + where + ": " + e.code().message());
  }
}

void RpcServer::Run() {
  Impl& m = *impl_;
  asio::signal_set signals(m.io, SIGINT, SIGTERM);
  signals.async_wait([this](const asio::error_code& ec, int sig) {
    if (ec) return;
    ServerLog(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    Stop();
  });
  m.pool.Start(m.threads);
  m.Accept();
  m.io.run();
  m.budget.Stop();  // a worker waiting for room ends now
  m.pool.Shutdown();
}

void RpcServer::Stop() {
  Impl& m = *impl_;
  asio::post(m.io, [&m] {
    asio::error_code ignored;
    m.acceptor.close(ignored);
    m.io.stop();
  });
}

}  // namespace net
