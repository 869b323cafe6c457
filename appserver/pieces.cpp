#include "appserver/pieces.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "appserver/rowtext.h"
#include "rtl/orderedwindow.h"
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

// Pieces handed on, under way at once: so many usual windows. A month's
// pieces on a busy machine took 1 ms each, a few of them 5 to 8 ms; with
// two pieces a worker the window filled behind such a one and the workers
// stood idle.
constexpr size_t kHandedOnWindows = 4;

size_t AnswerInOrder::Window(size_t threads) const {
  const size_t usual = rtl::InOrderWindow(threads);
  return sink_ ? kHandedOnWindows * usual : usual;
}

void AnswerInOrder::PollWhileWaiting(rtl::InOrderSteps& steps, CallDeadline& deadline) {
  if (!sink_) return;
  steps.tick = [this, &deadline] { deadline.Paused([this] { sink_->Poll(); }); };
  steps.tick_every = std::chrono::milliseconds(1);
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
  const double per_share = slack_ * static_cast<double>(Largest());
  if (handed_on_) return static_cast<size_t>(per_share * under_way_);
  return made_ + static_cast<size_t>(per_share * std::max(left_, 0.0));
}

size_t AnswerMeter::Width(double share, size_t room) const {
  if (Largest() == 0) return 1;
  const double piece = slack_ * static_cast<double>(Largest()) * share;
  if (!handed_on_ || room == SIZE_MAX || piece < 1) return SIZE_MAX;
  return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(room) / piece));
}

// With a few pieces a worker, the last round left most workers idle (a
// month in 62 pieces on 15 workers: 0.10 s; in 248: 0.075 s).
std::vector<Piece> CutPieces(const DayRange& range, const std::vector<int32_t>& days, size_t workers) {
  const int threads = static_cast<int>(workers);
  const auto first = static_cast<int32_t>(range.first), last = static_cast<int32_t>(range.last);
  auto begin = std::lower_bound(days.begin(), days.end(), first);
  auto end = std::upper_bound(begin, days.end(), last);
  const int count = static_cast<int>(end - begin);
  const int per_day = std::clamp((16 * threads + std::max(count, 1) - 1) / std::max(count, 1), 1, 24);
  const int step = (24 + per_day - 1) / per_day;
  const std::string until =
      last >= static_cast<int32_t>(rtl::EncodeDate(9999, 12, 31)) ? "9999-12-32" : DayText(range.last + 1);
  std::vector<Piece> out;
  std::string from = DayText(range.first);
  int from_hour = -1;  // -1: `from` lies before the first day that holds movements
  auto share = [&](int to_hour) { return from_hour < 0 ? 0.0 : (to_hour - from_hour) / 24.0; };
  for (auto it = begin; it != end; ++it) {
    std::string day = DayText(*it);
    if (day != from) {
      out.push_back(Piece{from, day, share(24)});
      from = day;
    }
    from_hour = 0;
    for (int h = step; h < 24; h += step) {
      char hour[16];
      std::snprintf(hour, sizeof hour, " %02d", h);
      out.push_back(Piece{from, day + hour, share(h)});
      from = day + hour;
      from_hour = h;
    }
  }
  out.push_back(Piece{from, until, share(24)});
  return out;
}

// A long period costs few statements, and the workers share it evenly. A
// period of fewer days than eight a worker is cut into hours: the answer
// goes out in order, and its first frame waited for the first piece whole
// (a month on 15 workers in whole days: the first piece handed on after
// 30 ms; in quarters of a day, 19 ms, and the export 5% sooner).
std::vector<Piece> CutPieces(const DayRange& range, size_t workers) {
  constexpr int kPiecesPerWorker = 16;
  const int threads = static_cast<int>(workers);
  const int days = static_cast<int>(range.last - range.first) + 1;
  const int want = 8 * threads;
  std::vector<Piece> out;
  auto at = [&](int day, int hour) {
    std::string t = DayText(range.first + day);
    char h[32];
    std::snprintf(h, sizeof h, " %02d:00:00", hour);
    return t + h;
  };
  if (days >= want) {
    const int per = (days + kPiecesPerWorker * threads - 1) / (kPiecesPerWorker * threads);
    for (int d = 0; d < days; d += per) {
      int n = std::min(per, days - d);
      out.push_back(Piece{at(d, 0), d + n < days ? at(d + n, 0) : DayText(range.last + 1), static_cast<double>(n)});
    }
    return out;
  }
  const int per_day = std::min(24, (want + days - 1) / days);
  const int step = (24 + per_day - 1) / per_day;
  for (int d = 0; d < days; ++d) {
    for (int h = 0; h < 24; h += step) {
      int to = std::min(24, h + step);
      out.push_back(Piece{at(d, h), to < 24 ? at(d, to) : (d + 1 < days ? at(d + 1, 0) : DayText(range.last + 1)),
                          (to - h) / 24.0});
    }
  }
  return out;
}

}  // namespace appserver
