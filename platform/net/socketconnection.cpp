#include "net/socketconnection.h"

#include <fcntl.h>
#include <locale.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "data/packetstream.h"
#include "net/netconsts.h"
#include "net/rpccodec.h"
#include "net/tls.h"
#include "rtl/memory.h"
#include "rtl/resources.h"

namespace net {

namespace {

// The text with its first letter in upper case (CP1252: a-z and à-þ but ÷).
// The connection's texts begin in lower case to be joined into others; an
// error of its own is a sentence.
std::string Capitalized(std::string text) {
  if (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) text[0] = static_cast<char>(c - 0x20);
  }
  return text;
}

}  // namespace

ESocketError::ESocketError(std::string message) : Exception(Capitalized(std::move(message))) {}
ESocketError::~ESocketError() = default;

EServerError::EServerError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
EServerError::~EServerError() = default;

ECallCancelled::ECallCancelled() : Exception(Capitalized(rtl::LoadResString(res::SCallCancelled))) {}
ECallCancelled::~ECallCancelled() = default;

namespace res {

rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("desk_net");
  return module;
}

}  // namespace res

namespace {

std::string ErrorText(int code) { return rtl::SysErrorMessage(code); }
std::string ResolverErrorText(int rc) { return rtl::ResolverErrorMessage(rc); }

std::mutex hook_mutex;
WaitHook wait_hook;

void RunWaitHook() {
  WaitHook hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = wait_hook;
  }
  if (hook) hook();
}

constexpr int kSliceMs = 20;
// A dead peer is noticed after about 5 + 3 * 2 seconds of silence, and data
// that stays unacknowledged for 20 s ends the connection.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 20000;

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd in slices, running the wait hook between them,
// until `until`. Returns the revents seen, 0 when the time ran out.
// `between`, when set, runs between the slices too.
short WaitFor(int fd, short events, Clock::time_point until, const std::function<void()>& between = {}) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
    RunWaitHook();
    if (between) between();
  }
}

// OpenSSL writes to the socket with write(): a peer gone meanwhile would
// raise SIGPIPE and end the whole program. While a TLS call runs, SIGPIPE is
// blocked on this thread, and one that it raised is taken back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe = PipeSet();
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    sigset_t pending;
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE);
  }
  ~SigpipeGuard() {
    if (!pending_before_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        sigset_t pipe = PipeSet();
        timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  static sigset_t PipeSet() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
  }
  sigset_t old_;
  bool pending_before_ = false;
};

// What a read or write on the link did: `n` bytes moved; 0 the peer closed
// (reads); kWait: nothing now, wait for `wait` (POLLIN or POLLOUT), or retry
// at once when it is 0; kFailed: `error` says why.
constexpr ssize_t kWait = -1;
constexpr ssize_t kFailed = -2;
struct IoResult {
  ssize_t n;
  short wait = 0;
  std::string error;
};

// An idle connection has nothing to say: when its socket reports anything
// (the peer closed or reset it, or sent bytes no request asked for), the
// next call must not go out on it.
bool LinkGone(int fd, SSL* ssl) {
  if (ssl && SSL_pending(ssl) > 0) return true;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The link went before any byte of the answer came: the request may never
// have reached the server, and nothing of its answer was taken, so it can be
// sent again on a new connection.
class ELostBeforeAnswer : public ESocketError {
 public:
  ELostBeforeAnswer(const std::string& where, std::string why)
      : ESocketError(rtl::FmtLoadStr(res::SConnectionLost, {where, why})), why_(std::move(why)) {}
  const std::string& Why() const { return why_; }

 private:
  std::string why_;
};

// How long one exchange may wait: `quiet` with nothing moving, and never
// past `deadline`. A connect has one deadline for all of it.
struct Patience {
  int seconds;
  Clock::time_point deadline;
  bool connecting;
  Clock::time_point Until(Clock::time_point last_progress) const {
    return std::min(last_progress + std::chrono::seconds(seconds), deadline);
  }
};

}  // namespace

void SetWaitHook(WaitHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  wait_hook = std::move(hook);
}

