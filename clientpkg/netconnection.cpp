#include "clientpkg/netconnection.h"

#include <cctype>
#include <string>
#include <utility>

#include "clientpkg/settings.h"
#include "forms/application.h"
#include "net/netconsts.h"
#include "net/rpccodec.h"
#include "rtl/resources.h"
#include "forms/definition.h"
#include "forms/properties.h"
#include "forms/wait.h"
#include "net/rpcserver.h"

void InstallWaitHook() {
  static const bool installed = [] {
    // Esc or the screen's close button during the wait abandons the call.
    net::SetWaitHook([] {
      if (forms::ProcessPaintEventsOrCancel()) throw net::ECallCancelled();
    });
    return true;
  }();
  (void)installed;
}

namespace {

ServerConnectedHook& ConnectedHook() {
  static ServerConnectedHook hook;
  return hook;
}

}  // namespace

void SetServerConnectedHook(ServerConnectedHook hook) { ConnectedHook() = std::move(hook); }

TNetConnection::TNetConnection(forms::TComponent* owner) : forms::TComponent(owner) {
  InstallWaitHook();
  SetOpenOptions({net::kOptionCodedFailures});  // CheckResultServ words the server's failures
  BeforeConnect = [this](net::TSocketConnection&) {
    forms::TEventArgs args{static_cast<forms::TComponent*>(this)};
    forms::FireEvent(OnBeforeConnect, args);
  };
}

// The lambda captured this and reads OnBeforeConnect, so it is dropped before that member is gone.
TNetConnection::~TNetConnection() { BeforeConnect = nullptr; }

void TNetConnection::Open() {
  try {
    net::TSocketConnection::Open();
  } catch (const net::ESocketError&) {
    if (throw_exception_) throw;
  } catch (const net::EServerError&) {
    if (throw_exception_) throw;
  } catch (const net::ECallCancelled&) {
    if (throw_exception_) throw;
  }
}

void TNetConnection::EnsureConnected() {
  // Connect is called directly, past the catches in Open, so a failure raises here even when
  // ThrowException is False.
  if (!Connected()) Connect();
}

void TNetConnection::Connect() {
  const ConnectionSettings settings = ReadConnectionSettings();
  SetConnectTimeout(settings.connect_timeout_seconds);
  SetAnswerTimeout(settings.answer_timeout_seconds);
  SetTls(settings.tls);
  SetFramedAnswers(settings.frames);
  SetMaxAnswerBytes(settings.max_answer_bytes);
  std::string failures;
  for (size_t i = 0; i < settings.servers.size(); ++i) {
    std::string failure;
    try {
      net::TSocketConnection::Connect();
      if (ConnectedHook()) ConnectedHook()(Host(), Port(), Tls().Enabled());
      return;
    } catch (const net::ESocketError& e) {
      failure = e.Message();
    } catch (const net::EServerError& e) {
      // A server that takes no more clients is as good as down when another
      // may take us; alone, its own answer is the error.
      if (e.Code() != net::kErrServerBusy || settings.servers.size() == 1) throw;
      failure = rtl::FmtLoadStr(net::res::SCannotConnect, {Host() + ":" + std::to_string(Port()), e.Message()});
    }
    // One sentence: the servers after the first go on in lower case.
    if (!failures.empty() && !failure.empty()) failure[0] = static_cast<char>(std::tolower(failure[0]));
    failures += (failures.empty() ? "" : "; ") + failure;
    // A BeforeConnect that does not take its server from WebPort and WebURL
    // would only try the same one again.
    if (Port() != WebPort() || Host() != WebURL()) break;
    NextServer();
  }
  throw net::ESocketError(failures + " (" + settings.source + ")");
}

const forms::PropertyTable& TNetConnection::Properties() const {
  namespace props = forms::props;
  static const forms::PropertyTable table(
      &forms::TComponent::Properties(),
      {
          props::String<TNetConnection>("ServerName", &TNetConnection::ServerName, &TNetConnection::SetServerName),
          props::Bool<TNetConnection>("ThrowException", &TNetConnection::ThrowException,
                                      &TNetConnection::SetThrowException),
          // Not read back: a screen takes them from the settings at every connect.
          props::Custom<TNetConnection>("Host",
                                        [](TNetConnection& n, const forms::DefValue& v) { n.SetHost(v.AsString()); }),
          props::Custom<TNetConnection>("Port",
                                        [](TNetConnection& n, const forms::DefValue& v) { n.SetPort(v.AsInt()); }),
      },
      {props::EventOf<TNetConnection>("BeforeConnect", &TNetConnection::OnBeforeConnect)});
  return table;
}

namespace {
const forms::ComponentClassRegistrar<TNetConnection> kNetConnection("TNetConnection");
}
