// Where the credit movements come from: SQLite or PostgreSQL behind one
// interface. Both are shared by every thread (Shared()) and read a period in
// pieces on a pool of workers of their own, a connection each.
#pragma once

#include <cstdint>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "appserver/pieces.h"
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
  /// PostgreSQL: the pieces of a day share one statement once a day has been
  /// seen to make this much (a table not stored in date order has its pages
  /// read once a day rather than once a piece; days of a few megabytes read
  /// faster piece by piece).
  size_t day_statement_bytes = size_t{16} << 20;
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

/// A shared store: it reads a period in pieces on a pool of `workers`
/// threads and on the caller's, a connection for each, and joins the pieces
/// in order.
std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int workers, const StoreLimits& limits);
/// A shared store: a connection for each call under way (kept for the next
/// but when the database failed the call), and a pool of workers that read
/// a period's pieces in the call's snapshot.
std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri, const StoreLimits& limits);

}  // namespace appserver