struct TSocketConnection::Impl {
  std::string host = "127.0.0.1";
  int port = 7720;
  std::string server_name;
  std::vector<std::string> open_options;
  int connect_timeout = kDefaultConnectTimeoutSeconds;
  int answer_timeout = kDefaultAnswerTimeoutSeconds;
  TlsClientSettings tls;
  int fd = -1;
  SSL* ssl = nullptr;  // the TLS session on fd, when tls is enabled
  uint32_t next_id = 1;
  bool ask_frames = false;
  bool frames = false;  // the server sends large answers in frames
  size_t max_answer_bytes = DefaultMaxAnswerBytes();
  db::RowWork row_work;
  // The peer as it was connected to, for messages.
  std::string Where() const { return host + ":" + std::to_string(port); }

  void CloseSocket() {
    if (ssl) {
      SigpipeGuard guard;
      SSL_shutdown(ssl);  // close_notify if it goes at once; no waiting for the peer's
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Patience ForAnswer() const { return {answer_timeout, Clock::time_point::max(), false}; }

  [[noreturn]] void ConnectFailed(const std::string& why) {
    CloseSocket();
    throw ESocketError(rtl::FmtLoadStr(res::SCannotConnect, {Where(), why}));
  }
  [[noreturn]] void TimedOut(const Patience& p) {
    if (p.connecting) ConnectFailed(rtl::FmtLoadStr(res::SNoAnswerWithin, {p.seconds}));
    CloseSocket();
    throw ESocketError(rtl::FmtLoadStr(res::SNoAnswerFor, {Where(), p.seconds}));
  }
  [[noreturn]] void Lost(size_t answer_bytes, const std::string& why) {
    CloseSocket();
    if (answer_bytes == 0) throw ELostBeforeAnswer(Where(), why);
    throw ESocketError(rtl::FmtLoadStr(res::SConnectionLost, {Where(), why}));
  }
  [[noreturn]] void BadAnswer(const std::string& why) {
    CloseSocket();
    throw ESocketError(rtl::FmtLoadStr(res::SBadAnswer, {Where(), why}));
  }

  void ConnectSocket(const Patience& p);
  void Handshake(const Patience& p);
  IoResult SendSome(const char* data, size_t size);
  IoResult RecvSome(char* data, size_t size);
  IoResult SslResult(int r);
  void OpenServer(const Patience& p);
  db::Variant Call(std::string_view method, const std::vector<db::Variant>& args, const Patience& p);
  void Send(const std::string& request, const Patience& p);
  std::string ReceiveAnswer(const Patience& p);
  Response ReceiveFramed(uint32_t id, const Patience& p);
  size_t ReceiveSome(char* at, size_t room, size_t so_far, const Patience& p, Clock::time_point& last_byte,
                     Clock::time_point& last_hook, const std::function<void()>& between);
  db::Variant PacketOf(db::PacketStream& packet, const db::Variant& totals);
};

db::Variant AppServerProxy::Call(std::string_view method, std::vector<db::Variant> args) {
  owner_.EnsureConnected();
  return owner_.Invoke(method, args);
}

TSocketConnection::TSocketConnection() : impl_(std::make_unique<Impl>()), proxy_(*this) {}
TSocketConnection::~TSocketConnection() { Close(); }

const std::string& TSocketConnection::Host() const { return impl_->host; }
void TSocketConnection::SetHost(std::string host) { impl_->host = std::move(host); }
int TSocketConnection::Port() const { return impl_->port; }
void TSocketConnection::SetPort(int port) { impl_->port = port; }
const std::string& TSocketConnection::ServerName() const { return impl_->server_name; }
void TSocketConnection::SetServerName(std::string name) { impl_->server_name = std::move(name); }
const std::vector<std::string>& TSocketConnection::OpenOptions() const { return impl_->open_options; }
void TSocketConnection::SetOpenOptions(std::vector<std::string> options) { impl_->open_options = std::move(options); }
int TSocketConnection::ConnectTimeout() const { return impl_->connect_timeout; }
void TSocketConnection::SetConnectTimeout(int seconds) { impl_->connect_timeout = std::max(seconds, 1); }
int TSocketConnection::AnswerTimeout() const { return impl_->answer_timeout; }
const TlsClientSettings& TSocketConnection::Tls() const { return impl_->tls; }
void TSocketConnection::SetTls(TlsClientSettings tls) { impl_->tls = std::move(tls); }
void TSocketConnection::SetAnswerTimeout(int seconds) { impl_->answer_timeout = std::max(seconds, 1); }

bool TSocketConnection::FramedAnswers() const { return impl_->ask_frames; }
void TSocketConnection::SetFramedAnswers(bool ask) { impl_->ask_frames = ask; }
bool TSocketConnection::TakesFrames() const { return impl_->fd >= 0 && impl_->frames; }
size_t TSocketConnection::MaxAnswerBytes() const { return impl_->max_answer_bytes; }
void TSocketConnection::SetMaxAnswerBytes(size_t bytes) { impl_->max_answer_bytes = std::max<size_t>(bytes, 1 << 20); }
void TSocketConnection::SetRowWork(db::RowWork work) { impl_->row_work = std::move(work); }

size_t TSocketConnection::DefaultMaxAnswerBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kMaxAnswerBytes;
  return static_cast<size_t>(pages) / 2 * static_cast<size_t>(page);
}

bool TSocketConnection::Connected() const { return impl_->fd >= 0; }

void TSocketConnection::Close() { impl_->CloseSocket(); }

AppServerProxy& TSocketConnection::AppServer() { return proxy_; }

void TSocketConnection::EnsureConnected() {
  if (!Connected()) throw ESocketError(rtl::FmtLoadStr(res::SNotConnected, {impl_->Where()}));
}

void TSocketConnection::Open() {
  if (Connected()) return;
  Connect();
}

void TSocketConnection::Connect() {
  Close();
  if (BeforeConnect) BeforeConnect(*this);
  Impl& m = *impl_;
  const Patience p{m.connect_timeout, Clock::now() + std::chrono::seconds(m.connect_timeout), true};
  m.ConnectSocket(p);
  try {
    m.OpenServer(p);
  } catch (const ELostBeforeAnswer& e) {
    m.ConnectFailed(e.Why());
  } catch (...) {
    m.CloseSocket();
    throw;
  }
}

void TSocketConnection::Impl::ConnectSocket(const Patience& p) {
  if (port <= 0 || port > 65535) ConnectFailed(rtl::LoadResString(res::SNoSuchPort));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) ConnectFailed(ResolverErrorText(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
  int err = ECONNREFUSED;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      err = errno;
      continue;
    }
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      short ev = 0;
      try {
        ev = WaitFor(s, POLLOUT, p.deadline);
      } catch (...) {  // the wait was cancelled
        ::close(s);
        throw;
      }
      if (ev == 0) {
        ::close(s);
        TimedOut(p);
      }
      int so = 0;
      socklen_t len = sizeof so;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &so, &len) < 0) so = errno;
      if (so == 0 && (ev & POLLOUT)) {
        fd = s;
        break;
      }
      err = so ? so : ECONNREFUSED;
    } else {
      err = errno;
    }
    ::close(s);
  }
  if (fd < 0) ConnectFailed(ErrorText(err));

  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  unsigned timeout = kUserTimeoutMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
  if (tls.Enabled()) Handshake(p);
}

