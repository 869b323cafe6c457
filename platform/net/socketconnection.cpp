#include "net/socketconnection.h"

#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "net/rpccodec.h"

namespace net {

ESocketError::~ESocketError() = default;

EServerError::EServerError(int code, std::string message)
    : Exception(std::move(message)), code_(code) {}
EServerError::~EServerError() = default;

namespace {

// The OS text of an error in English: messages are CP1252 and must not
// depend on the user's locale (a translated text would be UTF-8).
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

std::string ErrorText(int code) {
  return CLocale() != static_cast<locale_t>(0) ? strerror_l(code, CLocale()) : std::strerror(code);
}

std::string ResolverErrorText(int rc) {
  if (CLocale() == static_cast<locale_t>(0)) return ::gai_strerror(rc);
  locale_t old = uselocale(CLocale());
  std::string text = ::gai_strerror(rc);
  uselocale(old);
  return text;
}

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

// Waits for `events` on fd in slices, running the wait hook between them.
// Returns the revents seen.
short WaitFor(int fd, short events) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, kSliceMs);
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
    RunWaitHook();
  }
}

}  // namespace

void SetWaitHook(WaitHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  wait_hook = std::move(hook);
}

struct TSocketConnection::Impl {
  std::string host = "127.0.0.1";
  int port = 7720;
  std::string server_name;
  int fd = -1;
  uint32_t next_id = 1;
  // The peer as it was connected to, for messages.
  std::string Where() const { return host + ":" + std::to_string(port); }

  void CloseSocket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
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

bool TSocketConnection::Connected() const { return impl_->fd >= 0; }

void TSocketConnection::Close() { impl_->CloseSocket(); }

AppServerProxy& TSocketConnection::AppServer() { return proxy_; }

void TSocketConnection::EnsureConnected() {
  if (!Connected())
    throw ESocketError("not connected to " + impl_->Where());
}

void TSocketConnection::Open() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  Impl& m = *impl_;
  auto fail = [&](int err) {
    m.CloseSocket();
    throw ESocketError("cannot connect to " + m.Where() + ": " + ErrorText(err));
  };
  if (m.port <= 0 || m.port > 65535)
    throw ESocketError("cannot connect to " + m.Where() + ": no such port");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(m.host.c_str(), std::to_string(m.port).c_str(), &hints, &found);
  if (rc != 0)
    throw ESocketError("cannot connect to " + m.Where() + ": " + ResolverErrorText(rc));
  int err = ECONNREFUSED;
  for (addrinfo* a = found; a && m.fd < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      short ev = WaitFor(fd, POLLOUT);
      int so = 0;
      socklen_t len = sizeof so;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) < 0) so = errno;
      if (so == 0 && (ev & POLLOUT)) {
        m.fd = fd;
        break;
      }
      err = so ? so : ECONNREFUSED;
    } else {
      err = errno;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (m.fd < 0) fail(err);

  int one = 1;
  ::setsockopt(m.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(m.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
  ::setsockopt(m.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(m.fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(m.fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  unsigned timeout = kUserTimeoutMs;
  ::setsockopt(m.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);

  try {
    Invoke("open", {db::Variant(m.server_name)});
  } catch (...) {
    m.CloseSocket();
    throw;
  }
}

db::Variant TSocketConnection::Invoke(std::string_view method, const std::vector<db::Variant>& args) {
  Impl& m = *impl_;
  if (m.fd < 0) throw ESocketError("not connected to " + m.Where());
  auto lost = [&](const std::string& why) {
    m.CloseSocket();
    throw ESocketError("connection to " + m.Where() + " lost: " + why);
  };

  uint32_t id = m.next_id++;
  std::string out;
  EncodeRequest(out, id, method, args);
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(m.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short ev = WaitFor(m.fd, POLLOUT);
      if (ev & (POLLERR | POLLHUP | POLLNVAL) && !(ev & POLLOUT)) lost("the server closed the connection");
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      lost(ErrorText(errno));
    }
  }

  // The answer is read into one buffer that grows to the size its headers
  // announce, and decoded once it is whole.
  FrameScanner scanner(kClientLimits);
  std::string in(64 * 1024, '\0');
  size_t filled = 0;
  size_t length = 0;
  auto last_hook = std::chrono::steady_clock::now();
  while (length == 0) {
    if (filled == in.size()) {
      size_t want = std::min(std::max(scanner.Need(), in.size() * 2), kClientLimits.max_message_bytes);
      std::string bigger;
      bigger.reserve(want);
      AdviseHugePages(bigger.data(), bigger.capacity());
      bigger.append(in, 0, filled);
      bigger.resize(want);
      in.swap(bigger);
    }
    ssize_t n = ::recv(m.fd, in.data() + filled, in.size() - filled, MSG_DONTWAIT);
    if (n > 0) {
      filled += static_cast<size_t>(n);
      try {
        if (filled >= scanner.Need()) length = scanner.Scan(in.data(), filled);
      } catch (const EProtocolError& e) {
        m.CloseSocket();
        throw ESocketError("bad answer from " + m.Where() + ": " + e.what());
      }
      // A long transfer still lets the window repaint.
      auto now = std::chrono::steady_clock::now();
      if (now - last_hook >= std::chrono::milliseconds(kSliceMs)) {
        RunWaitHook();
        last_hook = now;
      }
    } else if (n == 0) {
      lost("the server closed the connection");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(m.fd, POLLIN);
      last_hook = std::chrono::steady_clock::now();
    } else if (errno != EINTR) {
      lost(ErrorText(errno));
    }
  }
  if (filled > length) {
    // One answer per request: anything after it is a peer out of step.
    m.CloseSocket();
    throw ESocketError("bad answer from " + m.Where() + ": bytes after the answer");
  }
  in.resize(length);

  Response resp;
  try {
    resp = DecodeResponse(in);
  } catch (const EProtocolError& e) {
    m.CloseSocket();
    throw ESocketError("bad answer from " + m.Where() + ": " + e.what());
  }
  if (resp.id != id) {
    m.CloseSocket();
    throw ESocketError("bad answer from " + m.Where() + ": answer " + std::to_string(resp.id) +
                       " to request " + std::to_string(id));
  }
  if (resp.failed) throw EServerError(resp.error_code, resp.error_message);
  return resp.result;
}

}  // namespace net
