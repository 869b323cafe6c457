// The PostgreSQL store: the movements of the period come from an index
// range scan through a cursor in batches, in binary (no text to format on the
// server nor to parse here), so memory stays bounded whatever the period
// holds; the next batch is being made while this one is read. The three
// small tables are read once per call and joined here, each name converted
// to CP1252 once rather than once per row.
//
// A period of several days is cut into pieces of time read at once by a
// pool's workers, a connection each, that share the call's snapshot: the
// per-row work here costs more than the database's, and one thread would do
// it all. The store serves every thread of the server, as SQLite's does: a
// session (a connection) for each call under way, and one pool for all, so
// the connections are the server's own threads' plus a few.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "appserver/call_deadline.h"
#include "appserver/messages.h"
#include "appserver/names.h"
#include "appserver/pg_rows.h"
#include "data/bigendian.h"
#include "services/credit_packet.h"
#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "appserver/uri.h"
#include "rtl/orderedwindow.h"
#include "rtl/parallel.h"
#include "rtl/workerpool.h"

namespace appserver {

namespace {

// Rows per FETCH: two batches are in memory at once (one read, the next on
// its way). A small batch, freed, leaves little at the top of its thread's
// heap: a large one (10000 rows, 2 MB) went back to the system a page at a
// time, and each return stops every processor the server runs on to flush
// its mappings, while a period is read on several threads at once.
constexpr int kBatchRows = 1000;
// A packet of a piece is finished once it holds this much; its room is
// made at once, with some to spare for the row that passes it.
constexpr size_t kPacketBytes = size_t{8} << 20;
constexpr size_t kPacketRoom = kPacketBytes + (size_t{64} << 10);
// The pool's workers (and connections) of a store, shared by its calls:
// rtl::ParallelWidth's for the store's helpers, at most one a processor (the
// server's connections are its own threads' and these: 32 on 16 processors;
// a month reads in 0.39 s with 16, 0.60 s with 8).

using Clock = std::chrono::steady_clock;

// Ends a piece whose call failed elsewhere; never seen by a client.
class EStopped : public rtl::Exception {
 public:
  EStopped() : Exception("stopped") {}
};

// The pool's workers of a store, and the connections its pieces' statements
// run on: an idle one when there is one, else one opened for the statement.
// Shared by the store's sessions: each piece carries its call's limits.
class Workers {
 public:
  Workers(std::string uri, size_t threads)
      : uri_(std::move(uri)), threads_(threads), pool_(static_cast<int>(threads)) {}
  ~Workers() {
    pool_.Shutdown();
    for (PGconn* c : idle_) PQfinish(c);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  size_t Threads() const { return threads_; }
  const std::string& Uri() const { return uri_; }
  rtl::WorkerPool& Pool() { return pool_; }

  // An idle connection; else null, with `open` set when the caller may
  // open one: while the store has fewer than a worker's each, or for a
  // call's `first` statement under way (so every call goes on).
  PGconn* Take(bool first, bool& open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open = false;
    if (!idle_.empty()) {
      PGconn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    if (opened_ < threads_ || first) {
      ++opened_;
      open = true;
    }
    return nullptr;
  }
  // A connection taken is done with (its last COMMIT may be on its way):
  // kept for the next statement, but no more than a worker's each. Null:
  // the one the caller was to open, or could not keep.
  void GiveBack(PGconn* c) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (c && PQstatus(c) == CONNECTION_OK && idle_.size() < threads_ && opened_ <= threads_) {
        idle_.push_back(c);
        return;
      }
      --opened_;
    }
    PQfinish(c);
  }

  // The most packet bytes one day has made, for counting pieces against
  // the memory bound before they are made.
  std::atomic<size_t> largest_day{0};

 private:
  std::string uri_;
  size_t threads_;
  std::mutex mutex_;
  std::vector<PGconn*> idle_;
  size_t opened_ = 0;     // connections open, idle or taken
  rtl::WorkerPool pool_;  // after the connections: ends before them
};

// One connection of a store, used by one call at a time: its transaction
// holds the call's snapshot, which the pool's workers import.
class Session {
 public:
  Session(const std::string& uri, const StoreLimits& limits, std::shared_ptr<Workers> workers)
      : shown_(RedactUri(uri)), limits_(limits), workers_(std::move(workers)) {
    KeepSecretsOutOfTexts(uri);
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string why = Message(conn_);
      PQfinish(conn_);
      throw EDatabaseFailure("postgresql", "cannot open database " + shown_, why);
    }
    try {
      Configure();
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }

