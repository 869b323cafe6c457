/*
 * Keeps a small certificate authority in a folder and issues and revokes certificates from it.
 * Each issue or revoke call opens the folder through OpenCa, which creates the authority when
 * there is no key yet, so what lasts between calls is in the files. Issuing makes a fresh key,
 * signs a certificate over it, writes both files and adds a line to issued.txt. Revoking finds
 * serials by name in that index, appends them to revoked.txt and then rebuilds the signed list
 * from the whole of that file. Failures are thrown as rtl::Exception.
 */
#include "appserver/certtool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "net/tls.h"
#include "rtl/exceptions.h"

namespace appserver {

namespace {

// The free function is a template argument, so the deleter holds no state and the owners below
// need nothing but the raw pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Lifetimes are counted in days and multiplied into seconds as a long: 7300 * 86400 = 630720000
// for the authority, which fits even in 32 bits.
constexpr long kDay = 86400;
constexpr long kCaDays = 20 * 365;
constexpr long kLeafDays = 5 * 365;

// For failed OpenSSL calls, whose reason is not in errno; failed system calls mostly throw
// directly with strerror.
[[noreturn]] void Fail(const std::string& what) { throw rtl::Exception(what + ": " + net::TlsErrorText()); }

// "ca" and "ca/" both give "ca/ca.key"; an empty folder gives the bare name, relative to the
// working directory.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The folder and those above it; the folder itself with `mode` when it is new.
void EnsureFolder(const std::string& dir, mode_t mode) {
  // An error in making the parents is dropped here because mkdir below then fails and reports it.
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // A path that already exists is accepted and keeps the mode it has.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    throw rtl::Exception("cannot make " + dir + ": " + std::strerror(errno));
}

// Written under another name and renamed, so the server never reads half a
// file; `mode` from the start, so a key is never readable by others.
template <typename WriteFn>
void WriteFile(const std::string& path, mode_t mode, WriteFn write) {
  std::string tmp = path + ".tmp";
  // The umask narrows this mode, and open ignores it when a leftover .tmp exists; the fchmod after
  // it sets the exact bits in both cases.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw rtl::Exception("cannot write " + tmp + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  FILE* f = ::fdopen(fd, "w");
  // The callbacks return what OpenSSL's PEM writers return, 1 for success.
  bool ok = f && write(f) == 1;
  // fflush hands the buffer to the kernel before fsync puts it on disk, and both come before the
  // rename, so the final name does not point at content that was not stored.
  ok = f && std::fflush(f) == 0 && ::fsync(fd) == 0 && ok;
  if (f) std::fclose(f);
  if (!ok) {
    ::unlink(tmp.c_str());
    Fail("cannot write " + path);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    throw rtl::Exception("cannot write " + path + ": " + std::strerror(errno));
}

// No cipher and no passphrase are given, so the PEM text is unencrypted and the file mode is what
// keeps the key private.
void WriteKey(const std::string& path, EVP_PKEY* key) {
  WriteFile(path, 0600, [key](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
}
void WriteCert(const std::string& path, X509* cert) {
  WriteFile(path, 0644, [cert](FILE* f) { return PEM_write_X509(f, cert); });
}

KeyPtr NewKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("cannot make a key");
  return key;
}

// The PEM reader is a template argument, so one body serves keys and certificates. The caller owns
// the returned object, which is never null.
template <typename T, T* (*Read)(FILE*, T**, pem_password_cb*, void*)>
T* ReadPem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw rtl::Exception("cannot read " + path + ": " + std::strerror(errno));
  T* v = Read(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!v) Fail("cannot read " + path);
  return v;
}

void RandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) Fail("no random serial");
  // A set top bit would make the number negative in ASN.1. A first byte of 0x80 becomes 0x00 here
  // and 0x01 on the next line, so no serial loses its leading byte.
  bytes[0] &= 0x7f;  // positive
  bytes[0] |= 0x01;  // and of full length
  BnPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) Fail("no serial");
}

// This hex text is the form in which issued.txt and revoked.txt hold a serial; WriteCrl turns it
// back into a number.
std::string SerialHex(X509* cert) {
  BnPtr bn(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr));
  char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
  if (!hex) Fail("no serial");
  std::string s = hex;
  OPENSSL_free(hex);
  return s;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:FALSE". X509_add_ext stores
