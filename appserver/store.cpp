#include "appserver/store.h"

#include <algorithm>
#include <cstdio>

#include "appserver/serverconsts.h"
#include "appserver/uri.h"
#include "rtl/parallel.h"
#include "services/credit_packet.h"

namespace appserver {

namespace res {

rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("appserver");
  return module;
}

}  // namespace res

CodedText UnplacedFailure(size_t count) {
  auto n = static_cast<long long>(count);
  return {rtl::FmtLoadStr(count == 1 ? res::SUnplacedOne : res::SUnplacedMany, {n}),
          {"unplaced_dates", {db::Variant(static_cast<int64_t>(n))}}};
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

// A limit as a code's value: seconds, with the milliseconds as a fraction.
db::Variant SecondsValue(std::chrono::milliseconds ms) { return db::Variant(static_cast<double>(ms.count()) / 1000); }

}  // namespace

CodedText TookLonger(const StoreLimits& limits) {
  return {rtl::FmtLoadStr(res::STookLonger, {Seconds(limits.call_timeout)}),
          {"took_longer", {SecondsValue(limits.call_timeout)}}};
}

CodedText LockedByAnotherSession(const StoreLimits& limits, Locked what) {
  bool table = what == Locked::kTable;
  return {rtl::FmtLoadStr(table ? res::STableLocked : res::SDatabaseLocked, {Seconds(limits.lock_timeout)}),
          {table ? "table_locked" : "database_locked", {SecondsValue(limits.lock_timeout)}}};
}

CodedText AnswerTooLarge(size_t max_answer_bytes) {
  auto mb = static_cast<long long>(max_answer_bytes >> 20);
  return {rtl::FmtLoadStr(res::SAnswerTooLarge, {mb}), {"answer_too_large", {db::Variant(static_cast<int64_t>(mb))}}};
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
    int scanners = static_cast<int>(rtl::ParallelWidth(rtl::ParallelStep::kStoreScan));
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