  ~Session() { PQfinish(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) {
    try {
      return FetchOnce(days, grown, sink);
    } catch (const db::EDatabaseError&) {
      // A connection the database ended (a restart, an administrator) fails
      // at its first use after. The call only reads: one more try on a new
      // connection is safe. When that cannot be made, its reason is the news.
      if (PQstatus(conn_) != CONNECTION_BAD || (sink && sink->Taken() > 0)) throw;
      PQreset(conn_);
      if (PQstatus(conn_) != CONNECTION_OK)
        throw EDatabaseFailure("postgresql", "cannot open database " + shown_, Message(conn_));
      Configure();
      return FetchOnce(days, grown, sink);
    }
  }

  Unplaced FindUnplaced(size_t list) {
    Unplaced found;
    const std::string sql = "SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, ctid::text, " +
                            std::string(kUnplacedWords) + " FROM MOVEXTCONS WHERE " + std::string(kUnplaced) +
                            " ORDER BY ctid";
    PgResult r(PQexec(conn_, sql.c_str()));
    Check(conn_, r, PGRES_TUPLES_OK);
    found.count = static_cast<size_t>(PQntuples(r.get()));
    for (int i = 0; i < PQntuples(r.get()) && found.rows.size() < list; ++i) {
      MovementKeys keys;
      std::optional<int64_t>* slots[3] = {&keys.client, &keys.consumer, &keys.family};
      for (int k = 0; k < 3; ++k)
        if (!PQgetisnull(r.get(), i, k)) *slots[k] = std::stoll(PQgetvalue(r.get(), i, k));
      found.rows.push_back(std::string("ctid ") + PQgetvalue(r.get(), i, 3) + " " +
                           DescribeMovement(keys, {}, "DTMOVEXTCONS") + ": DTMOVEXTCONS " + PQgetvalue(r.get(), i, 4));
    }
    return found;
  }

 private:
  static constexpr const char* kUnplaced = kUnplacedMovement;

  // What the columns' types let the scan do, asked once a call (a type
  // cannot change while the call reads: its first count holds the table's
  // share lock to its end).
  struct Shape {
    // VRMOVEXTCONS is a numeric: its digits come as they are and are read
    // here, else it is cast to float8 (as the column of another type
    // always was).
    bool numeric = false;
    // The rows of one DTMOVEXTCONS are put in order here, the database
    // giving them in the date's order alone: its sort of the ties was two
    // fifths of its work on a month. Only where this order is the
    // database's own: integer keys, a timestamp or date (each value one
    // instant), the type's text compared byte by byte (the C collation)
    // and an amount of a number type.
    bool ties_here = false;
  };

  // The main connection's settings: the limits of a call stand for every
  // statement it makes; each later statement gets what is left (StatementTime).
  void Configure() {
    ConfigurePgSession(conn_);
    Exec(conn_, ("SET lock_timeout TO " + std::to_string(limits_.lock_timeout.count())).c_str());
    Exec(conn_, ("SET statement_timeout TO " + std::to_string(limits_.call_timeout.count())).c_str());
  }

  // The setting that gives the next statement of the call what is left of
  // the call's time, to go before it in the same message.
  std::string StatementTime(const CallDeadline& deadline) {
    auto left = deadline.Left().count();
    if (left <= 0) throw EDatabaseFailure("postgresql", shown_, TookLonger(limits_));
    return "SET LOCAL statement_timeout TO " + std::to_string(left) + "; ";
  }

  // The days of `days` from the first to the last that hold movements (two
  // index probes in the call's snapshot): the pieces cut those, not a
  // period that may span millennia. Empty (last < first) when none does.
  DayRange StoredSpan(const DayRange& days) {
    std::string from = DayText(days.first), until = DayText(days.last + 1);
    const char* params[2] = {from.c_str(), until.c_str()};
    PgResult r(PQexecParams(conn_,
                            "SELECT min(DTMOVEXTCONS)::date::text, max(DTMOVEXTCONS)::date::text FROM MOVEXTCONS "
                            "WHERE DTMOVEXTCONS >= $1 AND DTMOVEXTCONS < $2",
                            2, nullptr, params, nullptr, nullptr, 0));
    Check(conn_, r, PGRES_TUPLES_OK);
    if (PQgetisnull(r.get(), 0, 0) || PQgetisnull(r.get(), 0, 1)) return DayRange{days.first, days.first - 1};
    auto day = [](const char* text) {  // YYYY-MM-DD, years 1 to 9999 (the unplaced ones were refused)
      auto number = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
      };
      return rtl::EncodeDate(number(0, 4), number(5, 2), number(8, 2));
    };
    return DayRange{std::max(days.first, day(PQgetvalue(r.get(), 0, 0))),
                    std::min(days.last, day(PQgetvalue(r.get(), 0, 1)))};
  }

