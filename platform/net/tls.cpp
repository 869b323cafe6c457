/*
 * Sets up OpenSSL for both ends of a TLS link and lets a server take up a changed revocation list
 * without a new context. A client context checks the server's chain but not its host name, so
 * ExpectServer must be called on a connection before its handshake. On the server side CrlWatch
 * starts from the store MakeServerContext put in the context; Refresh swaps in a newer one and
 * Apply hands the current one to a connection, both under one mutex. Setup failures are raised as
 * ETlsError, with the reason taken from OpenSSL's error queue.
 */
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <utility>

namespace net {

ETlsError::~ETlsError() = default;

namespace {

void FreeCtx(ssl_ctx_st* ctx) { SSL_CTX_free(ctx); }

[[noreturn]] void FileFailed(const char* what, const std::string& path) {
  throw ETlsError(std::string("cannot use ") + what + " " + path + ": " + TlsErrorText("not readable"));
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw ETlsError("cannot make a TLS context: " + TlsErrorText());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  return ctx;
}

// The certificate, its key, and that they belong together.
void UseIdentity(SSL_CTX* ctx, const std::string& cert, const std::string& key) {
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) FileFailed("the certificate", cert);
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) FileFailed("the key", key);
  if (SSL_CTX_check_private_key(ctx) != 1) FileFailed("the key", key + " with " + cert);
}

// A fresh store of the CA and the CRLs of `crl` (every one the file holds).
X509_STORE* LoadStore(const std::string& ca, const std::string& crl) {
  X509_STORE* store = X509_STORE_new();
  if (!store) throw ETlsError("cannot make a certificate store: " + TlsErrorText());
  if (X509_STORE_load_file(store, ca.c_str()) != 1) {
    X509_STORE_free(store);
    FileFailed("the CA", ca);
  }
  if (!crl.empty()) {
    BIO* in = BIO_new_file(crl.c_str(), "r");
    int read = 0;
    if (in) {
      while (X509_CRL* c = PEM_read_bio_X509_CRL(in, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so ours is dropped right after.
        X509_STORE_add_crl(store, c);
        X509_CRL_free(c);
        ++read;
      }
      BIO_free(in);
    }
    ERR_clear_error();  // the end of the file reads as an error
    // Zero covers both a file that did not open and one whose first PEM read gave no CRL.
    if (read == 0) {
      X509_STORE_free(store);
      throw ETlsError("cannot use the revocation list " + crl + ": no CRL in PEM there");
    }
    // With this flag OpenSSL looks up a CRL for the peer's own certificate, not for the CAs above
    // it, and verification fails if the store has none from its issuer.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  return store;
}

}  // namespace

// Takes the newest queued error and empties the queue, so a second call for the same failure gets
// only the fallback.
std::string TlsErrorText(const std::string& fallback) {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

SslCtxPtr MakeClientContext(const TlsClientSettings& s) {
  SslCtxPtr ctx(NewContext(TLS_client_method()), FreeCtx);
  // A server that closes without close_notify reads as closed: every answer
  // is framed, so a cut one is seen as such.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_load_verify_file(ctx.get(), s.ca_file.c_str()) != 1) FileFailed("the CA", s.ca_file);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Neither file set means no client certificate; one without the other is refused.
  if (!s.cert_file.empty() || !s.key_file.empty()) {
    if (s.cert_file.empty() || s.key_file.empty())
      throw ETlsError("a workstation certificate needs both CertFile and KeyFile");
    UseIdentity(ctx.get(), s.cert_file, s.key_file);
  }
  return ctx;
}

void ExpectServer(ssl_st* ssl, const std::string& host) {
  unsigned char addr[16];
  bool ip = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  bool ok;
  if (ip) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!ok) throw ETlsError("cannot check the server's certificate for " + host + ": " + TlsErrorText());
}

SslCtxPtr MakeServerContext(const TlsServerSettings& s) {
  SslCtxPtr ctx(NewContext(TLS_server_method()), FreeCtx);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // SSL_OP_NO_TICKET alone still lets TLS 1.3 send stateful tickets. With none sent and the cache
  // off no session is resumed, so each connection makes a full handshake and its client
  // certificate is checked anew.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  UseIdentity(ctx.get(), s.cert_file, s.key_file);
  if (!s.client_ca_file.empty()) {
    // The context takes over the store's reference and frees its former store.
    SSL_CTX_set_cert_store(ctx.get(), LoadStore(s.client_ca_file, s.crl_file));
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(s.client_ca_file.c_str()))
      SSL_CTX_set_client_CA_list(ctx.get(), names);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  } else if (!s.crl_file.empty()) {
    throw ETlsError("a revocation list needs the client CA it belongs to");
  }
  // Drops what a failed read of the CA names may have queued, so it is not taken for a later
  // call's error.
  ERR_clear_error();
  return ctx;
}

CrlWatch::CrlWatch(ssl_ctx_st* ctx, TlsServerSettings settings) : settings_(std::move(settings)) {
  // The context keeps its first store for good (its own chain may be built
  // from it); the revocations that change reach the connections by Apply.
  if (X509_STORE* s = SSL_CTX_get_cert_store(ctx); s && !settings_.client_ca_file.empty() && X509_STORE_up_ref(s) == 1)
    store_ = s;
  struct stat st {};
  if (!settings_.crl_file.empty() && ::stat(settings_.crl_file.c_str(), &st) == 0) {
    mtime_ = st.st_mtim;
    size_ = st.st_size;
  }
}

CrlWatch::~CrlWatch() { X509_STORE_free(store_); }

// Returns an empty text when nothing was done, otherwise a message on the outcome; a load failure
// is reported, not thrown. `force` rereads even when time and size are unchanged.
std::string CrlWatch::Refresh(bool force) {
  if (settings_.crl_file.empty() || settings_.client_ca_file.empty()) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st {};
  if (::stat(settings_.crl_file.c_str(), &st) != 0)
    return "revocation list " + settings_.crl_file + " missing: the last one read stays in force";
  if (!force && st.st_mtim.tv_sec == mtime_.tv_sec && st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_)
    return {};
  // Noted before the load, so a file that fails to load is reported once and not tried again until
  // it changes or `force` is set.
  mtime_ = st.st_mtim;
  size_ = st.st_size;
  try {
    // Handshakes under way keep the store they were given; the next ones
    // take this.
    X509_STORE* fresh = LoadStore(settings_.client_ca_file, settings_.crl_file);
    // Reached only if the load succeeded, so a failure leaves store_ as it was. Connections with a
    // reference keep the old store alive.
    X509_STORE_free(std::exchange(store_, fresh));
    return "revocation list " + settings_.crl_file + " read";
  } catch (const ETlsError& e) {
    return e.Message() + ": the last one read stays in force";
  }
}

void CrlWatch::Apply(ssl_st* ssl) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (store_) SSL_set1_verify_cert_store(ssl, store_);  // takes a reference of its own
}

// OpenSSL also reports X509_V_OK when the peer sent no certificate, so an empty result does not
// prove there was one.
std::string VerifyFailure(ssl_st* ssl) {
  long v = SSL_get_verify_result(ssl);
  if (v == X509_V_OK) return {};
  return X509_verify_cert_error_string(v);
}

// Empty when there is no peer certificate or its subject has no common name. The certificate is
// borrowed from `ssl` and must not be freed here.
std::string PeerCommonName(ssl_st* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (!cert) return {};
  char cn[256] = {};
  int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  return n > 0 ? std::string(cn, static_cast<size_t>(n)) : std::string();
}

}  // namespace net
