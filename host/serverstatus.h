// The window host's status text for the application server the workstation
// talks to.
#pragma once

#include <string>

namespace host {

/// "Servidor: HOST:PORT", with " (TLS)" for a TLS link; an IPv6 host in
/// brackets. CP1252.
std::string ServerStatusText(const std::string& host, int port, bool tls);

/// The text for the server the settings give now (the one WebURL and
/// WebPort name, TLS when they name a CaFile); "" when the settings name no
/// server or cannot be read, as the connection error will say then.
std::string ServerStatusFromSettings();

}  // namespace host
