// TNetConnection: the screens' connection to the application server, a
// socket connection as a component of a form. ThrowException False: a
// failed Open leaves it closed without raising (the screen opens anyway), and
// the next call through AppServer opens it again and raises if that fails.
// Its BeforeConnect event is bound by handler name from the definition.
// Every connect reads the deadlines and the list of servers from the
// settings afresh; a server that cannot be reached passes the turn to the
// next of the list (through WebPort and WebURL) before the connect fails.
#pragma once

#include <functional>
#include <string>

#include "clientpkg/export.h"
#include "forms/object.h"
#include "net/socketconnection.h"

class CLIENTPKG_API TNetConnection : public forms::TComponent, public net::TSocketConnection {
 public:
  explicit TNetConnection(forms::TComponent* owner);
  ~TNetConnection() override;

  bool ThrowException() const { return throw_exception_; }
  void SetThrowException(bool v) { throw_exception_ = v; }

  /// Fires BeforeConnect, connects and names ServerName to the server. A
  /// failure of the link or of the server raises only with ThrowException;
  /// anything the BeforeConnect handler raises always passes on.
  void Open() override;
  /// Opens a closed connection before a call; raises when that fails.
  void EnsureConnected() override;
  /// Connects to the server that WebPort and WebURL give, and on a failure
  /// moves on to the next (NextServer) until each of the list was tried once.
  /// A server that refuses for want of room counts as a failure when there
  /// are others. When none answers, raises ESocketError naming every server
  /// tried and why, and where the list came from (the settings file, or that
  /// there was none).
  void Connect() override;

  /// The before-connect event (named "BeforeConnect" in definitions).
  forms::TEvent OnBeforeConnect;
  const forms::PropertyTable& Properties() const override;

 private:
  bool throw_exception_ = true;
};

/// Called on the connecting thread each time a TNetConnection has connected,
/// with the server it reached and whether the link is TLS; nullptr removes
/// it. The window host shows the server in its status bar.
using ServerConnectedHook = std::function<void(const std::string& host, int port, bool tls)>;
CLIENTPKG_API void SetServerConnectedHook(ServerConnectedHook hook);

/// Installs the platform's wait (paint and timers, no user input) as the
/// socket layer's wait hook; Esc or a screen's close button during it raise
/// net::ECallCancelled, which abandons the call. Done by every TNetConnection; idempotent.
CLIENTPKG_API void InstallWaitHook();