  // One snapshot for the unplaced rows, the names and the movements. A
  // period of one day is read on this connection; a longer one in pieces on
  // the workers, which take this transaction's snapshot.
  PacketParts FetchOnce(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) {
    CallBounds bounds;
    bounds.deadline.Start(limits_.call_timeout);
    Names names;
    std::vector<Piece> pieces;
    std::vector<PieceOfAnswer> results;
    AnswerInOrder order(results, sink, limits_.max_packet_bytes);
    bounds.max_bytes = order.MaxBytes();
    Exec(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
      {
        PgResult u(PQexec(conn_, (std::string("SELECT count(*) FROM MOVEXTCONS WHERE ") + kUnplaced).c_str()));
        Check(conn_, u, PGRES_TUPLES_OK);
        if (size_t n = std::stoull(PQgetvalue(u.get(), 0, 0))) throw EUnconvertible(UnplacedFailure(n));
      }
      const Shape shape = ShapeOf(conn_);
      LoadNames(names);
      const DayRange stored = StoredSpan(days);
      if (stored.last <= stored.first) {
        pieces.push_back(Piece{DayText(days.first), DayText(days.last + 1), 1.0});
        results.resize(1);
        try {
          // The room of the first packet asked for before the read begins:
          // the wait for it is not the statement's time (the server counts
          // a statement's time from its start, waits of the client too).
          if (grown) bounds.deadline.Paused([&] { grown(kPacketRoom); });
          // The packets made and the room of the one being made.
          Scan(conn_, StatementTime(bounds.deadline), pieces[0], shape, names, bounds, results[0], [&](size_t made) {
            if (grown) bounds.deadline.Paused([&] { grown(made + kPacketRoom); });
          });
        } catch (const EUnconvertible&) {
          results[0].error = std::current_exception();
        }
      } else {
        pieces = CutPieces(stored, workers_->Threads());
        results.resize(pieces.size());
        RunPieces(pieces, shape, names, bounds, results, grown, order);
      }
      Exec(conn_, "COMMIT");
    } catch (...) {
      Drain(conn_);  // a batch still on its way
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return order.End();
  }

  // The statement of a run of pieces (the pieces of one day, or one piece
  // of whole days): one COPY on one connection whose rows the pieces read
  // one after another, each up to its end. The database reads a table's
  // pages for each statement, and the rows of a day may lie on most of them:
  // a statement a day rather than a piece reads them a quarter as often.
  // Statements are sent ahead of their pieces, as many as the workers: the
  // database makes their rows ready (its plan sorts them first) while the
  // pieces before are read, and holds them until asked.
  class CopyRows;
  struct Statement {
    size_t first = 0, end = 0;  // its pieces
    PGconn* c = nullptr;
    std::unique_ptr<CopyRows> rows;
    bool sent = false, copying = false, done = false;
    bool broken = false;        // a piece of it failed: the rest are not read
    std::exception_ptr failed;  // the statement could not be sent
    size_t next = 0;            // the piece whose turn it is
  };
  struct Statements {
    std::mutex mutex;
    std::condition_variable turn;
    std::vector<Statement> all;
    std::vector<size_t> of;  // each piece's statement
    size_t to_send = 0, under_way = 0;
    bool by_day = false;  // a statement holds the pieces of a day
  };

  // The pieces on the workers in order, two per worker under way at most (a
  // worker done with one need not wait for an older one to end). Before
  // each is handed out, the answer is told as it now looks: the memory the
  // pieces made hold, and what the pieces not finished are expected to make
  // (from the largest whole day seen). So a call asks for its whole answer
  // before its first piece and waits for room there, not half made. Before
  // any day has been seen, one piece goes alone to show one.
  void RunPieces(const std::vector<Piece>& pieces, const Shape& shape, const Names& names, CallBounds& bounds,
                 std::vector<PieceOfAnswer>& results, const PacketGrowth& grown, AnswerInOrder& order) {
    PgResult e(PQexec(conn_, "SELECT pg_export_snapshot()"));
    Check(conn_, e, PGRES_TUPLES_OK);
    const std::string snapshot = PQgetvalue(e.get(), 0, 0);
    double days = 0, widest = 0;
    for (const Piece& piece : pieces) {
      days += piece.share;
      widest = std::max(widest, piece.share);
    }
    Statements st;
    st.of.resize(pieces.size());
    // Days of a few megabytes cost the database little whichever way: their
    // pieces go each in a statement of its own, read side by side.
    // (StoreLimits::day_statement_bytes: a 1M month makes 3 MB a day, a 24M month 72 MB.)
    const bool by_day = st.by_day = workers_->largest_day.load() >= limits_.day_statement_bytes;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool joins = by_day && i > 0 && pieces[i].share < 1 && pieces[i - 1].share < 1 &&
                         pieces[i].from.compare(0, 10, pieces[i - 1].from, 0, 10) == 0;
      if (!joins) {
        st.all.emplace_back();
        st.all.back().first = st.all.back().next = i;
      }
      st.all.back().end = i + 1;
      st.of[i] = st.all.size() - 1;
    }
    AnswerMeter meter(workers_->largest_day, days, 1.0, order.HandsOn());
    std::vector<size_t> expect(pieces.size());  // each piece's share of the largest day, as it went out
    // A failure here stops the pieces under way too.
    auto stopping = [&](auto&& step) {
      try {
        step();
      } catch (...) {
        bounds.stopped = true;
        throw;
      }
    };
    rtl::InOrderSteps steps;
    steps.before = [&](size_t i) {
      if (bounds.stopped) return false;
      expect[i] = static_cast<size_t>(static_cast<double>(meter.Largest()) * pieces[i].share);
      meter.Started(pieces[i].share);
      // The wait for room is not the database's time.
      if (grown) stopping([&] { bounds.deadline.Paused([&] { grown(meter.Expected() + kPacketRoom); }); });
      std::lock_guard<std::mutex> lock(st.mutex);
      SendMore(st, pieces, snapshot, shape, bounds);
      return true;
    };
    steps.make = [&](size_t i, size_t) {
      ReadPiece(st, i, pieces, snapshot, shape, expect[i], names, bounds, results[i]);
    };
    steps.take = [&](size_t i) {
      if (results[i].error) {
        bounds.stopped = true;
        return;
      }
      meter.Finished(pieces[i].from, pieces[i].share, results[i].packets);
      // A sink that waits for the client to read is not the database's time.
      stopping([&] { bounds.deadline.Paused([&] { order.Finished(i); }); });
      meter.Passed(pieces[i].share);
    };
    // Handed on, no more pieces under way than the sink leaves room for
    // (beside the room of the packet being made that each report adds).
    const size_t room = order.Room() > kPacketRoom ? order.Room() - kPacketRoom : 0;
    steps.width = [&] { return meter.Width(widest, room); };
    order.PollWhileWaiting(steps, bounds.deadline);
    struct Ending {  // the statements sent and not read to their end
      Session& s;
      Statements& st;
      ~Ending() {
        for (Statement& t : st.all)
          if (t.sent && !t.done) s.workers_->GiveBack(t.c ? s.Abandon(t.c) : nullptr);
      }
    } ending{*this, st};
    rtl::RunInOrder(workers_->Pool(), pieces.size(), rtl::InOrderWindow(workers_->Threads()), steps);
  }

  // The statement text of the rows in [from, until), after `before`.
  std::string CopySql(PGconn* c, const std::string& before, const std::string& from, const std::string& until,
                      const Shape& shape) {
    auto literal = [&](const std::string& v) {
      char* q = PQescapeLiteral(c, v.data(), v.size());
      if (!q) throw EDatabaseFailure("postgresql", shown_, Message(c));
      std::string l = q;
      PQfreemem(q);
      return l;
    };
    return before + "COPY (SELECT " + (shape.numeric ? kMovementColumnsNumeric : kMovementColumns) +
           " FROM MOVEXTCONS WHERE DTMOVEXTCONS >= " + literal(from) + "::timestamp AND DTMOVEXTCONS < " +
           literal(until) + "::timestamp ORDER BY DTMOVEXTCONS" +
           (shape.ties_here ? "" : ", CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS") +
           ") TO STDOUT (FORMAT binary)";
  }

  // The statements next in order sent, on idle connections (one opened
  // when none is, for the first under way), as many under way as the
  // workers. The transaction's start and the COPY go as one message; the
  // database's own statement time is lifted, the call's deadline counting
  // only its own time (not its waits for room) as the pieces read.
  // Under st.mutex.
  void SendMore(Statements& st, const std::vector<Piece>& pieces, const std::string& snapshot, const Shape& shape,
                CallBounds& bounds) {
    // Pieces of small days each send their statement when a worker starts
    // them (ReadPiece): sent ahead, they would hold connections that the
    // pieces of other calls, on the same workers, wait for.
    if (!st.by_day) return;
    while (st.to_send < st.all.size() && st.under_way < workers_->Threads() && !bounds.stopped) {
      if (!Send(st, st.all[st.to_send], false, pieces, snapshot, shape)) break;
      ++st.to_send;
    }
  }

