// A client's connection to the server: reads its requests, runs their calls
// on the workers, writes the answers, and keeps the connection's limits.
#include "net/detail/server_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace net {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kTlsHandshakeRecord = 0x16;

namespace {

// Frames of one call's answer left unwritten at most before the handler
// waits: enough to keep a fast link busy while the next frames are made.
constexpr size_t kStreamWindow = size_t{16} << 20;

class Session;

// The frames of one call: queued from the worker onto the session's strand,
// the worker held back while they hold more than the window.
class SessionStream : public AnswerStream {
 public:
  SessionStream(std::weak_ptr<Session> session, asio::io_context& io, asio::any_io_executor strand, uint32_t id)
      : session_(std::move(session)), io_(io), strand_(std::move(strand)), id_(id) {}

  void Frame(std::string payload) override;
  size_t Window() const override { return kStreamWindow; }
  uint64_t Sent() const override { return seq_; }

  // On the session's strand: `bytes` of frames written.
  void Written(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unwritten_ -= std::min(bytes, unwritten_);
    }
    room_.notify_all();
  }
  void Closed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    room_.notify_all();
  }
  size_t Unwritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unwritten_;
  }

 private:
  std::weak_ptr<Session> session_;
  asio::io_context& io_;
  const asio::any_io_executor strand_;
  const uint32_t id_;
  uint64_t seq_ = 0;  // the worker's only
  std::mutex mutex_;
  std::condition_variable room_;
  size_t unwritten_ = 0;
  bool closed_ = false;
};

class Session : public std::enable_shared_from_this<Session>, public RestingSession {
 public:
  /// `refusal`: empty for a session that is served, else why it is refused
  /// (it reads the first request only to answer it so). With
  /// server.places locked.
  Session(ServerState& server, IoLane& lane, tcp::socket socket, std::string peer, std::string client,
          std::string refusal)
      : server_(server),
        on_lane_(lane),
        socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        timer_(strand_),
        peer_(std::move(peer)),
        client_(std::move(client)),
        scanner_(Limits(server.settings)),
        refusal_(std::move(refusal)),
        refuse_(!refusal_.empty()) {
    asio::error_code ignored;
    on_loopback_ = Unmapped(socket_.remote_endpoint(ignored).address()).is_loopback();
    // server_.places is locked by the caller.
    if (refuse_) {
      ++server_.refusing;
    } else {
      ++server_.sessions;
      ++server_.per_client[client_];
    }
  }
  ~Session() override { server_.budget.Release(held_); }

  // On the session's strand from here on: every member below but Evict.
  void Begin() {
    asio::post(strand_, [self = shared_from_this()] { self->Start(); });
  }

