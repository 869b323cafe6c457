// An answer made in pieces: the packet in parts, the pieces finished in
// order and joined behind one header or handed on to a sink, and the memory
// bound's count of an answer being made.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/call_deadline.h"
#include "rtl/orderedwindow.h"

namespace appserver {

struct DayRange;

/// A piece of a period: DTMOVEXTCONS in [from, until), the bounds as text
/// the database compares with the stored values. `share`: how many days it
/// covers (a fraction for a piece of a day), as AnswerMeter counts them.
struct Piece {
  std::string from, until;
  double share = 0;
};

/// SQLite's cut: [first, last] into pieces at the days that hold movements
/// (`days`, sorted, days since day zero), each running on to the next such
/// day, so together they cover the whole range (a text between two days is
/// read, and fails, too). Each day is cut into parts of hours, about sixteen
/// pieces a worker in all. Text bounds: 'YYYY-MM-DD' sorts before every
/// time of its day, 'YYYY-MM-DD HH' before the times from that hour; the
/// last piece of 9999-12-31 ends at "9999-12-32". A piece's share is of its
/// one day; the one before the first day that holds movements has none.
std::vector<Piece> CutPieces(const DayRange& range, const std::vector<int32_t>& days, size_t workers);

/// PostgreSQL's cut: the period into pieces of time in order, timestamps
/// 'YYYY-MM-DD HH:00:00': whole days (several to a piece for a long period,
/// sixteen pieces a worker at the most), or hours when the period has fewer
/// days than eight a worker. Each piece starts where the one before ended.
std::vector<Piece> CutPieces(const DayRange& range, size_t workers);

/// A data packet made in parts: its bytes are each part's `bytes` from
/// `from` on, one part after another.
struct PacketPart {
  std::string bytes;
  size_t from = 0;
};
using PacketParts = std::vector<PacketPart>;

/// The bytes of `parts` as one string.
std::string Joined(const PacketParts& parts);

/// A piece of an answer made apart: its packets of the credit columns, in
/// order, or why it failed.
struct PieceOfAnswer {
  std::vector<std::string> packets;
  size_t rows = 0;
  std::exception_ptr error;
  size_t failed_row = 0;  // 1-based within the piece, for EUnconvertible
  size_t counted = 0;     // its bytes told to the call's running total so far
};

/// An answer made in pieces that finish in order, as the memory bound counts
/// it: the memory the finished pieces hold, and what the others are expected
/// to make, at their share of the largest whole day seen (`slack` times
/// that: how much more than its bytes a piece being made holds). Each piece
/// covers `share` of the day its `from` text ('YYYY-MM-DD...') starts with;
/// the largest day is learned from a piece of one or more whole days at
/// once, from the parts of one day added up when the last has finished.
/// Pieces handed on to a sink are held only from their start until the sink
/// took them: the answer then is the pieces under way, at their expected
/// size, however long the period.
class AnswerMeter {
 public:
  /// `shares`: the shares of all the answer's pieces together.
  /// `handed_on`: the finished pieces go to a sink, not held by the call.
  AnswerMeter(std::atomic<size_t>& largest_day, double shares, double slack, bool handed_on = false)
      : largest_(largest_day), left_(shares), slack_(slack), handed_on_(handed_on) {}
  /// A piece of `share` is handed out.
  void Started(double share) { under_way_ += share; }
  void Finished(std::string_view from, double share, const std::vector<std::string>& packets);
  /// A finished piece of `share` went on to the sink: it holds nothing more.
  void Passed(double share) { under_way_ = std::max(under_way_ - share, 0.0); }
  /// 0 until a whole day has been seen.
  size_t Largest() const { return largest_.load(); }
  /// The answer as it now looks: the finished pieces and the others; handed
  /// on, the pieces under way.
  size_t Expected() const;
  /// How many pieces of `share` (the largest of the answer's) may be under
  /// way at once: one until a whole day has been seen; handed on, as many as
  /// `room` holds at their expected size (one at least), else no bound.
  size_t Width(double share, size_t room) const;

 private:
  std::atomic<size_t>& largest_;  // shared by the calls of a store
  double left_;                   // the shares of the pieces not finished
  const double slack_;
  const bool handed_on_;
  size_t made_ = 0;       // memory the finished pieces hold
  double under_way_ = 0;  // the shares of the pieces started, not yet passed on
  std::string day_;       // the day whose parts are finishing
  size_t day_bytes_ = 0;
  double day_share_ = 0;
};

/// The pieces' rows in order behind one header, left where they are: the
/// answer is sent from them. Rethrows the first failure in order (an
/// EUnconvertible naming the row by its number in the whole answer); raises
/// EAnswerTooLarge past `max_bytes`.
PacketParts JoinPieces(std::vector<PieceOfAnswer>& pieces, size_t max_bytes);

using PacketGrowth = std::function<void(size_t bytes)>;

/// Takes an answer's pieces as they finish, in order, in place of their
/// being joined: for an answer sent on while it is made.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  /// The next piece, whole (a failure of it was raised instead); its
  /// packets may be taken. Runs on Fetch's calling thread.
  virtual void Take(PieceOfAnswer& piece) = 0;
  /// Pieces taken so far: a store that would read the answer again once
  /// some went on must not.
  size_t Taken() const { return taken_; }
  /// The memory the pieces under way may hold at once, beside what the sink
  /// holds itself: a store makes no more of them at a time than fit.
  virtual size_t Room() const { return SIZE_MAX; }
  /// Called now and then while the store waits for its next piece: what the
  /// sink made of the pieces before goes on meanwhile. On Fetch's thread.
  virtual void Poll() {}

 private:
  friend class AnswerInOrder;
  size_t taken_ = 0;
};

/// An answer's pieces, finished in order, as a store hands them on: to a
/// sink one by one as they finish, or joined at the end. With a sink the
/// answer has no bound of its own (`max_bytes` is for a joined one).
class AnswerInOrder {
 public:
  AnswerInOrder(std::vector<PieceOfAnswer>& pieces, PieceSink* sink, size_t max_bytes)
      : pieces_(pieces), sink_(sink), max_bytes_(max_bytes) {}
  bool HandsOn() const { return sink_ != nullptr; }
  /// The memory the pieces under way may hold at once (PieceSink::Room).
  size_t Room() const { return sink_ ? sink_->Room() : SIZE_MAX; }
  /// How many pieces may be under way at once on `threads` workers. Handed
  /// on, more than the usual window: a piece held up (its worker preempted,
  /// its pages cold) would leave the others idle with the window full of
  /// finished pieces behind it; Room still bounds their memory.
  size_t Window(size_t threads) const;
  /// With a sink, has `steps` let it send on what it made while the next
  /// piece is awaited (PieceSink::Poll), not only with that piece; the
  /// waits are not the database's time.
  void PollWhileWaiting(rtl::InOrderSteps& steps, CallDeadline& deadline);
  /// The bound a piece's bytes are counted against as they are made.
  size_t MaxBytes() const { return sink_ ? SIZE_MAX : max_bytes_; }
  /// Piece `i` has finished, and so has every one before it: with a sink,
  /// raises its failure (as JoinPieces does) or hands it on.
  void Finished(size_t i);
  /// The answer: the pieces joined (JoinPieces); with a sink, the pieces not
  /// yet handed on are, and the parts are empty.
  PacketParts End();

 private:
  std::vector<PieceOfAnswer>& pieces_;
  PieceSink* sink_;
  size_t max_bytes_;
  size_t handed_ = 0;  // pieces given to the sink
  size_t rows_ = 0;    // their rows
};

}  // namespace appserver
