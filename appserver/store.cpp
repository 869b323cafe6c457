#include "appserver/store.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "appserver/uri.h"

namespace appserver {

bool IsSqliteUri(std::string_view uri) { return uri.substr(0, 7) == "sqlite:"; }

bool IsPostgresUri(std::string_view uri) {
  return uri.substr(0, 13) == "postgresql://" || uri.substr(0, 11) == "postgres://";
}

std::string SqlitePath(std::string_view uri) { return std::string(uri.substr(7)); }

std::string RedactUri(std::string_view uri) {
  std::string out(uri);
  // user:password@host
  size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t start = scheme + 3;
    size_t at = out.find('@', start);
    size_t slash = out.find('/', start);
    size_t colon = out.find(':', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash) && colon < at)
      out.replace(colon + 1, at - colon - 1, "***");
  }
  // ?password=... or &password=...
  for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    if (p > 0 && out[p - 1] != '?' && out[p - 1] != '&') continue;
    size_t from = p + 9, end = out.find('&', from);
    out.replace(from, (end == std::string::npos ? out.size() : end) - from, "***");
  }
  return out;
}

std::string UnplacedFailure(size_t count) {
  return std::to_string(count) + (count == 1 ? " movement has" : " movements have") +
         " a DTMOVEXTCONS that cannot be placed in a day (null, not a date-time in the stored form, or outside "
         "the years 1 to 9999): no period is exported until they are mended; appserver --check lists them";
}

namespace {

std::string Seconds(std::chrono::milliseconds ms) {
  std::string s = std::to_string(ms.count() / 1000);
  if (int rest = static_cast<int>(ms.count() % 1000)) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", rest);
    s += frac;
    while (s.back() == '0') s.pop_back();
  }
  return s + " s";
}

}  // namespace

std::string TookLonger(const StoreLimits& limits) {
  return "the database took longer than " + Seconds(limits.call_timeout);
}

std::string LockedByAnotherSession(const StoreLimits& limits, const char* what) {
  return std::string(what) + " is locked by another session (waited " + Seconds(limits.lock_timeout) + ")";
}

std::unique_ptr<CredConsStore> OpenStore(const std::string& uri, const StoreLimits& limits) {
  if (IsSqliteUri(uri)) {
    int scanners = static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
    return OpenSqliteStore(SqlitePath(uri), scanners, limits);
  }
  if (IsPostgresUri(uri)) return OpenPostgresStore(uri, limits);
  throw db::EDatabaseError("database '" + RedactUri(uri) +
                           "': expected sqlite:PATH or postgresql://...");
}

}  // namespace appserver