  // Sends `t` on an idle connection, else on one opened for it: always when
  // `always`, else while the store has fewer than a worker's each or for the
  // call's first under way. False, nothing sent, when none may be had now.
  // Under st.mutex.
  bool Send(Statements& st, Statement& t, bool always, const std::vector<Piece>& pieces, const std::string& snapshot,
            const Shape& shape) {
    bool open = false;
    PGconn* c = workers_->Take(always || st.under_way == 0, open);
    if (!c && !open) return false;
    try {
      if (!c) c = Open();
      t.c = c;
      Drain(c);  // the last statement's COMMIT
      SendCopy(t, pieces[t.first].from, pieces[t.end - 1].until, snapshot, shape, st.by_day);
    } catch (...) {
      t.failed = std::current_exception();
    }
    t.sent = true;
    ++st.under_way;
    st.turn.notify_all();
    return true;
  }

  PGconn* Open() {
    PGconn* c = PQconnectdb(workers_->Uri().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::string why = Message(c);
      PQfinish(c);
      throw EDatabaseFailure("postgresql", "cannot open database " + shown_, why);
    }
    ConfigurePgSession(c);
    return c;
  }

  // A day's statement: its pages found by a bitmap of the index, which
  // past work_mem keeps whole pages rather than rows, and every row of such
  // a page is compared again (four fifths of a day's rows came so at the
  // default 4 MB); no workers of the database's own beside the call's,
  // which are as many as the processors already. work_mem is never made
  // smaller than it is.
  static constexpr const char* kStatementSettings =
      "SET LOCAL max_parallel_workers_per_gather TO 0; SELECT set_config('work_mem', "
      "GREATEST(pg_size_bytes(current_setting('work_mem')) / 1024, 16384)::text, true); ";

  void SendCopy(Statement& t, const std::string& from, const std::string& until, const std::string& snapshot,
                const Shape& shape, bool by_day) {
    const std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT '" + snapshot +
                              "'; SET LOCAL lock_timeout TO " + std::to_string(limits_.lock_timeout.count()) +
                              "; SET LOCAL statement_timeout TO 0; " + (by_day ? kStatementSettings : "");
    const std::string sql = CopySql(t.c, begin, from, until, shape);
    if (!PQsendQuery(t.c, sql.c_str())) throw EDatabaseFailure("postgresql", shown_, Message(t.c));
    t.copying = false;
    t.rows = std::make_unique<CopyRows>(t.c, shape.numeric);
  }

  // A connection whose statement is given up: its work stopped, its
  // transaction ended; null when it cannot be used again.
  PGconn* Abandon(PGconn* c) {
    if (PQtransactionStatus(c) == PQTRANS_ACTIVE) {
      if (PGcancel* k = PQgetCancel(c)) {
        char why[256];
        PQcancel(k, why, sizeof why);
        PQfreeCancel(k);
      }
    }
    Drain(c);
    PQclear(PQexec(c, "ROLLBACK"));
    if (PQstatus(c) == CONNECTION_OK) return c;
    PQfinish(c);
    return nullptr;
  }

  // Waits until the connection has input, the call's deadline holding.
  void AwaitInput(PGconn* c, CallBounds& bounds) {
    for (;;) {
      if (bounds.stopped) throw EStopped();
      if (bounds.deadline.Passed()) throw EDatabaseFailure("postgresql", shown_, TookLonger(limits_));
      pollfd p{PQsocket(c), POLLIN, 0};
      const auto left = std::clamp<long long>(bounds.deadline.Left().count(), 1, 50);
      if (::poll(&p, 1, static_cast<int>(left)) > 0) {
        if (!PQconsumeInput(c)) throw EDatabaseFailure("postgresql", shown_, Message(c));
        return;
      }
    }
  }

  // Piece `i` from its statement, when its turn comes. A connection the
  // database ended is opened again, once, and the statement sent again
  // from the piece on.
  void ReadPiece(Statements& st, size_t i, const std::vector<Piece>& pieces, const std::string& snapshot,
                 const Shape& shape, size_t expect, const Names& names, CallBounds& bounds, PieceOfAnswer& result) {
    Statement& t = st.all[st.of[i]];
    const Piece& piece = pieces[i];
    bool ended = false, turn = false;
    try {
      {
        std::unique_lock<std::mutex> lock(st.mutex);
        if (!st.by_day && !t.sent && !bounds.stopped) Send(st, t, true, pieces, snapshot, shape);
        while (!(t.sent && t.next == i) && !bounds.stopped) st.turn.wait_for(lock, std::chrono::milliseconds(50));
        // Stopped before its turn: the piece before it in its statement
        // may be reading still, and ends the statement.
        if (!(t.sent && t.next == i)) throw EStopped();
        turn = true;
        if (t.broken) throw EStopped();
      }
      for (int attempt = 0;; ++attempt) {
        try {
          if (std::exception_ptr failed = std::exchange(t.failed, nullptr)) std::rethrow_exception(failed);
          ended = ReadFromStatement(t, piece, shape, expect, names, bounds, result);
          break;
        } catch (const db::EDatabaseError&) {
          // The database's last words read, so an end of the connection shows.
          if (t.c) Drain(t.c);
          if (attempt > 0 || (t.c && PQstatus(t.c) != CONNECTION_BAD)) throw;
          PQfinish(t.c);
          t.c = nullptr;
          bounds.bytes -= result.counted;  // the piece is read again, whole
          result = PieceOfAnswer{};
          t.c = Open();
          SendCopy(t, piece.from, pieces[t.end - 1].until, snapshot, shape, st.by_day);
        }
      }
    } catch (const EUnconvertible&) {
      result.error = std::current_exception();
    } catch (...) {
      result.error = std::current_exception();
    }
    if (turn && ended && !result.error && t.c) Drain(t.c);  // its COMMIT, before the next statement is sent there
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!turn) return;
    // The pieces after it in its statement are not read; the call stops
    // when its turn comes (a piece before it may fail first).
    if (result.error) t.broken = true;
    t.next = i + 1;
    if ((t.next == t.end || t.broken) && !t.done && t.sent) {
      t.done = true;
      t.rows.reset();
      PGconn* c = t.c;
      t.c = nullptr;
      if (c && (result.error || !ended)) c = Abandon(c);
      workers_->GiveBack(c);
      --st.under_way;
      SendMore(st, pieces, snapshot, shape, bounds);
    }
    st.turn.notify_all();
  }

