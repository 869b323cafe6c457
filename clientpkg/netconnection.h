// TNetConnection: the screens' connection to the application server, a
// socket connection as a component of a form. ThrowException False: a
// failed Open leaves it closed without raising (the screen opens anyway), and
// the next call through AppServer opens it again and raises if that fails.
// Its BeforeConnect event is bound by handler name from the definition.
#pragma once

#include "forms/object.h"
#include "net/socketconnection.h"
#include "rtl/export.h"

class PLATFORM_API TNetConnection : public forms::TComponent, public net::TSocketConnection {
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

  /// The before-connect event (named "BeforeConnect" in definitions).
  forms::TEvent OnBeforeConnect;
  bool SetProperty(const std::string& name, const forms::DefValue& value) override;
  forms::TEvent* FindEvent(const std::string& name) override;

 private:
  bool throw_exception_ = true;
};

/// Installs the platform's wait (paint and timers, no user input) as the
/// socket layer's wait hook. Done by every TNetConnection; idempotent.
PLATFORM_API void InstallWaitHook();
