// TLS for the multi-tier link, over OpenSSL: the contexts of the client and of
// the server, made from their settings, and the texts of OpenSSL's errors.
// TLS 1.2 or later only, the library's default ciphers; no session tickets or
// session cache on the server, so every connect is a full handshake that
// checks the workstation's certificate against the revocations of the time.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/export.h"

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_st;

namespace net {

/// A TLS file could not be used (missing, not PEM, key not matching the
/// certificate). The message names the file and OpenSSL's reason.
class PLATFORM_API ETlsError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~ETlsError() override;
};

/// The client's: with `ca_file` set the link is TLS and the server must show
/// a certificate signed by that CA for the host name or address connected to.
/// `cert_file` and `key_file`: the workstation's own certificate, optional.
struct TlsClientSettings {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  bool Enabled() const { return !ca_file.empty(); }
  bool operator==(const TlsClientSettings& o) const {
    return ca_file == o.ca_file && cert_file == o.cert_file && key_file == o.key_file;
  }
};

/// The server's: its identity (`cert_file`, `key_file`); with
/// `client_ca_file`, clients must show a certificate of that CA, not revoked
/// by `crl_file` (a CRL in PEM signed by that CA; read again when it changes).
struct TlsServerSettings {
  std::string cert_file;
  std::string key_file;
  std::string client_ca_file;
  std::string crl_file;
  bool Enabled() const { return !cert_file.empty(); }
};

using SslCtxPtr = std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)>;

/// A client context (verification on, the CA and the workstation's
/// certificate loaded). Raises ETlsError.
PLATFORM_API SslCtxPtr MakeClientContext(const TlsClientSettings& settings);

/// Sets what `ssl` checks of the server: `host` as a DNS name (and SNI), or
/// as an IP address when it is one. Raises ETlsError.
PLATFORM_API void ExpectServer(ssl_st* ssl, const std::string& host);

/// The server's context (its certificate and key; the client CA and the
/// revocations when set). Raises ETlsError.
PLATFORM_API SslCtxPtr MakeServerContext(const TlsServerSettings& settings);

/// Keeps a server context's revocation list current: Refresh() reads the
/// CRL again when its file changed (or always, with `force`: on SIGHUP).
/// A list that cannot be read keeps the one before and says why. Each
/// connection verifies against the store that was current when Apply() gave
/// it one, so handshakes on several threads never see a store swapped or
/// freed under them. Every member may be called from any thread.
class PLATFORM_API CrlWatch {
 public:
  CrlWatch(ssl_ctx_st* ctx, TlsServerSettings settings);
  ~CrlWatch();
  CrlWatch(const CrlWatch&) = delete;
  CrlWatch& operator=(const CrlWatch&) = delete;
  /// "" when nothing was read, else what happened, for the log.
  std::string Refresh(bool force = false);
  /// Gives `ssl`, before its handshake, the current store to verify the
  /// client against (nothing without a client CA).
  void Apply(ssl_st* ssl);

 private:
  TlsServerSettings settings_;
  std::mutex mutex_;
  x509_store_st* store_ = nullptr;  // current; each connection holds its own reference
  struct timespec mtime_ {};
  off_t size_ = -1;
};

/// The reason of OpenSSL's last error on this thread ("certificate verify
/// failed", ...), its queue emptied; `fallback` when there is none.
PLATFORM_API std::string TlsErrorText(const std::string& fallback = "TLS error");

/// Why the peer's certificate failed verification ("hostname mismatch",
/// "certificate has expired"), or "" when it passed or was not checked.
PLATFORM_API std::string VerifyFailure(ssl_st* ssl);

/// The subject CN of the peer's certificate, "" when it showed none.
PLATFORM_API std::string PeerCommonName(ssl_st* ssl);

}  // namespace net