  // The piece's rows from its statement's; true once the statement has
  // ended (its COMMIT sent, not waited for).
  bool ReadFromStatement(Statement& t, const Piece& piece, const Shape& shape, size_t expect, const Names& names,
                         CallBounds& bounds, PieceOfAnswer& result) {
    PGconn* c = t.c;
    while (!t.copying) {
      while (PQisBusy(c)) AwaitInput(c, bounds);
      PgResult r(PQgetResult(c));
      if (!r.get()) throw EDatabaseFailure("postgresql", shown_, Message(c));
      if (PQresultStatus(r.get()) == PGRES_COPY_OUT) {
        t.copying = true;
      } else if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        Check(c, r, PGRES_COPY_OUT);
      }
    }
    const int64_t until = TimestampOf(piece.until);
    t.rows->wait = [&] { AwaitInput(c, bounds); };
    const bool ended = ReadRows(*t.rows, &until, shape, names, bounds, result, nullptr, expect);
    t.rows->wait = nullptr;
    if (!ended) return false;
    {
      PgResult r(PQgetResult(c));
      Check(c, r, PGRES_COMMAND_OK);
    }
    Drain(c);
    if (!PQsendQuery(c, "COMMIT")) throw EDatabaseFailure("postgresql", shown_, Message(c));
    return true;
  }

  // A bound of a piece, 'YYYY-MM-DD[ HH:00:00]', as the binary timestamp
  // it stands for (microseconds from 2000-01-01).
  static int64_t TimestampOf(const std::string& text) {
    auto number = [&](size_t at, size_t n) {
      int64_t v = 0;
      for (size_t k = at; k < at + n && k < text.size(); ++k) v = v * 10 + (text[k] - '0');
      return v;
    };
    const size_t dash = text.find('-');
    int64_t y = number(0, dash), m = number(dash + 1, 2), d = number(dash + 4, 2);
    const int64_t h = text.size() > dash + 7 ? number(dash + 7, 2) : 0;
    // Days from the civil date (proleptic Gregorian).
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468 - 10957;  // from 1970, then from 2000
    return (days * 24 + h) * 3600 * int64_t{1000000};
  }

  // The movements' columns as this transaction's catalog has them.
  Shape ShapeOf(PGconn* c) {
    // One row of nulls of the columns' types, whatever the table holds.
    PgResult r(
        PQexecParams(c,
                     "SELECT m.*, pg_collation_for(m.IDTPMOVEXT), d.datcollate::text, "
                     "to_jsonb(d) ->> 'datlocprovider' FROM (SELECT 1) one LEFT JOIN (SELECT CDCLIENTE, "
                     "CDCONSUMIDOR, CDFAMILISALD, DTMOVEXTCONS, IDTPMOVEXT, VRMOVEXTCONS FROM MOVEXTCONS LIMIT 0) "
                     "m ON true LEFT JOIN pg_database d ON d.datname = current_database()",
                     0, nullptr, nullptr, nullptr, nullptr, 0));
    Check(c, r, PGRES_TUPLES_OK);
    constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
                  kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kNumeric = 1700;
    auto type = [&](int col) { return PQftype(r.get(), col); };
    auto integer = [](Oid t) { return t == kInt2 || t == kInt4 || t == kInt8; };
    auto value = [&](int col) {
      return PQgetisnull(r.get(), 0, col) ? std::string() : std::string(PQgetvalue(r.get(), 0, col));
    };
    Shape shape;
    shape.numeric = type(kAmount) == kNumeric;
    const std::string collation = value(6), database = value(7), provider = value(8);
    const bool bytewise = collation == "\"C\"" || collation == "\"POSIX\"" ||
                          (collation == "\"default\"" && (database == "C" || database == "POSIX") &&
                           (provider.empty() || provider == "c"));
    const Oid t = type(kType), a = type(kAmount), w = type(kWhen);
    shape.ties_here = integer(type(kClient)) && integer(type(kConsumer)) && integer(type(kFamily)) &&
                      (w == kTimestamp || w == kDate) && (t == kText || t == kVarchar || t == kBpchar) && bytewise &&
                      (integer(a) || a == kNumeric || a == kFloat4 || a == kFloat8);
    return shape;
  }

  // The rows of one piece read on `c` (a period of one day, on the call's
  // own connection); `before`: the statements that go ahead of the COPY in
  // its message. `batch`, when set, is told the bytes of the packets
  // finished after each batch of rows.
  void Scan(PGconn* c, const std::string& before, const Piece& piece, const Shape& shape, const Names& names,
            CallBounds& bounds, PieceOfAnswer& result, const std::function<void(size_t)>& batch) {
    {
      PgResult d(PQexec(c, CopySql(c, before, piece.from, piece.until, shape).c_str()));
      Check(c, d, PGRES_COPY_OUT);
    }
    CopyRows rows(c, shape.numeric);
    ReadRows(rows, nullptr, shape, names, bounds, result, batch, 0);
    {
      PgResult r(PQgetResult(c));
      Check(c, r, PGRES_COMMAND_OK);
    }
    Drain(c);
  }