// a copy, so the extension made here is freed afterwards.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) Fail("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate of `key` for `cn`, valid from an hour ago (clocks differ)
// for `days`, signed by `issuer_key` (itself when there is no issuer).
CertPtr NewCert(EVP_PKEY* key, const std::string& cn, long days, X509* issuer, EVP_PKEY* issuer_key,
                const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr cert(X509_new());
  if (!cert) Fail("cannot make a certificate");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  RandomSerial(cert.get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("desk"), -1, -1, 0);
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                  0))
    Fail("bad name " + cn);
  // For a self-signed certificate the signer is the certificate itself, so its subject must be
  // complete before it is copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& e : extensions) AddExtension(cert.get(), &ctx, e.first, e.second);
  // The hash is taken over the public key, which must be set by now. The authority identifier
  // below copies the same field from the issuer, which has one because the authority's certificate
  // is made here too.
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
  // The signature covers all the fields above, so nothing may be changed after it.
  if (!X509_sign(cert.get(), issuer_key, EVP_sha256())) Fail("cannot sign the certificate of " + cn);
  return cert;
}

struct Ca {
  KeyPtr key;
  CertPtr cert;
};

std::string IndexPath(const std::string& dir) { return Join(dir, "issued.txt"); }
std::string RevokedPath(const std::string& dir) { return Join(dir, "revoked.txt"); }

// A file that cannot be opened reads as empty text; a new authority relies on this, having no
// revoked.txt yet.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line goes out in one write in append mode and is synced before returning; a short write
// counts as failure.
void AppendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string text = line + "\n";
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw rtl::Exception("cannot write " + path + ": " + std::strerror(errno));
}

// The CRL of every serial in revoked.txt ("SERIAL TIME" lines), signed by the CA.
void WriteCrl(const std::string& dir, const Ca& ca) {
  CrlPtr crl(X509_CRL_new());
  if (!crl) Fail("cannot make a revocation list");
  // Counted from zero as well: 1 means a version 2 list.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.cert.get()));
  // Dated a minute back, so a checker whose clock is slightly behind does not take the list for
  // one from the future.
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, std::time(nullptr), 0, -60);
  X509_CRL_set1_lastUpdate(crl.get(), now);
  // No next update: the list stays in force until the next revocation.
  std::istringstream lines(ReadText(RevokedPath(dir)));
  std::string serial;
  long long when = 0;
  // Reading ends at the first pair that does not parse, so both fields must be present on each
  // line.
  while (lines >> serial >> when) {
    BIGNUM* raw = nullptr;
    if (!BN_hex2bn(&raw, serial.c_str())) continue;
    BnPtr bn(raw);
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn.get(), nullptr);
    // The time comes from the file, so rebuilding the list keeps each original revocation date.
    ASN1_TIME* at = ASN1_TIME_set(nullptr, static_cast<time_t>(when));
    X509_REVOKED_set_serialNumber(r, sn);
    X509_REVOKED_set_revocationDate(r, at);
    // The list takes ownership of the entry, while the two setters above copied the serial and the
    // time, which are therefore freed here.
    X509_CRL_add0_revoked(crl.get(), r);
    ASN1_INTEGER_free(sn);
    ASN1_TIME_free(at);
  }
  ASN1_TIME_free(now);
  // Sorting by serial has to come before signing, since the signature covers the entries in their
  // order.
  X509_CRL_sort(crl.get());
  if (!X509_CRL_sign(crl.get(), ca.key.get(), EVP_sha256())) Fail("cannot sign the revocation list");
  X509_CRL* c = crl.get();
  WriteFile(CaCrlPath(dir), 0644, [c](FILE* f) { return PEM_write_X509_CRL(f, c); });
}

// The CA of `dir`, made (key, certificate, empty CRL) when it is not there.
Ca OpenCa(const std::string& dir) {
  EnsureFolder(dir, 0700);
  std::string key_path = Join(dir, "ca.key");
  Ca ca;
  // The key file alone decides: if it exists it is never replaced, and a missing ca.crt beside it
  // makes ReadPem throw instead of starting a new authority.
  if (::access(key_path.c_str(), F_OK) != 0) {
    ca.key = NewKey();
    // The rest of the array is zero and gethostname gets one byte less, so the name stays
    // terminated.
    char host[256] = "branch";
    ::gethostname(host, sizeof host - 1);
    // pathlen:0 lets this authority sign end certificates but no further authorities; the two key
    // usages cover signing certificates and the revocation list.
    ca.cert = NewCert(
        ca.key.get(), std::string("desk CA ") + host, kCaDays, nullptr, ca.key.get(),
        {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}});
    WriteKey(key_path, ca.key.get());
    WriteCert(CaCertPath(dir), ca.cert.get());
    WriteCrl(dir, ca);
    return ca;
  }
  ca.key.reset(ReadPem<EVP_PKEY, PEM_read_PrivateKey>(key_path));
  ca.cert.reset(ReadPem<X509, PEM_read_X509>(CaCertPath(dir)));
  return ca;
}

