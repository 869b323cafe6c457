#include "clientpkg/netconnection.h"

#include <string>

#include "clientpkg/settings.h"
#include "forms/application.h"
#include "net/netconsts.h"
#include "rtl/resources.h"
#include "forms/definition.h"
#include "forms/wait.h"
#include "net/rpcserver.h"

void InstallWaitHook() {
  static const bool installed = [] {
    net::SetWaitHook([] { forms::ProcessPaintEvents(); });
    return true;
  }();
  (void)installed;
}

TNetConnection::TNetConnection(forms::TComponent* owner) : forms::TComponent(owner) {
  InstallWaitHook();
  BeforeConnect = [this](net::TSocketConnection&) {
    forms::TEventArgs args{static_cast<forms::TComponent*>(this)};
    forms::FireEvent(OnBeforeConnect, args);
  };
}

TNetConnection::~TNetConnection() { BeforeConnect = nullptr; }

void TNetConnection::Open() {
  try {
    net::TSocketConnection::Open();
  } catch (const net::ESocketError&) {
    if (throw_exception_) throw;
  } catch (const net::EServerError&) {
    if (throw_exception_) throw;
  }
}

void TNetConnection::EnsureConnected() {
  if (!Connected()) Connect();
}

void TNetConnection::Connect() {
  const ConnectionSettings settings = ReadConnectionSettings();
  SetConnectTimeout(settings.connect_timeout_seconds);
  SetAnswerTimeout(settings.answer_timeout_seconds);
  std::string failures;
  for (size_t i = 0; i < settings.servers.size(); ++i) {
    std::string failure;
    try {
      net::TSocketConnection::Connect();
      return;
    } catch (const net::ESocketError& e) {
      failure = e.Message();
    } catch (const net::EServerError& e) {
      // A server that takes no more clients is as good as down when another
      // may take us; alone, its own answer is the error.
      if (e.Code() != net::kErrServerBusy || settings.servers.size() == 1) throw;
      failure = rtl::FmtLoadStr(net::res::SCannotConnect, {Host() + ":" + std::to_string(Port()), e.Message()});
    }
    failures += (failures.empty() ? "" : "; ") + failure;
    // A BeforeConnect that does not take its server from WebPort and WebURL
    // would only try the same one again.
    if (Port() != WebPort() || Host() != WebURL()) break;
    NextServer();
  }
  throw net::ESocketError(failures + " (" + settings.source + ")");
}

bool TNetConnection::SetProperty(const std::string& name, const forms::DefValue& v) {
  if (name == "ServerName") SetServerName(v.AsString());
  else if (name == "ThrowException") SetThrowException(v.AsBool());
  else if (name == "Host") SetHost(v.AsString());
  else if (name == "Port") SetPort(v.AsInt());
  else return forms::TComponent::SetProperty(name, v);
  return true;
}

forms::TEvent* TNetConnection::FindEvent(const std::string& name) {
  if (name == "BeforeConnect") return &OnBeforeConnect;
  return forms::TComponent::FindEvent(name);
}

namespace {
const forms::ComponentClassRegistrar<TNetConnection> kNetConnection("TNetConnection");
}