  // A piece's rows in packets of 8 MB: one string grown to the whole
  // packet would copy it as it doubles, and hold the old and the new at
  // once. `expect`: the bytes the piece is thought to make, 0 unknown. Read
  // from a COPY in binary: a row a message, no cursor to fetch from,
  // nothing formatted on the server. The rows before `until` (all, when
  // null); true when the copy has ended, else the rows from `until` on are
  // left in `rows` for the next piece.
  bool ReadRows(CopyRows& rows, const int64_t* until, const Shape& shape, const Names& names, CallBounds& bounds,
                PieceOfAnswer& result, const std::function<void(size_t)>& batch, size_t expect) {
    const size_t room = expect ? std::min(kPacketRoom, expect + expect / 8 + (size_t{64} << 10)) : kPacketRoom;
    auto out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
    out->Reserve(room);
    const size_t head = out->ByteSize();
    size_t made = 0;  // rows' bytes of the packets finished
    std::string text, error;
    size_t row = 0;
    std::vector<int> order;  // the batch's rows in the answer's order
    bool ended = false;
    for (;;) {
      bool more = rows.Next(kBatchRows);
      if (bounds.stopped) throw EStopped();
      const std::vector<PgMovement>& batch_rows = rows.Rows();
      int n = static_cast<int>(batch_rows.size());
      if (until) {
        // The rows come in the date's order: the piece ends at the first
        // one past it.
        const auto past = std::partition_point(batch_rows.begin(), batch_rows.end(), [&](const PgMovement& m) {
          return static_cast<int64_t>(db::LoadBigEndian64(m.value[kWhen])) < *until;
        });
        if (past != batch_rows.end()) {
          n = static_cast<int>(past - batch_rows.begin());
          more = false;
        } else {
          ended = !more;
        }
      } else {
        ended = !more;
      }
      // The rows of the last date of the batch wait for the rest of theirs.
      if (shape.ties_here && more) n = LastDateStarts(batch_rows);
      rows.Use(static_cast<size_t>(n));
      order.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
      if (shape.ties_here) SortTies(batch_rows, order);
      // A month's consumers (their index, their names) are more than the
      // cache holds, and a lookup waits on memory: rows ahead have their
      // slot, then their consumer, then its names brought in first.
      auto consumer_key = [&](int j, int64_t& a, int64_t& b) {
        if (j >= n) return false;
        const PgMovement& m = batch_rows[static_cast<size_t>(order[static_cast<size_t>(j)])];
        if (m.Null(kClient) || m.Null(kConsumer)) return false;
        a = m.Int8(kClient);
        b = m.Int8(kConsumer);
        return true;
      };
      for (int i = 0; i < n; ++i) {
        int64_t a, b;
        if (consumer_key(i + 24, a, b)) names.consumer_index.Prefetch(a, b);
        if (consumer_key(i + 12, a, b)) {
          if (int32_t s = names.consumer_index.Find(a, b); s >= 0) {
            const char* p = reinterpret_cast<const char*>(&names.consumers[static_cast<size_t>(s)]);
            for (size_t at = 0; at < sizeof(Consumer); at += 64) __builtin_prefetch(p + at);
          }
        }
        if (consumer_key(i + 4, a, b)) {
          if (int32_t s = names.consumer_index.Find(a, b); s >= 0) {
            const Consumer& k = names.consumers[static_cast<size_t>(s)];
            __builtin_prefetch(k.id.cp1252.data());
            __builtin_prefetch(k.name.cp1252.data());
          }
        }
        AddRow(batch_rows[static_cast<size_t>(order[static_cast<size_t>(i)])], ++row, names, text, error, *out, result);
        if (out->ByteSize() >= kPacketBytes) {
          made += out->ByteSize() - head;
          result.packets.push_back(out->Finish());
          out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
          out->Reserve(kPacketRoom);
        }
      }
      // The rows held for the rest of their date count as made (one date
      // may hold a great many), with the batch's until it is let go.
      const size_t now = made + out->ByteSize() - head + (more ? rows.HeldBytes() : 0);
      const size_t total = bounds.bytes.fetch_add(now - result.counted) + (now - result.counted);
      result.counted = now;
      if (total > bounds.max_bytes)
        throw EAnswerTooLarge("the packet passed " + std::to_string(bounds.max_bytes) + " bytes");
      if (batch) batch(made);
      if (!more) break;
    }
    result.rows = row;
    result.packets.push_back(out->Finish());
    return ended;
  }

