// TSocketConnection: the client side of the multi-tier link. Open connects
// over TCP, names ServerName to the server (the remote data module to bind),
// and AppServer() calls methods on it late-bound by name with positional
// variant arguments and one variant result, over MessagePack-RPC.
// A call is synchronous; while it waits, the wait hook runs every few
// milliseconds so a window host can keep painting. Every wait is bounded: a
// connect by the connect deadline, a call by the answer deadline (no byte of
// the answer for that long). A connection the server dropped while it lay
// idle is made anew before the next call goes out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/packetstream.h"
#include "data/variant.h"
#include "net/tls.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace net {

/// The link failed: connect refused, peer gone, garbage on the wire. The
/// message names host and port, and begins with a capital, as every
/// presenter shows it ("Cannot connect to ...").
class PLATFORM_API ESocketError : public rtl::Exception {
 public:
  explicit ESocketError(std::string message);
  ~ESocketError() override;
};

/// The server answered an error ({"code": N, "message": "..."}); the message
/// is the server's.
class PLATFORM_API EServerError : public rtl::Exception {
 public:
  EServerError(int code, std::string message);
  ~EServerError() override;
  int Code() const { return code_; }

 private:
  int code_;
};

/// Raised by the wait hook to abandon the connect or call it waits for: the
/// connection is closed at once, so a late answer is never taken, and the
/// exception passes on to the caller.
class PLATFORM_API ECallCancelled : public rtl::Exception {
 public:
  ECallCancelled();
  ~ECallCancelled() override;
};

/// Runs while a call waits for its answer (every ~20 ms). The forms layer sets
/// one that lets paint and timer events through but no user input.
using WaitHook = std::function<void()>;
PLATFORM_API void SetWaitHook(WaitHook hook);

/// Defaults of the two deadlines, in seconds: far beyond what a busy day
/// needs, and the answer's above the server's own limit on a call, so that
/// the server's failure text normally comes first.
inline constexpr int kDefaultConnectTimeoutSeconds = 15;
inline constexpr int kDefaultAnswerTimeoutSeconds = 300;

class TSocketConnection;

/// The remote data module as seen from the client.
class PLATFORM_API AppServerProxy {
 public:
  explicit AppServerProxy(TSocketConnection& owner) : owner_(owner) {}
  /// Calls `method` with positional arguments; returns its one result.
  /// Raises ESocketError / EServerError.
  db::Variant Call(std::string_view method, std::vector<db::Variant> args);

 private:
  TSocketConnection& owner_;
};

class PLATFORM_API TSocketConnection {
 public:
  TSocketConnection();
  virtual ~TSocketConnection();
  TSocketConnection(const TSocketConnection&) = delete;
  TSocketConnection& operator=(const TSocketConnection&) = delete;

  const std::string& Host() const;
  void SetHost(std::string host);
  int Port() const;
  void SetPort(int port);
  const std::string& ServerName() const;
  void SetServerName(std::string name);
  /// Options named to the server in `open` (net::kOptionCodedFailures);
  /// a server that takes none is opened with the name alone. Empty by default.
  const std::vector<std::string>& OpenOptions() const;
  void SetOpenOptions(std::vector<std::string> options);

  /// How long a connect may take, from the first try to the answer of
  /// `open`; passing it raises "cannot connect to HOST:PORT: no answer
  /// within N s".
  int ConnectTimeout() const;
  void SetConnectTimeout(int seconds);
  /// How long a call waits while no byte of its answer comes; passing it
  /// closes the connection and raises "no answer from HOST:PORT for N s".
  int AnswerTimeout() const;
  void SetAnswerTimeout(int seconds);

  /// TLS for the next connects (see TlsClientSettings); disabled: plain TCP.
  /// A server whose certificate does not verify fails the connect with
  /// ESocketError naming it and the reason, before anything is sent.
  const TlsClientSettings& Tls() const;
  void SetTls(TlsClientSettings tls);
  /// Whether `open` asks the server for large answers in frames
  /// (compressed, sent as they are made, services/protocol.md); a server
  /// that does not know of them answers as ever. Read at every connect;
  /// false by default.
  bool FramedAnswers() const;
  void SetFramedAnswers(bool ask);
  /// True while the connection takes answers in frames.
  bool TakesFrames() const;
  /// The most memory one answer in frames may take here; a larger one is
  /// refused with a message naming its size, and the connection dropped.
  /// By default half the machine's memory. (An answer in one message keeps
  /// kMaxAnswerBytes.)
  size_t MaxAnswerBytes() const;
  void SetMaxAnswerBytes(size_t bytes);
  /// Half the physical memory of the machine.
  static size_t DefaultMaxAnswerBytes();
  /// Work on the rows of the answers that come in frames while the later
  /// frames still arrive (see db::RowWork); it has run on every row when the
  /// call returns such an answer. An answer in one message runs none of it;
  /// a call that raises may have run it on some rows. None by default.
  void SetRowWork(db::RowWork work);

  /// Runs at the start of every connect, before it: fills in host/port.
  std::function<void(TSocketConnection& sender)> BeforeConnect;

  /// Connects (see Connect). Does nothing when connected.
  virtual void Open();
  /// Connects anew: runs BeforeConnect, connects to Host:Port and calls
  /// `open` with [ServerName] (and OpenOptions). Raises ESocketError / EServerError and stays
  /// closed then. Open, and a call that finds the link gone, come through
  /// here; a subclass may try other servers.
  virtual void Connect();
  /// Leaves Connected() False. Does nothing when closed.
  void Close();
  bool Connected() const;

  /// The proxy to call methods on. Every call first runs EnsureConnected().
  AppServerProxy& AppServer();

  /// Called before every call: raises ESocketError when not connected.
  /// A subclass may open the connection here instead.
  virtual void EnsureConnected();

  /// One request and its answer (what AppServerProxy::Call does). When the
  /// link turns out to be gone before the request, or before any byte of
  /// the answer came (the server closed or reset it), connects anew and
  /// sends the request once more; never once a byte of its answer arrived.
  db::Variant Invoke(std::string_view method, const std::vector<db::Variant>& args);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AppServerProxy proxy_;
};

}  // namespace net
