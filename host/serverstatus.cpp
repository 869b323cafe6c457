/*
 * Builds the status text for the application server, either from given parts or from the settings,
 * where an rtl exception gives an empty text.
 */
#include "host/serverstatus.h"

#include "clientpkg/settings.h"
#include "host/hostconsts.h"
#include "rtl/exceptions.h"

namespace host {

std::string ServerStatusText(const std::string& host, int port, bool tls) {
  // A colon means an IPv6 address: "::1" with port 7800 becomes "[::1]:7800".
  const std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return rtl::FmtLoadStr(tls ? res::SServerStatusTls : res::SServerStatus, {name + ":" + std::to_string(port)});
}

std::string ServerStatusFromSettings() {
  try {
    const ConnectionSettings settings = ReadConnectionSettings();
    if (!settings.server_named) return "";
    return ServerStatusText(WebURL(), WebPort(), settings.tls.Enabled());
  } catch (const rtl::Exception&) {
    return "";
  }
}

}  // namespace host