  // Where the rows of the last DTMOVEXTCONS of `rows` start; 0 when they
  // all have one.
  static int LastDateStarts(const std::vector<PgMovement>& rows) {
    int i = static_cast<int>(rows.size());
    while (i > 1 && SameDate(rows[static_cast<size_t>(i) - 2], rows.back())) --i;
    return i > 0 ? i - 1 : 0;
  }
  static bool SameDate(const PgMovement& a, const PgMovement& b) {
    if (a.Null(kWhen) || b.Null(kWhen)) return a.Null(kWhen) && b.Null(kWhen);
    return a.length[kWhen] == b.length[kWhen] && std::memcmp(a.value[kWhen], b.value[kWhen], 8) == 0;
  }
  // The rows of each DTMOVEXTCONS of `order` (in the date's order) by
  // CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS, as the
  // database's ORDER BY puts them: ascending, nulls last.
  static void SortTies(const std::vector<PgMovement>& rows, std::vector<int>& order) {
    const auto less = [&](int x, int y) { return TieLess(rows[static_cast<size_t>(x)], rows[static_cast<size_t>(y)]); };
    for (size_t from = 0; from < order.size();) {
      size_t to = from + 1;
      const PgMovement& first = rows[static_cast<size_t>(order[from])];
      while (to < order.size() && SameDate(first, rows[static_cast<size_t>(order[to])])) ++to;
      if (to - from > 1)
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.begin() + static_cast<std::ptrdiff_t>(to),
                  less);
      from = to;
    }
  }
  static bool TieLess(const PgMovement& a, const PgMovement& b) {
    // -1, 0, 1 with a null after every value.
    auto nulls = [&](int col) { return a.Null(col) != b.Null(col) ? (a.Null(col) ? 1 : -1) : 0; };
    for (int col : {kClient, kConsumer, kFamily}) {
      if (int n = nulls(col)) return n < 0;
      if (a.Null(col)) continue;
      const int64_t x = a.Int8(col), y = b.Int8(col);
      if (x != y) return x < y;
    }
    if (int n = nulls(kType)) return n < 0;
    if (!a.Null(kType)) {
      const std::string_view x(a.value[kType], static_cast<size_t>(a.length[kType]));
      const std::string_view y(b.value[kType], static_cast<size_t>(b.length[kType]));
      if (int c = x.compare(y)) return c < 0;
    }
    if (int n = nulls(kAmount)) return n < 0;
    if (a.Null(kAmount)) return false;
    return AmountRank(a) < AmountRank(b);
  }
  // An amount where the database sorts it: -infinity, the numbers, then
  // infinity and NaN. Two amounts of one double come out the same.
  static std::pair<int, double> AmountRank(const PgMovement& m) {
    double v = 0;
    if (m.numeric_amount) {
      if (PgNumeric(m.value[kAmount], m.length[kAmount], v)) return {1, v};
      const unsigned sign =
          m.length[kAmount] >= 6
              ? (static_cast<unsigned char>(m.value[kAmount][4]) << 8 | static_cast<unsigned char>(m.value[kAmount][5]))
              : 0xC000;
      if (sign == 0xF000) return {0, 0};  // -infinity
      if (sign == 0xD000) return {2, 0};  // infinity
      if (sign == 0xC000) return {3, 0};  // NaN
      // Past a double's range: beyond every double on its side.
      return sign == 0x4000 ? std::pair<int, double>{0, 1} : std::pair<int, double>{2, -1};
    }
    uint64_t bits = db::LoadBigEndian64(m.value[kAmount]);
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) return {3, 0};
    return {1, v};
  }

  // The rows of a COPY ... TO STDOUT (FORMAT binary) under way, a batch at
  // a time: each row's values point into its message, kept until the rows
  // used of the batch are let go at the next one; the others lead it.
  class CopyRows {
   public:
    CopyRows(PGconn* c, bool numeric) : c_(c), numeric_(numeric) {}
    ~CopyRows() { Free(); }
    CopyRows(const CopyRows&) = delete;
    CopyRows& operator=(const CopyRows&) = delete;

    // The next batch: the rows not used of the one before, then up to
    // `most` more; false once the copy has ended.
    bool Next(size_t most) {
      Release();
      if (finished_) return false;
      const size_t want = rows_.size() + most;
      while (rows_.size() < want) {
        char* message = nullptr;
        const int n = PQgetCopyData(c_, &message, wait ? 1 : 0);
        if (n == 0) {  // none yet, read as it comes
          wait();
          continue;
        }
        // The end, or a failure: the result after it says which.
        if (n < 0 || !message) {
          finished_ = true;
          return false;
        }
        messages_.push_back(message);
        sizes_.push_back(static_cast<size_t>(n));
        held_ += static_cast<size_t>(n);
        if (!Parse(message, static_cast<size_t>(n))) {
          // The trailer: on to the copy's end, where its result comes.
          char* rest = nullptr;
          while (PQgetCopyData(c_, &rest, 0) > 0) PQfreemem(rest);
          finished_ = true;
          return false;
        }
      }
      return true;
    }
    const std::vector<PgMovement>& Rows() const { return rows_; }
    // The first `n` rows of the batch are used; the others come again.
    void Use(size_t n) { used_ = n; }
    // The bytes of the messages held.
    size_t HeldBytes() const { return held_; }
    // Set: the rows are read as they come, and this waits for more.
    std::function<void()> wait;

   private:
    // The rows of one message; false at the trailer.
    bool Parse(const char* p, size_t n) {
      size_t at = 0;
      auto need = [&](size_t bytes) {
        if (n - at < bytes) throw EDatabaseFailure("postgresql", "postgresql", "a COPY row cut short");
      };
      auto int32 = [&] {
        need(4);
        const auto v = static_cast<int32_t>(db::LoadBigEndian32(p + at));
        at += 4;
        return v;
      };
      if (!header_) {
        need(19);
        if (std::memcmp(p, "PGCOPY\n\377\r\n\0", 11) != 0)
          throw EDatabaseFailure("postgresql", "postgresql", "not a binary COPY");
        at = 15;
        const int32_t extension = int32();
        if (extension < 0) throw EDatabaseFailure("postgresql", "postgresql", "a COPY row cut short");
        need(static_cast<size_t>(extension));
        at += static_cast<size_t>(extension);
        header_ = true;
      }
      while (at < n) {
        need(2);
        const auto fields =
            static_cast<int16_t>(static_cast<unsigned char>(p[at]) << 8 | static_cast<unsigned char>(p[at + 1]));
        at += 2;
        if (fields == -1) return false;
        if (fields != 6) throw EDatabaseFailure("postgresql", "postgresql", "a COPY row of another width");
        PgMovement m;
        m.numeric_amount = numeric_;
        for (int f = 0; f < 6; ++f) {
          const int32_t len = int32();
          m.length[f] = len < 0 ? -1 : len;
          m.value[f] = p + at;
          if (len > 0) {
            need(static_cast<size_t>(len));
            at += static_cast<size_t>(len);
          }
        }
        // int8 and timestamp values are 8 bytes: a shorter one is no row of ours.
        for (int f : {kClient, kConsumer, kFamily, kWhen})
          if (m.length[f] >= 0 && m.length[f] != 8)
            throw EDatabaseFailure("postgresql", "postgresql", "a COPY value of another type");
        if (!numeric_ && m.length[kAmount] >= 0 && m.length[kAmount] != 8)
          throw EDatabaseFailure("postgresql", "postgresql", "a COPY value of another type");
        rows_.push_back(m);
        row_message_.push_back(messages_.size() - 1);
      }
      return true;
    }
    // Lets go of the used rows and of the messages no row left needs.
    void Release() {
      const size_t keep = used_ < rows_.size() ? row_message_[used_] : messages_.size();
      for (size_t i = 0; i < keep; ++i) {
        PQfreemem(messages_[i]);
        held_ -= sizes_[i];
      }
      messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(keep));
      sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(keep));
      rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(std::min(used_, rows_.size())));
      row_message_.erase(row_message_.begin(),
                         row_message_.begin() + static_cast<std::ptrdiff_t>(std::min(used_, row_message_.size())));
      for (size_t& m : row_message_) m -= keep;
      used_ = rows_.size();  // until told otherwise, a batch is used whole
    }
    void Free() {
      for (char* m : messages_) PQfreemem(m);
      messages_.clear();
      sizes_.clear();
      held_ = 0;
      rows_.clear();
      row_message_.clear();
    }

    PGconn* c_;
    bool numeric_;
    bool header_ = false;
    bool finished_ = false;  // the copy's end was read
    std::vector<char*> messages_;
    std::vector<PgMovement> rows_;
    std::vector<size_t> sizes_;        // each message's bytes
    size_t held_ = 0;                  // theirs together
    std::vector<size_t> row_message_;  // each row's message
    size_t used_ = 0;
  };

  void Send(PGconn* c, const char* sql) {
    if (!PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 1))
      throw EDatabaseFailure("postgresql", shown_, Message(c));
  }
  // Every result still on its way; the rest of a COPY that was not read to
  // its end is read and dropped.
  static void Drain(PGconn* c) {
    while (PGresult* r = PQgetResult(c)) {
      const bool copying = PQresultStatus(r) == PGRES_COPY_OUT;
      PQclear(r);
      if (!copying) continue;
      char* message = nullptr;
      int n;
      while ((n = PQgetCopyData(c, &message, 0)) > 0) PQfreemem(message);
      if (n == -2) break;
    }
  }

  // Rows of a small table, binary: int8 keys, then text.
  void LoadTable(const char* sql, int keys, const std::function<void(PGresult*, const std::vector<int>&)>& rows) {
    PgResult r(PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
    Check(conn_, r, PGRES_TUPLES_OK);
    std::vector<int> kept;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
      bool null_key = false;
      for (int k = 0; k < keys; ++k) null_key |= PQgetisnull(r.get(), i, k) != 0;
      if (!null_key) kept.push_back(i);  // a null key matches no movement
    }
    rows(r.get(), kept);
  }
  // The names come before any movement is read, on the call's one thread:
  // their conversion (twenty thousand consumers, ten milliseconds) is
  // shared by the pool's workers, idle then.
  void LoadNames(Names& n) {
    LoadPgNames(
        n, [this](const char* sql, int keys, const auto& rows) { LoadTable(sql, keys, rows); },
        [this](size_t count, const std::function<void(size_t, size_t)>& part) {
          constexpr size_t kLeast = 2048;  // rows a part at the least
          const size_t parts = std::min(workers_->Threads(), std::max<size_t>(1, count / kLeast));
          if (parts <= 1) return part(0, count);
          rtl::InOrderSteps steps;
          steps.make = [&](size_t i, size_t) { part(count * i / parts, count * (i + 1) / parts); };
          rtl::RunInOrder(workers_->Pool(), parts, rtl::InOrderWindow(workers_->Threads()), steps);
        });
  }

  // libpq's words on one line.
  static std::string Message(PGconn* c) {
    std::string m;
    for (const char* p = PQerrorMessage(c); *p; ++p) {
      bool space = *p == '\n' || *p == '\t' || *p == ' ';
      if (!space || (!m.empty() && m.back() != ' ')) m += space ? ' ' : *p;
    }
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return Scrubbed(m);  // a host name libpq took from a password with a raw '@', say
  }

  // A failed statement: the limits of the call by their names, any other
  // error by the database's own words (the log gets them whole).
  void Check(PGconn* c, const PgResult& r, ExecStatusType want) {
    if (PQresultStatus(r.get()) == want) return;
    std::string m = PQresultErrorMessage(r.get());
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.empty()) m = Message(c);
    std::replace(m.begin(), m.end(), '\n', ' ');  // "LINE 1: ..." and the like, on the log's one line
    m = Scrubbed(m);
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
    CodedText shown{primary ? Scrubbed(primary) : m, {}};
    if (state && std::strcmp(state, "57014") == 0 && m.find("statement timeout") != std::string::npos) {
      shown = TookLonger(limits_);
    } else if (state && std::strcmp(state, "55P03") == 0) {
      shown = LockedByAnotherSession(limits_, Locked::kTable);
    }
    // The log keeps the database's whole text where the client gets a shorter one.
    const std::string where = shown.text == m ? shown_ : shown_ + ": " + m;
    if (shown.code.code.empty()) throw EDatabaseFailure("postgresql", where, shown.text);
    throw EDatabaseFailure("postgresql", where, shown);
  }

  void Exec(PGconn* c, const char* sql) {
    PgResult r(PQexec(c, sql));
    Check(c, r, PGRES_COMMAND_OK);
  }

  void AddRow(const PgMovement& m, size_t row, const Names& names, std::string& text, std::string& error,
              db::PacketWriter& out, PieceOfAnswer& result) {
    const MovementKeys keys = ReadPgKeys(m);
    auto fail = [&](const char* column, const std::string& why) {
      std::string when = m.Null(kWhen) ? "null" : TimestampText(m.value[kWhen], m.length[kWhen]);
      result.failed_row = row;
      throw EUnconvertible(DescribeMovement(keys, when, column) + ": " + column + ": " + why);
    };
    ConvertPgMovement(m, names, keys, text, error, out, fail);
  }

  std::string shown_;
  StoreLimits limits_;
  PGconn* conn_ = nullptr;
  std::shared_ptr<Workers> workers_;
};