// The server proves who it is before anything is sent: a certificate of the
// CA of the settings, for the host name or address connected to.
void TSocketConnection::Impl::Handshake(const Patience& p) {
  try {
    SslCtxPtr ctx = MakeClientContext(tls);
    ssl = SSL_new(ctx.get());  // holds the context for as long as it lives
    if (!ssl || SSL_set_fd(ssl, fd) != 1) throw ETlsError(TlsErrorText());
    ExpectServer(ssl, host);
  } catch (const ETlsError& e) {
    ConnectFailed(rtl::FmtLoadStr(res::STlsSettings, {e.Message()}));
  }
  for (;;) {
    int r;
    {
      SigpipeGuard guard;
      r = SSL_connect(ssl);
    }
    if (r == 1) return;
    IoResult io = SslResult(r);
    if (io.n == kWait) {
      if (io.wait && WaitFor(fd, io.wait, p.deadline) == 0) TimedOut(p);
      continue;
    }
    std::string untrusted = VerifyFailure(ssl);
    if (!untrusted.empty()) ConnectFailed(rtl::FmtLoadStr(res::STlsUntrusted, {untrusted}));
    ConnectFailed(rtl::FmtLoadStr(res::STlsFailed, {io.n == 0 ? rtl::LoadResString(res::SServerClosed) : io.error}));
  }
}

