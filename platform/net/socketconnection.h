// TSocketConnection: the client side of the multi-tier link. Open connects
// over TCP, names ServerName to the server (the remote data module to bind),
// and AppServer() calls methods on it late-bound by name with positional
// variant arguments and one variant result, over MessagePack-RPC.
// A call is synchronous; while it waits, the wait hook runs every few
// milliseconds so a window host can keep painting. The module sets no time
// limit; TCP keep-alive lets the socket layer detect a dead peer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/variant.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace net {

/// The link failed: connect refused, peer gone, garbage on the wire. The
/// message names host and port.
class PLATFORM_API ESocketError : public rtl::Exception {
 public:
  using Exception::Exception;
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

/// Runs while a call waits for its answer (every ~20 ms). The forms layer sets
/// one that lets paint and timer events through but no user input.
using WaitHook = std::function<void()>;
PLATFORM_API void SetWaitHook(WaitHook hook);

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

  /// Runs at the start of every Open, before the connect: fills in host/port.
  std::function<void(TSocketConnection& sender)> BeforeConnect;

  /// Runs BeforeConnect, connects to Host:Port, calls `open` with
  /// [ServerName]. Raises ESocketError / EServerError and stays closed then.
  /// Does nothing when connected.
  virtual void Open();
  /// Leaves Connected() False. Does nothing when closed.
  void Close();
  bool Connected() const;

  /// The proxy to call methods on. Every call first runs EnsureConnected().
  AppServerProxy& AppServer();

  /// Called before every call: raises ESocketError when not connected.
  /// A subclass may open the connection here instead.
  virtual void EnsureConnected();

  /// One request and its answer (what AppServerProxy::Call does).
  db::Variant Invoke(std::string_view method, const std::vector<db::Variant>& args);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AppServerProxy proxy_;
};

}  // namespace net