// A store shared by the server's threads: a session for each call under way
// (an idle one, or one opened for it), and one pool of workers for all. A
// session whose call the database failed is closed, so the next call
// connects afresh.
class PostgresStore : public CredConsStore {
 public:
  PostgresStore(const std::string& uri, const StoreLimits& limits)
      : uri_(uri),
        limits_(limits),
        workers_(std::make_shared<Workers>(uri, rtl::ParallelWidth(rtl::ParallelStep::kStoreHelpers))) {
    idle_.push_back(std::make_unique<Session>(uri_, limits_, workers_));  // fails now when none can be opened
  }

  bool Shared() const override { return true; }

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) override {
    return WithSession([&](Session& s) { return s.Fetch(days, grown, sink); });
  }
  Unplaced FindUnplaced(size_t list) override {
    return WithSession([&](Session& s) { return s.FindUnplaced(list); });
  }

 private:
  template <class F>
  std::invoke_result_t<F&, Session&> WithSession(F&& call) {
    std::unique_ptr<Session> s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        s = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!s) s = std::make_unique<Session>(uri_, limits_, workers_);
    try {
      auto r = call(*s);
      Give(std::move(s));
      return r;
    } catch (const db::EDatabaseError&) {
      throw;  // the session is closed
    } catch (...) {
      Give(std::move(s));
      throw;
    }
  }
  void Give(std::unique_ptr<Session> s) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(s));
  }

  const std::string uri_;
  const StoreLimits limits_;
  std::shared_ptr<Workers> workers_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Session>> idle_;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri, const StoreLimits& limits) {
  return std::make_unique<PostgresStore>(uri, limits);
}

}  // namespace appserver
