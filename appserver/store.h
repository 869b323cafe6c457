// Where the credit movements come from: SQLite or PostgreSQL behind one
// interface. A PostgreSQL store is one connection, used by one thread, and
// reads a period of several days on helper connections that every store of
// that database in the process shares; the SQLite store is shared by every
// thread (Shared()) and opens a connection for each of its scanners.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/dberror.h"
#include "data/variant.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"

namespace appserver {

/// Whole calendar days, first <= last (date-time values with no time).
struct DayRange {
  rtl::TDateTime first;
  rtl::TDateTime last;
};

/// What bounds one call on the database.
struct StoreLimits {
  /// The longest a call may run on the database, waiting for locks included.
  std::chrono::milliseconds call_timeout{120000};
  /// The longest a call waits for a lock that another session holds.
  std::chrono::milliseconds lock_timeout{30000};
  /// The largest data packet a call may make.
  size_t max_packet_bytes = size_t{1} << 30;
};

/// A failure as a client may word it in its own language: a code and its
/// values (services/protocol.md lists them). An empty code: none.
struct FailureCode {
  std::string code;
  std::vector<db::Variant> args;
};

/// A failure's text in the server's language, and its code.
struct CodedText {
  std::string text;
  FailureCode code;
};

/// A value in the database that the packet cannot carry: a text CP1252
/// cannot hold, a date-time or number that is none. The message names the
/// row by its keys and the column, never by the value itself.
class EUnconvertible : public rtl::Exception {
 public:
  using Exception::Exception;
  explicit EUnconvertible(const CodedText& why) : Exception(why.text), code_(why.code) {}
  const FailureCode& Code() const { return code_; }

 private:
  FailureCode code_;
};

/// A failure of the database. Message(): the whole detail, for the server's
/// log (the file or the address of the database); Shown(): what a client is
/// told, the database's kind and its error ("sqlite: database is locked").
class EDatabaseFailure : public db::EDatabaseError {
 public:
  /// `kind` "sqlite" or "postgresql"; `where` the database as the log names it.
  EDatabaseFailure(const std::string& kind, const std::string& where, const std::string& why)
      : EDatabaseError(where + ": " + why), shown_(kind + ": " + why) {}
  /// A failure of a limit: its code gets the database's kind as first value.
  EDatabaseFailure(const std::string& kind, const std::string& where, const CodedText& why)
      : EDatabaseFailure(kind, where, why.text) {
    code_ = why.code;
    code_.args.insert(code_.args.begin(), db::Variant(kind));
  }
  const std::string& Shown() const { return shown_; }
  const FailureCode& Code() const { return code_; }

 private:
  std::string shown_;
  FailureCode code_;
};

/// The packet of a call would pass StoreLimits::max_packet_bytes; it was
/// not made whole.
class EAnswerTooLarge : public rtl::Exception {
 public:
  using Exception::Exception;
};

/// The movements whose DTMOVEXTCONS the server cannot place in a day: null,
/// not a date-time in the stored form, or outside the years 1 to 9999.
struct Unplaced {
  size_t count = 0;
  /// The first of them, each by its keys and what its date is, never its value.
  std::vector<std::string> rows;
};

/// The failure of a call while `count` movements cannot be placed in a day.
CodedText UnplacedFailure(size_t count);
/// Why a call ended when it passed a limit: "the database took longer than
/// 120 s", "a table is locked by another session (waited 30 s)", in the
/// server's language.
enum class Locked { kTable, kDatabase };
CodedText TookLonger(const StoreLimits& limits);
CodedText LockedByAnotherSession(const StoreLimits& limits, Locked what);
/// The failure of a call whose answer would pass `max_answer_bytes`.
CodedText AnswerTooLarge(size_t max_answer_bytes);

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
class AnswerMeter {
 public:
  /// `shares`: the shares of all the answer's pieces together.
  /// `handed_on`: the finished pieces go to a sink, not held by the call.
  AnswerMeter(std::atomic<size_t>& largest_day, double shares, double slack, bool handed_on = false)
      : largest_(largest_day), left_(shares), slack_(slack), handed_on_(handed_on) {}
  void Finished(std::string_view from, double share, const std::vector<std::string>& packets);
  /// 0 until a whole day has been seen.
  size_t Largest() const { return largest_.load(); }
  /// The answer as it now looks: the finished pieces and the others.
  size_t Expected() const;

 private:
  std::atomic<size_t>& largest_;  // shared by the calls of a store
  double left_;                   // the shares of the pieces not finished
  const double slack_;
  const bool handed_on_;
  size_t made_ = 0;  // memory the finished pieces hold
  std::string day_;  // the day whose parts are finishing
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

class CredConsStore {
 public:
  virtual ~CredConsStore() = default;
  /// The data packet (in parts) of the movements whose DTMOVEXTCONS falls on a day of
  /// `days`, joined with their client, consumer and balance family (a
  /// movement whose client, consumer or family is missing keeps its row, the
  /// names null), ordered by DTMOVEXTCONS. Raises EDatabaseFailure for a
  /// failure of the database or a limit of the call passed, EUnconvertible
  /// for a value the packet cannot carry and while any movement cannot be
  /// placed in a day (so no period is answered with movements missing),
  /// EAnswerTooLarge for a packet over the limit.
  ///
  /// `grown`, when set, is told on the calling thread how many bytes the
  /// packet holds so far as it is made, and may wait there (the server's
  /// bound on answers in memory): work already handed to other threads goes
  /// on meanwhile, and no more is handed out until it returns.
  ///
  /// `sink`, when set, takes the pieces as they finish, in order (Fetch
  /// returns no parts then), and the packet has no bound: the memory the
  /// call holds is what is being made and what the sink keeps.
  virtual PacketParts Fetch(const DayRange& days, const PacketGrowth& grown = {}, PieceSink* sink = nullptr) = 0;
  /// The movements that no period would answer, the first `list` of them
  /// described. Raises EDatabaseFailure.
  virtual Unplaced FindUnplaced(size_t list) = 0;
  /// True when one store may serve several threads at once; else each
  /// thread opens its own.
  virtual bool Shared() const { return false; }
};

/// `uri` is sqlite:PATH (the file must exist) or a PostgreSQL URI
/// (postgresql://... or postgres://...). Raises EDatabaseFailure naming
/// the database when it cannot be opened.
std::unique_ptr<CredConsStore> OpenStore(const std::string& uri, const StoreLimits& limits);

/// A shared store: it reads a period in pieces on a pool of `scanners`
/// threads and on the caller's, a connection for each, and joins the pieces
/// in order.
std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int scanners, const StoreLimits& limits);
/// One connection of its own, and the database's helpers (made with the first
/// store of that database, ended with the last).
std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri, const StoreLimits& limits);

}  // namespace appserver
