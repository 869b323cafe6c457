#include "clientpkg/netconnection.h"

#include "forms/application.h"
#include "forms/definition.h"
#include "forms/wait.h"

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
  if (!Connected()) net::TSocketConnection::Open();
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