  void Evict() override {
    evicted_ = true;
    GiveUpPlace();
    asio::post(strand_, [self = shared_from_this()] {
      auto rested = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - self->rest_began_).count();
      self->Close("evicted after resting " + std::to_string(rested) + " s: its place went to a new connection");
    });
  }

 private:
  void Start() {
    if (server_.tls) {
      Handshake();
      return;
    }
    Started();
  }

  static DecodeLimits Limits(const ServerSettings& s) {
    DecodeLimits l = kServerLimits;
    l.max_message_bytes = s.max_request_bytes;
    return l;
  }

  void Started() {
    if (refuse_) {
      ServerLogConnection(client_ + " refused: " + refusal_);
    } else {
      ServerLogConnection(peer_ + " connected");
    }
    WaitForRequest();
  }

  // TLS first: the client's certificate is checked against the revocations
  // as they stand now, and names the workstation in the log from then on.
  void Handshake() {
    server_.RefreshCrl(false);
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *server_.tls);
    server_.crl->Apply(tls_->native_handle());
    ArmTimer(IdleSeconds(), "no TLS handshake");
    // A client that speaks without TLS (its first byte no handshake record)
    // is told at once by the connection's end, rather than left waiting
    // while the handshake waits for a record that never comes.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
      if (self->closed_) return;
      unsigned char first = 0;
      asio::error_code peek;
      size_t n = ec ? 0 : self->socket_.receive(asio::buffer(&first, 1), tcp::socket::message_peek, peek);
      if (n == 1 && first != kTlsHandshakeRecord) {
        self->Close("refused: TLS: the client spoke without TLS");
        return;
      }
      self->HandshakeRecord();
    });
  }

  void HandshakeRecord() {
    tls_->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const asio::error_code& ec) {
      if (self->closed_) return;
      if (ec) {
        std::string why = VerifyFailure(self->tls_->native_handle());
        if (why.empty()) why = TlsReason(ec);
        self->Close("refused: TLS: " + why);
        return;
      }
      std::string cn = PeerCommonName(self->tls_->native_handle());
      if (!cn.empty()) self->peer_ += " (" + Shown(cn) + ")";
      self->Started();
    });
  }

  static std::string TlsReason(const asio::error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
      const char* r = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
      if (r) return r;
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "the client closed the connection";
    return ec.message();
  }

  template <typename Buffers, typename Handler>
  void ReadSome(const Buffers& buffers, Handler&& handler) {
    if (tls_)
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    else
      socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <typename Buffers, typename Handler>
  void WriteSome(const Buffers& buffers, Handler&& handler) {
    if (tls_)
      tls_->async_write_some(buffers, std::forward<Handler>(handler));
    else
      socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  int IdleSeconds() const {
    int idle = std::max(1, server_.settings.idle_timeout_seconds);
    return refuse_ ? std::min(idle, kBusyReadSeconds) : idle;
  }

  // A stall ends the connection after `seconds` (0: never). Re-arming
  // replaces the deadline before.
  void ArmTimer(int seconds, const char* what) {
    if (seconds <= 0) {
      StopResting();
      deadline_ = Clock::time_point::max();
      ++wait_seq_;  // a wait under way ends with nothing to do
      waiting_ = false;
      timer_.expires_at(Clock::time_point::max());
      return;
    }
    ArmTimerAt(Clock::now() + std::chrono::seconds(seconds),
               std::string("dropped: ") + what + " for " + std::to_string(seconds) + " s");
  }
  // The connection ends at `until`, closed with `why`. A later deadline
  // than the wait under way leaves the timer alone: the wait, once over,
  // waits on to it. An answer's every write moves the deadline on, and
  // setting the timer each time would cost the I/O threads a wake-up.
  void ArmTimerAt(Clock::time_point until, std::string why) {
    StopResting();
    deadline_ = until;
    deadline_why_ = std::move(why);
    if (waiting_ && timer_.expiry() <= until) return;
    WaitUntil(until);
  }
  void WaitUntil(Clock::time_point until) {
    waiting_ = true;
    timer_.expires_at(until);
    timer_.async_wait([self = shared_from_this(), seq = ++wait_seq_](const asio::error_code& ec) {
      if (seq != self->wait_seq_) return;  // replaced meanwhile
      self->waiting_ = false;
      if (ec || self->closed_) return;
      if (self->deadline_ > Clock::now()) {
        self->WaitUntil(self->deadline_);
        return;
      }
      self->Close(self->deadline_why_);
    });
  }

  // Resting between calls: the first to give way when every place is taken.
  void StartResting() {
    between_calls_ = true;
    rest_began_ = Clock::now();
    std::lock_guard<std::mutex> lock(server_.places);
    rest_key_ = ++server_.rest_seq;
    server_.resting[rest_key_] = {client_, weak_from_this()};
  }
  void StopResting() {
    between_calls_ = false;
    if (!rest_key_) return;
    std::lock_guard<std::mutex> lock(server_.places);
    server_.resting.erase(std::exchange(rest_key_, 0));
  }
  // A request has begun after a rest: false when the session was evicted
  // meanwhile (its close is on the way), else it rests no more.
  bool EndRest() {
    std::lock_guard<std::mutex> lock(server_.places);
    if (evicted_) return false;
    if (rest_key_) server_.resting.erase(std::exchange(rest_key_, 0));
    return true;
  }
  // A refused connection's first request has come: a place may have come
  // free since it was accepted, or a connection may have begun to rest (its
  // last answer written as this one was accepted on another thread).
  bool PlaceAfterAll() {
    {
      std::lock_guard<std::mutex> lock(server_.places);
      if (!server_.MakeRoom(client_).empty()) return false;
      refuse_ = false;
      --server_.refusing;
      ++server_.sessions;
      ++server_.per_client[client_];
    }
    ServerLogConnection(peer_ + " connected");
    return true;
  }
  // With server_.places locked: the counts forget this session, once.
  void GiveUpPlace() {
    if (!placed_) return;
    placed_ = false;
    if (refuse_) {
      --server_.refusing;
      return;
    }
    --server_.sessions;
    auto it = server_.per_client.find(client_);
    if (it != server_.per_client.end() && --it->second <= 0) server_.per_client.erase(it);
  }
  void DisarmTimer() { ArmTimer(0, ""); }

  // A connection that has opened a server and holds no byte of a next
  // request is idle between calls: an operator's screen between two exports.
  // Before that, and once a request has begun, the request must come whole
  // within the idle time, so a client that sends nothing, or a byte now and
  // then, is dropped.
  void WaitForRequest() {
    if (module_ && filled_ == 0) {
      ArmTimer(server_.settings.idle_between_calls_seconds, "idle between calls");
      StartResting();
    } else {
      ArmTimer(IdleSeconds(), "no whole request");
    }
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
    ReadSome(asio::buffer(in_.data() + filled_, in_.size() - filled_),
             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
               if (self->closed_) return;
               if (ec) {
                 bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
                 self->Close(eof ? "closed" : "closed: " + TlsReason(ec));
                 return;
               }
               // The next request has begun: it must now come whole in time.
               if (self->between_calls_) {
                 if (!self->EndRest()) return;
                 self->ArmTimer(self->IdleSeconds(), "no whole request");
               }
               self->filled_ += n;
               self->Process();
             });
  }

  void Dispatch(Request req) {
    auto& srv = server_;
    if (refuse_ && !PlaceAfterAll()) {
      close_after_write_ = true;
      Write(srv.ErrorReply(req.id, kErrServerBusy, "server busy: " + refusal_));
      return;
    }
    if (req.method == "open") {
      Open(req);
      return;
    }
    if (!module_) {
      Write(srv.ErrorReply(req.id, kErrNotOpen, "no server opened: call open with a server name first"));
      return;
    }
    if (!IsUtf8(req.method)) {
      Write(srv.ErrorReply(req.id, kErrUnknownMethod, "unknown method: its name is not valid UTF-8"));
      return;
    }
    const BoundMethod* method = module_->Find(req.method);
    if (!method) {
      // The name is UTF-8 as sent, the module's CP1252.
      Write(srv.ErrorReplyUtf8(req.id, kErrUnknownMethod,
                               "unknown method '" + Shown(req.method) + "' of " + rtl::Cp1252ToUtf8(module_->Name())));
      return;
    }
    if (!req.param_error.empty()) {
      Write(srv.ErrorReply(req.id, kErrBadArguments, req.method + ": " + req.param_error));
      return;
    }
    srv.pool->Post(
        [self = shared_from_this(), method, req = std::move(req)](size_t worker) { self->Run(*method, req, worker); });
  }

  void Open(const Request& req) {
    auto& srv = server_;
    std::string name_utf8;
    // A second argument lists what the client can take; the answer to it
    // lists what of it the server will do.
    const bool asks = req.params.size() == 2;
    bool frames = false, coded = false;
    if (asks) {
      bool texts = req.params[1].type() == db::Variant::Type::kArray;
      for (size_t i = 0; texts && i < req.params[1].AsArray().size(); ++i) {
        const db::Variant& c = req.params[1].AsArray()[i];
        texts = c.type() == db::Variant::Type::kString;
        if (texts && c.AsString() == kZstdFrames) frames = true;
        if (texts && c.AsString() == kOptionCodedFailures) coded = true;
      }
      if (!texts || (!req.param_error.empty() && req.param_error.rfind("argument 1:", 0) != 0)) {
        Write(srv.ErrorReply(req.id, kErrBadArguments, "open: the second argument is a list of options (texts)"));
        return;
      }
    }
    if ((req.params.size() == 1 || asks) && req.params[0].IsNull() && !req.param_error.empty()) {
      // A name that CP1252 cannot hold is no hosted name; one that is not
      // UTF-8 at all is no text.
      if (!IsUtf8(req.param_error_text)) {
        ServerLog(peer_ + " asked for a server whose name is not valid UTF-8: '" + Shown(req.param_error_text) + "'");
        Write(srv.ErrorReply(req.id, kErrBadArguments, "open: the server name is not valid UTF-8"));
        return;
      }
      name_utf8 = req.param_error_text;
    } else if ((req.params.size() != 1 && !asks) || req.params[0].type() != db::Variant::Type::kString) {
      Write(srv.ErrorReply(req.id, kErrBadArguments,
                           "open takes the server name and, optionally, a list of options (texts)"));
      return;
    } else {
      auto it = srv.modules.find(req.params[0].AsString());
      if (it != srv.modules.end()) {
        module_ = it->second.get();
        frames_ = frames;
        coded_failures_ = coded;
        ServerLogConnection(peer_ + " opened " + rtl::Cp1252ToUtf8(module_->Name()) +
                            (frames ? " (answers in frames)" : ""));
        std::string out;
        std::vector<db::Variant> granted;
        if (coded) granted.emplace_back(kOptionCodedFailures);
        if (frames) granted.emplace_back(kZstdFrames);
        EncodeResult(out, req.id, asks ? db::Variant(std::move(granted)) : db::Variant(true));
        Write(std::move(out));
        return;
      }
      name_utf8 = rtl::Cp1252ToUtf8(req.params[0].AsString());
    }
    ServerLog(peer_ + " asked for unknown server '" + Shown(name_utf8) + "'");
    Write(srv.ErrorReplyUtf8(req.id, kErrUnknownServer, "unknown server '" + Shown(name_utf8) + "'"));
  }

  // On a worker: waits for room in the answer budget, runs the handler and
  // hands its answer to the session's strand.
  void Run(const BoundMethod& method, const Request& req, size_t worker) {
    detail::AnswerBudget::Call share(server_.budget);
    if (!server_.budget.Start(share, method.sizing)) return;  // stopping
    std::string out;
    std::vector<AnswerPart> bulk;  // the answer's last bytes, sent after `out` as they are
    bool error = true;
    std::shared_ptr<SessionStream> stream;
    if (frames_) {
      stream = std::make_shared<SessionStream>(weak_from_this(), server_.io, strand_, req.id);
      asio::post(strand_, [self = shared_from_this(), stream] {
        self->stream_ = stream;
        if (self->closed_) stream->Closed();
      });
    }
    CallContext ctx{worker, peer_, share, coded_failures_, stream.get(), on_loopback_};
    try {
      bulk = EncodeAnswer(out, req.id, method.handler(req.params, ctx));
      error = false;
    } catch (const ERpcError& e) {
      out = server_.ErrorReply(req.id, e.Code(), e.Message());
    } catch (const rtl::Exception& e) {
      ServerLog(peer_ + " " + req.method + " failed: " + rtl::Cp1252ToUtf8(e.Message()));
      out = server_.ErrorReply(req.id, kErrInternal, req.method + ": " + e.Message());
    } catch (const std::exception& e) {
      ServerLog(peer_ + " " + req.method + " failed: " + e.what());
      out = server_.ErrorReply(req.id, kErrInternal, req.method + ": internal error");
    }
    if (error) std::vector<AnswerPart>().swap(bulk);
    size_t bytes = out.size();
    for (const AnswerPart& p : bulk) bytes += p.bytes.size() - p.from;
    // Frames still unwritten count with the answer until it is written.
    if (stream) bytes += stream->Unwritten();
    server_.budget.Made(share, bytes, error);
    std::vector<Segment> segments;
    segments.reserve(1 + bulk.size());
    segments.push_back(Segment{std::move(out), 0, 0});
    for (AnswerPart& p : bulk) segments.push_back(Segment{std::move(p.bytes), p.from, 0});
    asio::post(strand_, [self = shared_from_this(), segments = std::move(segments), bytes]() mutable {
      self->Send(std::move(segments), bytes);
    });
  }

  // Bytes of an answer on the wire, in order: `owned` from `from` on.
  // `credit`: the bytes of a frame its stream is told of once written.
  struct Segment {
    std::string owned;
    size_t from = 0;
    size_t credit = 0;
    std::string_view Bytes() const { return std::string_view(owned).substr(from); }
  };

  void Write(std::string out) {
    std::vector<Segment> segments;
    segments.push_back(Segment{std::move(out), 0, 0});
    Send(std::move(segments), 0);
  }

 public:
  // On the session's strand: a frame's head and bytes, queued behind what
  // is being written.
  void QueueFrame(std::string head, std::string payload, size_t credit) {
    if (closed_) return;
    queue_.push_back(Segment{std::move(head), 0, 0});
    queue_.push_back(Segment{std::move(payload), 0, credit});
    Owe(credit);
    if (!writing_) {
      WriteMore();
    } else {
      ArmAnswerTimer();
    }
  }

 private:
  // The answer's last bytes (after its frames, if any): once they are
  // written, the next request is read. A client that stops reading the
  // answer is dropped after the idle time without progress. `held`: the
  // bytes counted against the budget, given back once written.
  void Send(std::vector<Segment> segments, size_t held) {
    held_ = held;  // given back by the destructor when the session closes first
    if (closed_) return;
    size_t bytes = 0;
    for (Segment& seg : segments) {
      bytes += seg.Bytes().size();
      queue_.push_back(std::move(seg));
    }
    answer_queued_ = true;
    Owe(bytes);
    if (!writing_) {
      WriteMore();
    } else {
      ArmAnswerTimer();
    }
  }

  // `bytes` more of the answer queued. What is queued must be read at the
  // least rate, and never in less than the idle time, from when the writing
  // began: a reader that takes a little now and then cannot hold its memory
  // for ever. Frames move the time on as they are queued; once the reader
  // has taken all there was (the server making the next frames), it starts
  // anew from the next.
  void Owe(size_t bytes) {
    if (!writing_) {
      owed_from_ = Clock::now();
      owed_ = 0;
    }
    owed_ += bytes;
    answer_bytes_ += bytes;
    const size_t rate = std::max<size_t>(server_.settings.min_read_bytes_per_second, 1);
    const auto take = std::chrono::milliseconds(static_cast<long long>(static_cast<double>(owed_) * 1000.0 / rate));
    answer_until_ = owed_from_ + std::max<std::chrono::milliseconds>(take, std::chrono::seconds(IdleSeconds()));
  }

  // The connection ends at the earlier of the stall (no byte taken for the
  // idle time) and the answer's time at the least rate.
  void ArmAnswerTimer() {
    if (stall_until_ < answer_until_) {
      ArmTimerAt(stall_until_, "dropped: answer not read for " + std::to_string(IdleSeconds()) + " s");
    } else {
      ArmTimerAt(answer_until_, "dropped: answer of " + std::to_string(answer_bytes_) + " bytes read slower than " +
                                    std::to_string(server_.settings.min_read_bytes_per_second) + " bytes/s");
    }
  }

  void WriteMore() {
    writing_ = true;
    stall_until_ = Clock::now() + std::chrono::seconds(IdleSeconds());
    ArmAnswerTimer();
    // A few segments at a time: one system call sends several parts.
    constexpr size_t kGather = 16;
    std::array<asio::const_buffer, kGather> buffers;
    size_t count = 0;
    for (size_t i = 0; i < queue_.size() && count < kGather; ++i) {
      std::string_view b = queue_[i].Bytes();
      if (i == 0) b.remove_prefix(written_);
      buffers[count++] = asio::buffer(b.data(), b.size());
    }
    auto wrote = [self = shared_from_this()](const asio::error_code& ec, size_t n) {
      if (self->closed_) return;
      if (ec) {
        self->Close("closed while answering: " + TlsReason(ec));
        return;
      }
      self->Advance(n);
      self->Written();
    };
    // A TLS stream writes the first buffer of a sequence, a record or a
    // few at a time: the rest follow in the next rounds.
    if (tls_) {
      tls_->async_write_some(buffers[0], std::move(wrote));
    } else {
      socket_.async_write_some(buffers, std::move(wrote));
    }
  }

  void Written() {
    if (!queue_.empty()) {
      WriteMore();
      return;
    }
    writing_ = false;
    if (!answer_queued_) {
      // Frames written, the next not made yet: the wait is the server's own.
      DisarmTimer();
      return;
    }
    answer_queued_ = false;
    answer_bytes_ = 0;
    stream_.reset();
    server_.budget.Release(std::exchange(held_, 0));
    if (close_after_write_) {
      Close("closed");
      return;
    }
    WaitForRequest();
  }

  // `n` more bytes written: a segment written whole is freed at once.
  void Advance(size_t n) {
    while (!queue_.empty()) {
      size_t left = queue_.front().Bytes().size() - written_;
      if (n < left) {
        written_ += n;
        return;
      }
      n -= left;
      if (queue_.front().credit && stream_) stream_->Written(queue_.front().credit);
      queue_.pop_front();
      written_ = 0;
    }
  }

  void Close(const std::string& why) {
    if (closed_) return;
    closed_ = true;
    StopResting();
    if (stream_) stream_->Closed();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    {
      std::lock_guard<std::mutex> lock(server_.places);
      GiveUpPlace();
    }
    if (refuse_) return;
    ServerLogConnection(peer_ + " " + why);
  }

  ServerState& server_;
  OnLane on_lane_;
  tcp::socket socket_;
  const asio::any_io_executor strand_;  // the socket's, its lane's one thread: this session's handlers one at a time
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;  // over socket_, with TLS
  asio::steady_timer timer_;
  std::string peer_;          // host:port
  bool on_loopback_ = false;  // the client is on this machine
  std::string client_;        // host
  FrameScanner scanner_;
  std::string refusal_;
  bool refuse_;
  std::string in_;
  size_t filled_ = 0;
  std::deque<Segment> queue_;  // what is to be written, in order
  size_t written_ = 0;         // bytes of the first written
  bool writing_ = false;
  bool answer_queued_ = false;             // the answer's last bytes are in the queue
  std::shared_ptr<SessionStream> stream_;  // the frames of the call under way
  size_t held_ = 0;
  const RemoteDataModule* module_ = nullptr;
  bool coded_failures_ = false;  // set by open, read by the calls after it
  bool frames_ = false;          // the client takes answers in frames
  bool between_calls_ = false;   // the timer runs for the between-calls limit
  uint64_t rest_key_ = 0;        // in server_.resting while it rests
  Clock::time_point rest_began_;
  Clock::time_point answer_until_;  // what is queued of the answer must be read by then
  Clock::time_point stall_until_;   // and some of it by then
  Clock::time_point owed_from_;     // the writing began then
  size_t owed_ = 0;                 // bytes queued since
  size_t answer_bytes_ = 0;         // of the answer queued so far
  bool close_after_write_ = false;
  bool closed_ = false;
  // The connection ends at deadline_ with deadline_why_; the timer waits
  // (waiting_) until then or earlier, the wait numbered wait_seq_.
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string deadline_why_;
  bool waiting_ = false;
  uint64_t wait_seq_ = 0;
  // Under server_.places: counted in the server's places; evicted.
  bool placed_ = true;
  bool evicted_ = false;
};

void SessionStream::Frame(std::string payload) {
  std::string head;
  EncodeFrameHead(head, id_, seq_, payload.size());
  const size_t bytes = head.size() + payload.size();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Looked at now and then: a server that stops writes no more.
    while (!room_.wait_for(lock, std::chrono::milliseconds(100),
                           [&] { return closed_ || unwritten_ == 0 || unwritten_ + bytes <= kStreamWindow; })) {
      if (io_.stopped()) throw rtl::Exception("the server is stopping");
    }
    if (closed_) throw rtl::Exception("the connection closed while the answer was sent");
    unwritten_ += bytes;
  }
  ++seq_;
  auto session = session_.lock();
  if (!session) throw rtl::Exception("the connection closed while the answer was sent");
  asio::post(strand_, [session, head = std::move(head), payload = std::move(payload), credit = bytes]() mutable {
    session->QueueFrame(std::move(head), std::move(payload), credit);
  });
}

}  // namespace

void StartSession(ServerState& server, IoLane& lane, tcp::socket socket, std::string peer, std::string client,
                  std::string refusal) {
  std::make_shared<Session>(server, lane, std::move(socket), std::move(peer), std::move(client), std::move(refusal))
      ->Begin();
}

}  // namespace net
