#include "appserver/uri.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace appserver {

bool IsSqliteUri(std::string_view uri) { return uri.substr(0, 7) == "sqlite:"; }

bool IsPostgresUri(std::string_view uri) {
  return uri.substr(0, 13) == "postgresql://" || uri.substr(0, 11) == "postgres://";
}

std::string SqlitePath(std::string_view uri) { return std::string(uri.substr(7)); }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 && (lo = HexDigit(s[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// libpq's connection parameters that hold a secret (the key's passphrase,
// a password, an OAuth client secret); the rest name files or settings.
// libpq itself wants the keys in lower case; a key in another case is
// refused by it, but the value is no less a secret on our log.
bool IsSecretKey(std::string key) {
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key == "password" || key == "sslpassword" || key == "oauth_client_secret";
}

// A secret found in a text: where its value lies, and the value as libpq reads it.
struct Found {
  size_t from, to;
  std::string value;
};

bool IsUriForm(std::string_view text) {
  size_t scheme = text.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  for (size_t i = 0; i < scheme; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '+' && text[i] != '-' && text[i] != '.')
      return false;
  return true;
}

// scheme://user:password@host...?key=value&...
std::vector<Found> UriSecretSpans(std::string_view uri) {
  std::vector<Found> out;
  size_t start = uri.find("://") + 3;
  size_t query = std::min(uri.find('?', start), uri.size());
  // The last '@' before the query ends the user's part: a password with a
  // raw '@' (which should be %40) is hidden whole, whatever libpq makes of it.
  size_t at = uri.rfind('@', query == 0 ? 0 : query - 1);
  if (at != std::string_view::npos && at >= start) {
    size_t colon = uri.find(':', start);
    if (colon < at) out.push_back({colon + 1, at, PercentDecoded(uri.substr(colon + 1, at - colon - 1))});
  }
  for (size_t p = query + 1; p < uri.size();) {
    size_t end = std::min(uri.find('&', p), uri.size());
    size_t eq = uri.find('=', p);
    // libpq decodes %XX in a key as in a value, so the key is compared decoded.
    if (eq < end && IsSecretKey(PercentDecoded(uri.substr(p, eq - p))))
      out.push_back({eq + 1, end, PercentDecoded(uri.substr(eq + 1, end - eq - 1))});
    p = end + 1;
  }
  return out;
}

// key=value key='quoted \' value' ..., as libpq reads a connection string.
std::vector<Found> KeywordSecretSpans(std::string_view text) {
  std::vector<Found> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Space(text[i])) ++i;
    size_t key = i;
    while (i < text.size() && text[i] != '=' && !Space(text[i])) ++i;
    std::string_view name = text.substr(key, i - key);
    while (i < text.size() && Space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') {
      if (i == key) ++i;  // a lone character that starts nothing
      continue;
    }
    ++i;
    while (i < text.size() && Space(text[i])) ++i;
    size_t from = i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
      if (i < text.size()) ++i;  // the closing quote
    } else {
      for (; i < text.size() && !Space(text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
    }
    if (IsSecretKey(std::string(name))) out.push_back({from, i, value});
  }
  return out;
}

std::vector<Found> SecretSpans(std::string_view text) {
  return IsUriForm(text) ? UriSecretSpans(text) : KeywordSecretSpans(text);
}

}  // namespace

std::string RedactUri(std::string_view uri) {
  std::vector<Found> spans = SecretSpans(uri);
  std::string out(uri);
  // From the last: the places before stay where they were.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) out.replace(it->from, it->to - it->from, "***");
  return out;
}

std::vector<std::string> UriSecrets(std::string_view uri) {
  std::vector<std::string> out;
  for (const Found& f : SecretSpans(uri)) {
    std::string raw(uri.substr(f.from, f.to - f.from));
    out.push_back(raw);
    out.push_back(f.value);
    // libpq ends the password at its first '@' and takes the rest for the
    // host's name, which its errors then quote: those pieces are secret too
    // (a short one would blank out common words and tell little).
    for (const std::string& whole : {raw, f.value}) {
      for (size_t p = 0; p <= whole.size();) {
        size_t at = std::min(whole.find('@', p), whole.size());
        if (at - p >= 3 && at - p < whole.size()) out.push_back(whole.substr(p, at - p));
        p = at + 1;
      }
    }
  }
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  // Longest first, so that a piece never leaves the rest of a whole shown.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

std::mutex secrets_mutex;
std::vector<std::string>& KnownSecrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

}  // namespace

void KeepSecretsOutOfTexts(std::string_view uri) {
  std::vector<std::string> found = UriSecrets(uri);
  std::lock_guard<std::mutex> lock(secrets_mutex);
  std::vector<std::string>& known = KnownSecrets();
  for (std::string& s : found)
    if (std::find(known.begin(), known.end(), s) == known.end()) known.push_back(std::move(s));
  std::stable_sort(known.begin(), known.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Scrubbed(std::string text) {
  std::lock_guard<std::mutex> lock(secrets_mutex);
  for (const std::string& secret : KnownSecrets()) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string ReadDatabaseFile(const std::string& path) {
  constexpr size_t kMaxBytes = 64 * 1024;
  auto fail = [&](const std::string& why) { return std::runtime_error("database file " + path + ": " + why); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0;
  int error = errno;
  if (ok && S_ISREG(st.st_mode) && !(st.st_mode & (S_IRGRP | S_IROTH)) && st.st_size <= off_t(kMaxBytes)) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0 && text.size() <= kMaxBytes;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        error = errno;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) throw fail(std::strerror(error));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  if (st.st_mode & (S_IRGRP | S_IROTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw fail(std::string("may be read by its group or others (mode ") + mode +
               "); it holds the database's password: chmod 600 it");
  }
  if (st.st_size > off_t(kMaxBytes) || text.size() > kMaxBytes)
    throw fail("larger than " + std::to_string(kMaxBytes) + " bytes");
  std::string uri;
  for (size_t p = 0; p < text.size();) {
    size_t end = std::min(text.find('\n', p), text.size());
    size_t b = p, e = end;
    while (b < e && Space(text[b])) ++b;
    while (e > b && Space(text[e - 1])) --e;
    if (b < e && text[b] != '#') {
      if (!uri.empty()) throw fail("holds more than one database (one line, or '#' comments)");
      uri = text.substr(b, e - b);
    }
    p = end + 1;
  }
  return uri;
}

}  // namespace appserver
