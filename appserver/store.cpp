#include "appserver/store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "appserver/serverconsts.h"
#include "appserver/uri.h"
#include "services/credit_packet.h"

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

// libpq's connection parameters that hold a secret (the key's passphrase,
// a password, an OAuth client secret); the rest name files or settings.
bool IsSecretKey(const std::string& key) {
  return key == "password" || key == "sslpassword" || key == "oauth_client_secret";
}

}  // namespace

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
  // Query parameters that hold a secret: ?password=..., &sslpassword=...
  // libpq decodes %XX in a key as in a value, so the key is compared decoded.
  size_t query = out.find('?');
  if (query == std::string::npos) return out;
  for (size_t p = query + 1; p < out.size();) {
    size_t end = std::min(out.find('&', p), out.size());
    size_t eq = out.find('=', p);
    if (eq < end && IsSecretKey(PercentDecoded(std::string_view(out).substr(p, eq - p)))) {
      out.replace(eq + 1, end - eq - 1, "***");
      end = eq + 4;
    }
    p = end + 1;
  }
  return out;
}

namespace res {

rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("appserver");
  return module;
}

}  // namespace res

std::string UnplacedFailure(size_t count) {
  return rtl::FmtLoadStr(count == 1 ? res::SUnplacedOne : res::SUnplacedMany, {static_cast<long long>(count)});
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
  return rtl::FmtLoadStr(res::STookLonger, {Seconds(limits.call_timeout)});
}

std::string LockedByAnotherSession(const StoreLimits& limits, Locked what) {
  return rtl::FmtLoadStr(what == Locked::kTable ? res::STableLocked : res::SDatabaseLocked,
                         {Seconds(limits.lock_timeout)});
}

std::string Joined(const PacketParts& parts) {
  size_t size = 0;
  for (const PacketPart& p : parts) size += p.bytes.size() - p.from;
  std::string out;
  out.reserve(size);
  for (const PacketPart& p : parts) out.append(p.bytes, p.from, std::string::npos);
  return out;
}

std::unique_ptr<CredConsStore> OpenStore(const std::string& uri, const StoreLimits& limits) {
  if (IsSqliteUri(uri)) {
    int scanners = static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
    return OpenSqliteStore(SqlitePath(uri), scanners, limits);
  }
  if (IsPostgresUri(uri)) return OpenPostgresStore(uri, limits);
  throw db::EDatabaseError("database '" + RedactUri(uri) + "': expected sqlite:PATH or postgresql://...");
}

namespace {

// Raises the piece's failure; `before`: the rows of the pieces before it.
void RaiseFailureOf(const PieceOfAnswer& p, size_t before) {
  if (!p.error) return;
  try {
    std::rethrow_exception(p.error);
  } catch (const EUnconvertible& e) {
    // The piece counted its own rows; the answer's row number follows
    // from the pieces before it.
    throw EUnconvertible("row " + std::to_string(before + p.failed_row) + " " + e.Message());
  }
}

}  // namespace

void AnswerInOrder::Finished(size_t i) {
  if (!sink_) return;
  for (; handed_ <= i && handed_ < pieces_.size(); ++handed_) {
    PieceOfAnswer& p = pieces_[handed_];
    RaiseFailureOf(p, rows_);
    rows_ += p.rows;
    sink_->Take(p);
    ++sink_->taken_;
    std::vector<std::string>().swap(p.packets);
  }
}

PacketParts AnswerInOrder::End() {
  if (!sink_) return JoinPieces(pieces_, max_bytes_);
  if (!pieces_.empty()) Finished(pieces_.size() - 1);
  return {};
}

PacketParts JoinPieces(std::vector<PieceOfAnswer>& pieces, size_t max_bytes) {
  size_t before = 0;
  for (auto& p : pieces) {
    RaiseFailureOf(p, before);
    before += p.rows;
  }
  std::vector<std::string_view> views;
  for (auto& p : pieces)
    for (auto& packet : p.packets) views.push_back(packet);
  PacketParts parts(1);
  parts[0].bytes = db::JoinedPacketHeader(services::CreditMovementFields(), views);
  const size_t h = parts[0].bytes.size();
  size_t total = h;
  for (auto& p : pieces) {
    for (auto& packet : p.packets) {
      if (packet.size() == h) continue;  // no rows
      total += packet.size() - h;
      parts.push_back(PacketPart{std::move(packet), h});
    }
  }
  if (total > max_bytes) throw EAnswerTooLarge("the packet passed " + std::to_string(max_bytes) + " bytes");
  return parts;
}

void AnswerMeter::Finished(std::string_view from, double share, const std::vector<std::string>& packets) {
  size_t bytes = 0;
  for (const std::string& p : packets) {
    bytes += p.size();
    if (!handed_on_) made_ += p.capacity();
  }
  left_ -= share;
  size_t day = 0;
  if (share >= 1) {
    day = static_cast<size_t>(static_cast<double>(bytes) / share);
  } else if (share > 0) {
    if (from.substr(0, 10) != day_) {
      day_ = std::string(from.substr(0, 10));
      day_bytes_ = 0;
      day_share_ = 0;
    }
    day_bytes_ += bytes;
    day_share_ += share;
    if (day_share_ > 0.999) day = day_bytes_;
  }
  size_t seen = largest_.load();
  while (day > seen && !largest_.compare_exchange_weak(seen, day)) {
  }
}

size_t AnswerMeter::Expected() const {
  return made_ + static_cast<size_t>(slack_ * static_cast<double>(Largest()) * std::max(left_, 0.0));
}

}  // namespace appserver