IoResult TSocketConnection::Impl::SslResult(int r) {
  int e = SSL_get_error(ssl, r);
  switch (e) {
    case SSL_ERROR_WANT_READ:
      return {kWait, POLLIN, {}};
    case SSL_ERROR_WANT_WRITE:
      return {kWait, POLLOUT, {}};
    case SSL_ERROR_ZERO_RETURN:
      return {0, 0, {}};
    case SSL_ERROR_SYSCALL:
      if (errno == EINTR) return {kWait, 0, {}};
      if (errno == 0) return {0, 0, {}};
      TlsErrorText();  // empties the queue: the system's error is the reason
      return {kFailed, 0, ErrorText(errno)};
    default:
      return {kFailed, 0, TlsErrorText()};
  }
}

IoResult TSocketConnection::Impl::SendSome(const char* data, size_t size) {
  if (ssl) {
    SigpipeGuard guard;
    errno = 0;
    size_t n = 0;
    int r = SSL_write_ex(ssl, data, size, &n);
    if (r == 1) return {static_cast<ssize_t>(n), 0, {}};
    IoResult io = SslResult(r);
    if (io.n == 0) return {kFailed, 0, rtl::LoadResString(res::SServerClosed)};
    return io;
  }
  ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
  if (n >= 0) return {n, 0, {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {kWait, POLLOUT, {}};
  if (errno == EINTR) return {kWait, 0, {}};
  return {kFailed, 0, ErrorText(errno)};
}

IoResult TSocketConnection::Impl::RecvSome(char* data, size_t size) {
  if (ssl) {
    SigpipeGuard guard;
    errno = 0;
    size_t n = 0;
    int r = SSL_read_ex(ssl, data, size, &n);
    if (r == 1) return {static_cast<ssize_t>(n), 0, {}};
    return SslResult(r);
  }
  ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
  if (n >= 0) return {n, 0, {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {kWait, POLLIN, {}};
  if (errno == EINTR) return {kWait, 0, {}};
  return {kFailed, 0, ErrorText(errno)};
}

// `open` names the server and the options the client wants (its own, and
// frames when asked for); the server lists those it will do. A server that
// knows no options refuses the list (code 4): then it is opened by its name
// alone, as ever.
void TSocketConnection::Impl::OpenServer(const Patience& p) {
  frames = false;
  std::vector<db::Variant> wanted(open_options.begin(), open_options.end());
  if (ask_frames) wanted.emplace_back(kZstdFrames);
  if (!wanted.empty()) {
    try {
      db::Variant granted = Call("open", {db::Variant(server_name), db::Variant(std::move(wanted))}, p);
      if (granted.type() == db::Variant::Type::kArray)
        for (const db::Variant& c : granted.AsArray())
          if (c.type() == db::Variant::Type::kString && c.AsString() == kZstdFrames) frames = true;
      return;
    } catch (const EServerError& e) {
      if (e.Code() != 4) throw;
    }
  }
  Call("open", {db::Variant(server_name)}, p);
}

db::Variant TSocketConnection::Invoke(std::string_view method, const std::vector<db::Variant>& args) {
  Impl& m = *impl_;
  if (m.fd < 0) throw ESocketError(rtl::FmtLoadStr(res::SNotConnected, {m.Where()}));
  // Dropped while it lay idle (the server's idle limit, a restart): made
  // anew before the call goes out.
  if (LinkGone(m.fd, m.ssl)) Connect();
  try {
    try {
      return m.Call(method, args, m.ForAnswer());
    } catch (const ELostBeforeAnswer&) {
      // Gone between that look and the answer's first byte: once more.
      Connect();
      return m.Call(method, args, m.ForAnswer());
    }
  } catch (const ECallCancelled&) {
    // The answer may still come: it must never be taken for a later call's.
    m.CloseSocket();
    throw;
  }
}

db::Variant TSocketConnection::Impl::Call(std::string_view method, const std::vector<db::Variant>& args,
                                          const Patience& p) {
  uint32_t id = next_id++;
  std::string out;
  EncodeRequest(out, id, method, args);
  Send(out, p);
  Response resp;
  if (frames) {
    resp = ReceiveFramed(id, p);
  } else {
    std::string in = ReceiveAnswer(p);
    try {
      resp = DecodeResponse(in);
    } catch (const EProtocolError& e) {
      BadAnswer(e.what());
    }
  }
  if (resp.id != id)
    BadAnswer(rtl::FmtLoadStr(res::SAnswerToRequest, {static_cast<long long>(resp.id), static_cast<long long>(id)}));
  if (resp.failed) throw EServerError(resp.error_code, resp.error_message);
  return std::move(resp.result);
}

void TSocketConnection::Impl::Send(const std::string& out, const Patience& p) {
  size_t sent = 0;
  auto last = Clock::now();
  while (sent < out.size()) {
    IoResult io = SendSome(out.data() + sent, out.size() - sent);
    if (io.n > 0) {
      sent += static_cast<size_t>(io.n);
      last = Clock::now();
    } else if (io.n == kWait) {
      // A hang-up or error shows in the next send.
      if (io.wait && WaitFor(fd, io.wait, p.Until(last)) == 0) TimedOut(p);
    } else {
      Lost(0, io.error);
    }
  }
}

// The answer is read into one buffer reserved at the size its headers
// announce, and decoded once it is whole. The buffer's length grows a few
// megabytes ahead of the bytes received, so each stretch is zero-filled just
// before recv overwrites it, while it is in the cache; small pages, as the
// client takes the answer once: faulting fresh huge pages in cost more than
// it saved here.
namespace {
constexpr size_t kReceiveStep = size_t{4} << 20;
// A frame's notification of this many bytes or more is read into a buffer
// of its own and handed on as it is: a megabyte copied out of the receive
// buffer per frame was a tenth of the receiving thread's time.
constexpr size_t kOwnBufferFrom = size_t{64} << 10;
// A large answer's pages are mapped at once, on a few threads, before the
// bytes arrive: faulted in one by one they took longer than the receiving.
constexpr size_t kMapInAdvanceFrom = size_t{16} << 20;
}  // namespace

std::string TSocketConnection::Impl::ReceiveAnswer(const Patience& p) {
  FrameScanner scanner(kClientLimits);
  std::string in(64 * 1024, '\0');
  size_t room = in.size();  // the length the buffer is reserved for
  size_t filled = 0;
  size_t length = 0;
  auto last_byte = Clock::now();
  auto last_hook = last_byte;
  while (length == 0) {
    if (filled == in.size() && in.size() < room) {
      in.resize(std::min(room, filled + kReceiveStep));
    } else if (filled == in.size()) {
      room = std::min(std::max(scanner.Need(), in.size() * 2), kClientLimits.max_message_bytes);
      std::string bigger;
      bigger.reserve(room);
      if (room >= kMapInAdvanceFrom) rtl::MapInAdvance(bigger.data(), room);
      bigger.append(in, 0, filled);
      bigger.resize(std::min(room, filled + kReceiveStep));
      in.swap(bigger);
    }
    IoResult io = RecvSome(in.data() + filled, in.size() - filled);
    if (io.n > 0) {
      filled += static_cast<size_t>(io.n);
      last_byte = Clock::now();
      try {
        if (filled >= scanner.Need()) length = scanner.Scan(in.data(), filled);
      } catch (const EProtocolError& e) {
        BadAnswer(e.what());
      }
      // A long transfer still lets the window repaint.
      if (last_byte - last_hook >= std::chrono::milliseconds(kSliceMs)) {
        RunWaitHook();
        last_hook = last_byte;
      }
    } else if (io.n == 0) {
      Lost(filled, rtl::LoadResString(res::SServerClosed));
    } else if (io.n == kWait) {
      if (io.wait && WaitFor(fd, io.wait, p.Until(last_byte)) == 0) TimedOut(p);
      last_hook = Clock::now();
    } else {
      Lost(filled, io.error);
    }
  }
  // One answer per request: anything after it is a peer out of step.
  if (filled > length) BadAnswer(rtl::LoadResString(res::SBytesAfterAnswer));
  in.resize(length);
  return in;
}

// One receive into [at, at + room), waiting as the call may; returns the
// bytes that came (never 0). `so_far`: the answer's bytes before these.
size_t TSocketConnection::Impl::ReceiveSome(char* at, size_t room, size_t so_far, const Patience& p,
                                            Clock::time_point& last_byte, Clock::time_point& last_hook,
                                            const std::function<void()>& between) {
  for (;;) {
    IoResult io = RecvSome(at, room);
    if (io.n > 0) {
      last_byte = Clock::now();
      if (last_byte - last_hook >= std::chrono::milliseconds(kSliceMs)) {
        RunWaitHook();
        if (between) between();
        last_hook = last_byte;
      }
      return static_cast<size_t>(io.n);
    }
    if (io.n == 0) Lost(so_far, rtl::LoadResString(res::SServerClosed));
    if (io.n == kFailed) Lost(so_far, io.error);
    // kWait: TLS may want to write (a key update) before it reads again.
    if (io.wait && WaitFor(fd, io.wait, p.Until(last_byte), between) == 0) TimedOut(p);
    last_hook = Clock::now();
  }
}

// The answer on a connection that takes frames: frame notifications of
// this request, each handed to the packet as it comes (decoded on the
// packet's own threads meanwhile), then the response. Whatever goes wrong
// on the way drops the connection: the stream cannot be trusted after.
Response TSocketConnection::Impl::ReceiveFramed(uint32_t id, const Patience& p) {
  FrameScanner scanner(kClientLimits);
  std::string in(size_t{1} << 20, '\0');
  size_t start = 0, filled = 0, total = 0;
  std::unique_ptr<db::PacketStream> packet;
  auto last_byte = Clock::now();
  auto last_hook = last_byte;
  try {
    for (;;) {
      size_t length = 0;
      try {
        if (filled - start >= scanner.Need()) length = scanner.Scan(in.data() + start, filled - start);
      } catch (const EProtocolError& e) {
        BadAnswer(e.what());
      }
      if (length == 0 && scanner.Need() >= kOwnBufferFrom && scanner.Need() > filled - start) {
        // A large message, a frame: read whole into a buffer of its own
        // (not zero-filled), which the packet keeps until it is decoded.
        const size_t need = scanner.Need();
        std::unique_ptr<char[]> message(new char[need]);
        size_t got = filled - start;
        std::memcpy(message.get(), in.data() + start, got);
        start = filled = 0;
        while (got < need) {
          size_t n = ReceiveSome(message.get() + got, need - got, total, p, last_byte, last_hook, [&] {
            if (packet) packet->RaiseFailure();
          });
          got += n;
          total += n;
        }
        try {
          length = scanner.Scan(message.get(), need);
        } catch (const EProtocolError& e) {
          BadAnswer(e.what());
        }
        AnswerFrame frame;
        bool is_frame = false;
        if (length == need) {
          try {
            is_frame = DecodeFrame(std::string_view(message.get(), need), frame);
          } catch (const EProtocolError& e) {
            BadAnswer(e.what());
          }
        }
        if (!is_frame) {
          // Not a frame that ends there: on the usual way, from the buffer.
          if (in.size() < need) in.resize(need);
          std::memcpy(in.data(), message.get(), need);
          filled = need;
        } else {
          if (frame.id != id)
            BadAnswer(
                rtl::FmtLoadStr(res::SAnswerToRequest, {static_cast<long long>(frame.id), static_cast<long long>(id)}));
          if (!packet) packet = std::make_unique<db::PacketStream>(max_answer_bytes, row_work);
          const size_t from = static_cast<size_t>(frame.payload.data() - message.get());
          packet->Add(frame.seq, std::move(message), from, frame.payload.size());
          scanner.Reset();
          continue;
        }
      }
      if (length == 0) {
        // Room for the rest of the message being read.
        if (start > 0) {
          std::memmove(in.data(), in.data() + start, filled - start);
          filled -= start;
          start = 0;
        }
        if (in.size() < scanner.Need() || filled == in.size())
          in.resize(std::max(scanner.Need(), std::min(in.size() * 2, kClientLimits.max_message_bytes)));
        // A frame that failed on the decoders ends the answer now, not at
        // the next frame.
        size_t n = ReceiveSome(in.data() + filled, in.size() - filled, total, p, last_byte, last_hook, [&] {
          if (packet) packet->RaiseFailure();
        });
        filled += n;
        total += n;
        continue;
      }
      const std::string_view message(in.data() + start, length);
      AnswerFrame frame;
      bool is_frame = false;
      try {
        is_frame = DecodeFrame(message, frame);
      } catch (const EProtocolError& e) {
        BadAnswer(e.what());
      }
      if (!is_frame) {
        // The response: the last message of the answer.
        if (start + length != filled) BadAnswer(rtl::LoadResString(res::SBytesAfterAnswer));
        Response resp;
        try {
          resp = DecodeResponse(message);
        } catch (const EProtocolError& e) {
          BadAnswer(e.what());
        }
        if (packet && resp.id == id && !resp.failed) resp.result = PacketOf(*packet, resp.result);
        return resp;
      }
      if (frame.id != id)
        BadAnswer(
            rtl::FmtLoadStr(res::SAnswerToRequest, {static_cast<long long>(frame.id), static_cast<long long>(id)}));
      if (!packet) packet = std::make_unique<db::PacketStream>(max_answer_bytes, row_work);
      packet->Add(frame.seq, std::string(frame.payload));
      start += length;
      scanner.Reset();
    }
  } catch (const db::EBadFrame& e) {
    BadAnswer(e.Message());
  } catch (const db::EPacketTooLarge& e) {
    CloseSocket();
    throw ESocketError(rtl::FmtLoadStr(res::SAnswerPasses, {Where(), static_cast<long long>(e.Bytes() >> 20),
                                                            static_cast<long long>(max_answer_bytes >> 20)}));
  } catch (const db::EDatabaseError&) {
    CloseSocket();  // rows that are no packet's: the rest of the stream is not read
    throw;
  }
}

// [failure, [frames, rows, bytes]] after frames: the packet in the place of
// its totals; a failure is the answer as it came, the frames dropped.
db::Variant TSocketConnection::Impl::PacketOf(db::PacketStream& packet, const db::Variant& result) {
  const bool shaped = result.type() == db::Variant::Type::kArray &&
                      (result.AsArray().size() == 2 || result.AsArray().size() == 3) &&
                      result.AsArray()[0].type() == db::Variant::Type::kString;
  if (!shaped) BadAnswer("frames with an answer that is no [failure, totals]");
  const std::vector<db::Variant>& items = result.AsArray();
  if (!items[0].AsString().empty()) {
    // A failure's code and values, when the client asked for them, come after the text.
    std::vector<db::Variant> failed{items[0], db::Variant::Null()};
    if (items.size() == 3) failed.push_back(items[2]);
    return db::Variant(std::move(failed));
  }
  if (items.size() != 2) BadAnswer("frames with an answer that is no [failure, totals]");
  const db::Variant& totals = items[1];
  if (totals.type() != db::Variant::Type::kArray || totals.AsArray().size() != 3)
    BadAnswer("frames with totals that are no [frames, rows, bytes]");
  uint64_t n[3];
  for (size_t i = 0; i < 3; ++i) {
    const db::Variant& v = totals.AsArray()[i];
    if (v.type() != db::Variant::Type::kInteger || v.AsInteger() < 0) BadAnswer("a total that is no count");
    n[i] = static_cast<uint64_t>(v.AsInteger());
  }
  return db::Variant(std::vector<db::Variant>{items[0], packet.Finish(n[0], n[1], n[2])});
}

}  // namespace net