// `colon`: a server's IPv6 address.
void CheckName(const std::string& name, bool colon = false) {
  // 64 characters is the X.509 limit for a common name. Without spaces, commas, slashes or a
  // leading dot, a name stays one field in issued.txt, one entry in the alternative names and one
  // file inside the output folder.
  bool ok = !name.empty() && name.size() <= 64 && name[0] != '.';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-' || (colon && c == ':'));
  if (!ok)
    throw rtl::Exception("'" + name + "' is no name for a certificate: letters, digits, '.', '_', '-' (at most 64)");
}

// Expects cn to have passed CheckName already, because it becomes a file name and an index field.
IssuedFiles Issue(const std::string& dir, const std::string& cn, const std::string& kind,
                  const std::vector<std::pair<int, std::string>>& extensions, const std::string& out_dir) {
  Ca ca = OpenCa(dir);
  KeyPtr key = NewKey();
  CertPtr cert = NewCert(key.get(), cn, kLeafDays, ca.cert.get(), ca.key.get(), extensions);
  std::string file = cn;
  for (char& c : file)
    if (c == ':') c = '_';  // an IPv6 address as a file name
  // Issuing again for the same name replaces these files, while the earlier serial stays in the
  // index and can still be revoked.
  IssuedFiles out{Join(out_dir, file + ".crt"), Join(out_dir, file + ".key")};
  EnsureFolder(out_dir, 0755);
  WriteKey(out.key, key.get());
  WriteCert(out.cert, cert.get());
  // RevokeWorkstation finds a certificate by this line alone, split at spaces into serial, kind
  // and name.
  AppendLine(IndexPath(dir), SerialHex(cert.get()) + " " + kind + " " + cn);
  return out;
}

}  // namespace

std::string CaCertPath(const std::string& ca_dir) { return Join(ca_dir, "ca.crt"); }
std::string CaCrlPath(const std::string& ca_dir) { return Join(ca_dir, "ca.crl"); }

// clientAuth alone means a peer that checks key usage will not accept this certificate for a
// server. The kind must match the word RevokeWorkstation looks for.
IssuedFiles IssueWorkstation(const std::string& ca_dir, const std::string& name, const std::string& out_dir) {
  CheckName(name);
  return Issue(ca_dir, name, "workstation",
               {{NID_basic_constraints, "critical,CA:FALSE"},
                {NID_key_usage, "critical,digitalSignature"},
                {NID_ext_key_usage, "clientAuth"}},
               out_dir);
}

IssuedFiles IssueServer(const std::string& ca_dir, const std::string& hosts, const std::string& out_dir) {
  std::string alt;
  std::string first;
  std::istringstream list(hosts);
  // Empty items are skipped: "db1,,db2" gives "DNS:db1,DNS:db2", and the first name, db1, becomes
  // the common name and the file name.
  for (std::string h; std::getline(list, h, ',');) {
    if (h.empty()) continue;
    CheckName(h, true);
    unsigned char addr[16];
    // Only whether the text parses matters; the bytes are unused. Clients match addresses against
    // IP entries and host names against DNS entries, so the prefix must be right.
    bool ip = inet_pton(AF_INET, h.c_str(), addr) == 1 || inet_pton(AF_INET6, h.c_str(), addr) == 1;
    alt += (alt.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + h;
    if (first.empty()) first = h;
  }
  if (first.empty()) throw rtl::Exception("--issue-server wants the server's host names or addresses");
  return Issue(ca_dir, first, "server",
               {{NID_basic_constraints, "critical,CA:FALSE"},
                {NID_key_usage, "critical,digitalSignature"},
                {NID_ext_key_usage, "serverAuth"},
                {NID_subject_alt_name, alt}},
               out_dir);
}

// Revokes every certificate issued under the name and returns how many were newly revoked: with
// two issued and one already revoked, found is 2 and the result 1. Zero means all were revoked
// before.
int RevokeWorkstation(const std::string& ca_dir, const std::string& name) {
  CheckName(name);
  Ca ca = OpenCa(ca_dir);
  std::string revoked = ReadText(RevokedPath(ca_dir));
  std::istringstream index(ReadText(IndexPath(ca_dir)));
  int found = 0, now = 0;
  std::string serial, kind, cn;
  while (index >> serial >> kind >> cn) {
    if (kind != "workstation" || cn != name) continue;
    ++found;
    // The added newline lets the first line match like the others, and the newline and space
    // around the serial force a whole-field match.
    if (("\n" + revoked).find("\n" + serial + " ") != std::string::npos) continue;
    AppendLine(RevokedPath(ca_dir), serial + " " + std::to_string(static_cast<long long>(std::time(nullptr))));
    ++now;
  }
  if (found == 0) throw rtl::Exception("no workstation certificate was issued to '" + name + "' by " + ca_dir);
  // Written even when nothing new was added, so a repeated call restores a list that could not be
  // written after revoked.txt had grown.
  WriteCrl(ca_dir, ca);
  return now;
}

}  // namespace appserver
