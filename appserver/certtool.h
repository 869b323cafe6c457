// The branch's certificates without the OpenSSL command line: a CA kept in a
// folder, certificates for the server and for each workstation, and a
// revocation list the server reads again when it changes.
//
// The CA folder holds ca.key (mode 0600), ca.crt, ca.crl (always present,
// empty at first) and issued.txt (one line per certificate: its serial in
// hex, "server" or "workstation", the name); they are made on first use.
#pragma once

#include <string>

namespace appserver {

/// What an issue wrote: the certificate and its key (mode 0600).
struct IssuedFiles {
  std::string cert;
  std::string key;
};

/// The CA's own files in `ca_dir`.
std::string CaCertPath(const std::string& ca_dir);
std::string CaCrlPath(const std::string& ca_dir);

/// A workstation's certificate (subject CN `name`, for client authentication)
/// as out_dir/NAME.crt and NAME.key. `name`: letters, digits, '.', '_' and
/// '-', at most 64, not starting with '.'. Raises rtl::Exception naming the
/// file or the name.
IssuedFiles IssueWorkstation(const std::string& ca_dir, const std::string& name, const std::string& out_dir);

/// The server's certificate for `hosts` (comma-separated host names and IP
/// addresses, the first its CN and its files' name) as out_dir/HOST.crt and
/// HOST.key.
IssuedFiles IssueServer(const std::string& ca_dir, const std::string& hosts, const std::string& out_dir);

/// Revokes every certificate issued to the workstation `name` and writes the
/// CA's CRL anew. Returns how many were revoked now (0 when all were
/// already); raises rtl::Exception when none was ever issued to it.
int RevokeWorkstation(const std::string& ca_dir, const std::string& name);

}  // namespace appserver
