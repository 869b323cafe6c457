#include "appserver/pieces.h"

#include <algorithm>
#include <string>

#include "appserver/store.h"
#include "services/credit_packet.h"

namespace appserver {

std::string Joined(const PacketParts& parts) {
  size_t size = 0;
  for (const PacketPart& p : parts) size += p.bytes.size() - p.from;
  std::string out;
  out.reserve(size);
  for (const PacketPart& p : parts) out.append(p.bytes, p.from, std::string::npos);
  return out;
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
