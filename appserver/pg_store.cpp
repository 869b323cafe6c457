// The PostgreSQL store: the movements of the period come from an index
// range scan through a cursor in batches, in binary (no text to format on the
// server nor to parse here), so memory stays bounded whatever the period
// holds; the next batch is being made while this one is read. The three
// small tables are read once per call and joined here, each name converted
// to CP1252 once rather than once per row.
//
// A period of several days is cut into slices of time read at once on
// helper connections that share the call's snapshot: the per-row work here
// costs more than the database's, and one thread would do it all. The
// helpers and their connections are shared by every store of the same
// database in the process, so the connections are the server's workers'
// plus a few.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/names.h"
#include "data/bigendian.h"
#include "services/credit_packet.h"
#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "appserver/uri.h"
#include "rtl/workerpool.h"

namespace appserver {

namespace {

// Rows per FETCH: two batches are in memory at once (one read, the next on
// its way). A small batch, freed, leaves little at the top of its thread's
// heap: a large one (10000 rows, 2 MB) went back to the system a page at a
// time, and each return stops every processor the server runs on to flush
// its mappings, while a period is read on several threads at once.
constexpr int kBatchRows = 1000;
// A piece is finished once it holds this much; its room is made at once,
// with some to spare for the row that passes it.
constexpr size_t kPieceBytes = size_t{8} << 20;
constexpr size_t kPieceRoom = kPieceBytes + (size_t{64} << 10);
// Helper threads (and connections) per database, shared by its stores, at
// most one a processor: the server's connections are its workers' and these
// (32 on 16 processors; a month reads in 0.39 s with 16, 0.60 s with 8).
// Slices of a period per
// helper at the most, so the helpers share the work evenly and a long
// period costs few statements.
constexpr size_t kHelpers = 16;
constexpr int kSlicesPerHelper = 16;

// Cast to fixed binary shapes: int8, timestamp, text, float8 (numeric to
// float8 is the correctly rounded nearest double, as parsing its text is).
const char* const kMovements =
    "DECLARE credcons NO SCROLL CURSOR FOR "
    "SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, DTMOVEXTCONS::timestamp, "
    "IDTPMOVEXT::text, VRMOVEXTCONS::float8 "
    "FROM MOVEXTCONS WHERE DTMOVEXTCONS >= $1::timestamp AND DTMOVEXTCONS < $2::timestamp "
    "ORDER BY DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS";
enum MovementColumn { kClient, kConsumer, kFamily, kWhen, kType, kAmount };

// A binary timestamp (microseconds from 2000-01-01) as a date-time cut to
// the millisecond, the way DateTimeReader reads its text. False outside
// the years 1..9999 (and for 'infinity').
bool BinaryTimestamp(const char* p, int len, rtl::TDateTime& out) {
  if (len != 8) return false;
  constexpr int64_t kDayUs = int64_t{86400} * 1000000;
  int64_t us = static_cast<int64_t>(db::LoadBigEndian64(p));
  int64_t days = us / kDayUs, time = us % kDayUs;
  if (time < 0) {
    time += kDayUs;
    --days;
  }
  static const rtl::TDateTime kEpoch = rtl::EncodeDate(2000, 1, 1);
  static const rtl::TDateTime kFirst = rtl::EncodeDate(1, 1, 1), kLast = rtl::EncodeDate(9999, 12, 31);
  if (days < kFirst - kEpoch || days > kLast - kEpoch) return false;
  int64_t ms = time / 1000;
  out = rtl::MillisecondsToDateTime(rtl::DateTimeToMilliseconds(kEpoch + static_cast<double>(days)) + ms);
  return true;
}

// 'YYYY-MM-DD HH:MM:SS.ffffff' of a binary timestamp, for messages only.
std::string TimestampText(const char* p, int len) {
  rtl::TDateTime when;
  if (!BinaryTimestamp(p, len, when)) return "?";
  rtl::DateTimeParts t = rtl::DecodeDateTime(when);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.msec);
  return buf;
}

using Clock = std::chrono::steady_clock;

// A slice of the period: DTMOVEXTCONS in [from, until), `days` long (a
// fraction for a slice of a day).
struct Slice {
  std::string from, until;
  double days = 0;
};

// Cuts the period into slices in order: whole days (several to a slice for
// a long period), or hours when the period has fewer days than there are
// slices to share. Each slice starts where the one before ended, so the
// slices' rows, one slice's after another, are the period's in order.
std::vector<Slice> Slices(const DayRange& range, size_t helpers) {
  const int days = static_cast<int>(range.last - range.first) + 1;
  const int want = static_cast<int>(2 * helpers);
  std::vector<Slice> out;
  auto at = [&](int day, int hour) {
    std::string t = DayText(range.first + day);
    char h[32];
    std::snprintf(h, sizeof h, " %02d:00:00", hour);
    return t + h;
  };
  if (days >= want) {
    const int per =
        (days + kSlicesPerHelper * static_cast<int>(helpers) - 1) / (kSlicesPerHelper * static_cast<int>(helpers));
    for (int d = 0; d < days; d += per) {
      int n = std::min(per, days - d);
      out.push_back(Slice{at(d, 0), d + n < days ? at(d + n, 0) : DayText(range.last + 1), static_cast<double>(n)});
    }
    return out;
  }
  const int per_day = std::min(24, (want + days - 1) / days);
  const int step = (24 + per_day - 1) / per_day;
  for (int d = 0; d < days; ++d) {
    for (int h = 0; h < 24; h += step) {
      int to = std::min(24, h + step);
      out.push_back(Slice{at(d, h), to < 24 ? at(d, to) : (d + 1 < days ? at(d + 1, 0) : DayText(range.last + 1)),
                          (to - h) / 24.0});
    }
  }
  return out;
}

// The rows of one slice, or why it failed.
using SliceResult = PieceOfAnswer;

// What bounds one call, shared by the connections that work for it.
struct CallBounds {
  Clock::time_point deadline;
  size_t max_bytes = 0;
  std::atomic<size_t> bytes{0};      // rows' bytes the slices have made so far
  std::atomic<bool> stopped{false};  // a slice failed: the others need not go on
};

// Ends a slice whose call failed elsewhere; never seen by a client.
class EStopped : public rtl::Exception {
 public:
  EStopped() : Exception("stopped") {}
};

// The session's settings of every connection, again after every new one.
void ConfigureSession(PGconn* c) {
  // Text comes as UTF-8 and is converted here, so a character CP1252
  // cannot hold is found and named rather than replaced.
  PQsetClientEncoding(c, "UTF8");
  PQclear(PQexec(c, "SET datestyle TO ISO"));
  // The whole result is always read: plan the cursor for all rows, not
  // for the first few (nested index lookups instead of hash joins).
  PQclear(PQexec(c, "SET cursor_tuple_fraction TO 1.0"));
  // Compiling the plan costs a tenth of a second on a big period and wins
  // nothing on a plain scan. A server without JIT has no such setting.
  PQclear(PQexec(c, "SET jit TO off"));
}

// The helper threads of one database and a connection for each, opened on
// its first slice and again when the database ended it. Shared by the
// stores of that database: each slice carries its call's limits.
class Helpers {
 public:
  Helpers(std::string uri, size_t threads)
      : uri_(std::move(uri)), conns_(threads, nullptr), pool_(static_cast<int>(threads)) {}
  ~Helpers() {
    pool_.Shutdown();
    for (PGconn* c : conns_) PQfinish(c);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  static std::shared_ptr<Helpers> For(const std::string& uri) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Helpers>> all;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Helpers> h = all[uri].lock();
    if (!h) {
      h = std::make_shared<Helpers>(uri, rtl::WorkerPool::CountFor(kHelpers));
      all[uri] = h;
    }
    return h;
  }

  size_t Threads() const { return conns_.size(); }
  const std::string& Uri() const { return uri_; }

  // Runs `job` on a helper with that helper's connection (null until
  // opened, the job's to open); the future ends with it.
  std::future<void> Submit(std::function<void(PGconn*&)> job) {
    return pool_.Submit([this, job = std::move(job)](size_t slot) { job(conns_.at(slot)); });
  }

  // The most packet bytes one day has made, for counting slices against
  // the memory bound before they are made.
  std::atomic<size_t> largest_day{0};

 private:
  std::string uri_;
  std::vector<PGconn*> conns_;  // by slot: one job at a time uses each
  rtl::WorkerPool pool_;        // after the connections: ends before them
};

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

class PostgresStore : public CredConsStore {
 public:
  PostgresStore(const std::string& uri, const StoreLimits& limits)
      : shown_(RedactUri(uri)), limits_(limits), helpers_(Helpers::For(uri)) {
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

  ~PostgresStore() override { PQfinish(conn_); }

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) override {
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

  Unplaced FindUnplaced(size_t list) override {
    Unplaced found;
    const std::string sql =
        "SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, ctid::text, "
        "CASE WHEN DTMOVEXTCONS IS NULL THEN 'is null' WHEN NOT isfinite(DTMOVEXTCONS) THEN 'is infinite' "
        "ELSE 'is outside the years 1 to 9999' END FROM MOVEXTCONS WHERE " +
        std::string(kUnplaced) + " ORDER BY ctid";
    Result r(PQexec(conn_, sql.c_str()));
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
  // Movements that no period selects: a null date, ±infinity, the years
  // outside 1 to 9999. Index ranges, so counting them costs little.
  static constexpr const char* kUnplaced =
      "DTMOVEXTCONS IS NULL OR DTMOVEXTCONS < '0001-01-01' OR DTMOVEXTCONS >= '10000-01-01'";

  // The main connection's settings: the limits of a call stand for every
  // statement it makes; each later statement gets what is left (Remaining).
  void Configure() {
    ConfigureSession(conn_);
    Exec(conn_, ("SET lock_timeout TO " + std::to_string(limits_.lock_timeout.count())).c_str());
    Exec(conn_, ("SET statement_timeout TO " + std::to_string(limits_.call_timeout.count())).c_str());
  }

  // Gives the next statement of the call what is left of the call's time.
  void Remaining(PGconn* c, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw EDatabaseFailure("postgresql", shown_, TookLonger(limits_));
    Exec(c, ("SET LOCAL statement_timeout TO " + std::to_string(left)).c_str());
  }

  // The days of `days` from the first to the last that hold movements (two
  // index probes in the call's snapshot): the slices cut those, not a
  // period that may span millennia. Empty (last < first) when none does.
  DayRange StoredSpan(const DayRange& days) {
    std::string from = DayText(days.first), until = DayText(days.last + 1);
    const char* params[2] = {from.c_str(), until.c_str()};
    Result r(PQexecParams(conn_,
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
  // period of one day is read on this connection; a longer one in slices on
  // the helpers, which take this transaction's snapshot.
  PacketParts FetchOnce(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) {
    CallBounds bounds;
    bounds.deadline = Clock::now() + limits_.call_timeout;
    Names names;
    std::vector<Slice> slices;
    std::vector<SliceResult> results;
    AnswerInOrder order(results, sink, limits_.max_packet_bytes);
    bounds.max_bytes = order.MaxBytes();
    Exec(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
      {
        Result u(PQexec(conn_, (std::string("SELECT count(*) FROM MOVEXTCONS WHERE ") + kUnplaced).c_str()));
        Check(conn_, u, PGRES_TUPLES_OK);
        if (size_t n = std::stoull(PQgetvalue(u.get(), 0, 0))) throw EUnconvertible(UnplacedFailure(n));
      }
      LoadNames(names);
      const DayRange stored = StoredSpan(days);
      if (stored.last <= stored.first) {
        slices.push_back(Slice{DayText(days.first), DayText(days.last + 1), 1.0});
        results.resize(1);
        try {
          // The pieces made and the room of the one being made.
          Scan(conn_, slices[0], names, bounds, results[0], [&](size_t made) {
            if (grown) grown(made + kPieceRoom);
          });
        } catch (const EUnconvertible&) {
          results[0].error = std::current_exception();
        }
      } else {
        slices = Slices(stored, helpers_->Threads());
        results.resize(slices.size());
        RunSlices(slices, names, bounds, results, grown, order);
      }
      Exec(conn_, "COMMIT");
    } catch (...) {
      Drain(conn_);  // a batch still on its way
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return order.End();
  }

  // The slices on the helpers in order, two per helper under way at most (a
  // helper done with one need not wait for an older one to end). Before
  // each is handed out, the answer is told as it now looks: the memory the
  // slices made hold, and what the slices not finished are expected to make
  // (from the largest whole day seen). So a call asks for its whole answer
  // before its first slice and waits for room there, not half made. Before
  // any day has been seen, one slice goes alone to show one.
  void RunSlices(const std::vector<Slice>& slices, const Names& names, CallBounds& bounds,
                 std::vector<SliceResult>& results, const PacketGrowth& grown, AnswerInOrder& order) {
    Result e(PQexec(conn_, "SELECT pg_export_snapshot()"));
    Check(conn_, e, PGRES_TUPLES_OK);
    const std::string snapshot = PQgetvalue(e.get(), 0, 0);
    struct Running {
      size_t slice;
      std::future<void> done;
    };
    std::deque<Running> running;
    double days = 0;
    for (const Slice& slice : slices) days += slice.days;
    AnswerMeter meter(helpers_->largest_day, days, 1.0, order.HandsOn());
    const size_t window = 2 * helpers_->Threads();
    auto finish_oldest = [&] {
      Running r = std::move(running.front());
      running.pop_front();
      r.done.get();  // a helper gone before it ran
      SliceResult& res = results[r.slice];
      if (res.error) {
        bounds.stopped = true;
        return;
      }
      meter.Finished(slices[r.slice].from, slices[r.slice].days, res.packets);
      order.Finished(r.slice);
    };
    try {
      for (size_t next = 0; next < slices.size() && !bounds.stopped; ++next) {
        if (running.size() >= window || (meter.Largest() == 0 && !running.empty())) finish_oldest();
        if (bounds.stopped) break;
        const auto expect = static_cast<size_t>(static_cast<double>(meter.Largest()) * slices[next].days);
        if (grown) grown(meter.Expected() + kPieceRoom);
        running.push_back(Running{next, helpers_->Submit([&, next, expect](PGconn*& c) {
                                    ReadSlice(c, snapshot, slices[next], expect, names, bounds, results[next]);
                                  })});
      }
      while (!running.empty()) finish_oldest();
    } catch (...) {
      bounds.stopped = true;
      for (auto& r : running) r.done.wait();  // the jobs use what this frame holds
      throw;
    }
  }

  // One slice on a helper's connection, in the call's snapshot. A
  // connection the database ended is opened again, once.
  void ReadSlice(PGconn*& c, const std::string& snapshot, const Slice& slice, size_t expect, const Names& names,
                 CallBounds& bounds, SliceResult& result) {
    for (int attempt = 0;; ++attempt) {
      try {
        if (!c) {
          c = PQconnectdb(helpers_->Uri().c_str());
          if (PQstatus(c) != CONNECTION_OK)
            throw EDatabaseFailure("postgresql", "cannot open database " + shown_, Message(c));
          ConfigureSession(c);
        }
        if (bounds.stopped) throw EStopped();
        ReadSliceOnce(c, snapshot, slice, expect, names, bounds, result);
        return;
      } catch (const EUnconvertible&) {
        result.error = std::current_exception();
        return;
      } catch (const db::EDatabaseError&) {
        const bool ended = c && PQstatus(c) == CONNECTION_BAD;
        if (!c || ended) {
          PQfinish(c);
          c = nullptr;
        }
        if (!ended || attempt > 0) {
          result.error = std::current_exception();
          return;
        }
        bounds.bytes -= result.counted;  // the slice is read again, whole
        result = SliceResult{};
      } catch (...) {
        result.error = std::current_exception();
        return;
      }
    }
  }

  void ReadSliceOnce(PGconn* c, const std::string& snapshot, const Slice& slice, size_t expect, const Names& names,
                     CallBounds& bounds, SliceResult& result) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bounds.deadline - Clock::now()).count();
    if (left <= 0) throw EDatabaseFailure("postgresql", shown_, TookLonger(limits_));
    const std::string begin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT '" + snapshot +
                              "'; SET LOCAL lock_timeout TO " + std::to_string(limits_.lock_timeout.count()) +
                              "; SET LOCAL statement_timeout TO " + std::to_string(left);
    try {
      Exec(c, begin.c_str());
      Scan(c, slice, names, bounds, result, nullptr, expect);
      Exec(c, "COMMIT");
    } catch (...) {
      Drain(c);
      PQclear(PQexec(c, "ROLLBACK"));
      throw;
    }
  }

  // The slice's rows in pieces of 8 MB: one string grown to the whole
  // packet would copy it as it doubles, and hold the old and the new at
  // once. `batch`, when set, is told the bytes of the pieces finished after
  // each batch. `expect`: the bytes the slice is thought to make, 0 unknown.
  void Scan(PGconn* c, const Slice& slice, const Names& names, CallBounds& bounds, SliceResult& result,
            const std::function<void(size_t)>& batch, size_t expect = 0) {
    const size_t room = expect ? std::min(kPieceRoom, expect + expect / 8 + (size_t{64} << 10)) : kPieceRoom;
    auto out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
    out->Reserve(room);
    const size_t head = out->ByteSize();
    size_t made = 0;  // rows' bytes of the pieces finished
    const char* params[2] = {slice.from.c_str(), slice.until.c_str()};
    Remaining(c, bounds.deadline);
    Result d(PQexecParams(c, kMovements, 2, nullptr, params, nullptr, nullptr, 0));
    Check(c, d, PGRES_COMMAND_OK);
    static const std::string kFetch = "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM credcons";
    Remaining(c, bounds.deadline);
    Send(c, kFetch.c_str());
    std::string text, error;
    size_t row = 0;
    for (;;) {
      Result r(PQgetResult(c));
      Drain(c);
      Check(c, r, PGRES_TUPLES_OK);
      if (bounds.stopped) throw EStopped();
      int n = PQntuples(r.get());
      bool more = n == kBatchRows;
      if (more) {
        Remaining(c, bounds.deadline);
        Send(c, kFetch.c_str());  // the server makes the next batch while this one is read
      }
      // A month's consumers (their index, their names) are more than the
      // cache holds, and a lookup waits on memory: rows ahead have their
      // slot, then their consumer, then its names brought in first.
      auto consumer_key = [&](int j, int64_t& a, int64_t& b) {
        if (j >= n || PQgetisnull(r.get(), j, kClient) || PQgetisnull(r.get(), j, kConsumer)) return false;
        a = Int8(r.get(), j, kClient);
        b = Int8(r.get(), j, kConsumer);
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
        AddRow(r.get(), i, ++row, names, text, error, *out, result);
        if (out->ByteSize() >= kPieceBytes) {
          made += out->ByteSize() - head;
          result.packets.push_back(out->Finish());
          out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
          out->Reserve(kPieceRoom);
        }
      }
      const size_t now = made + out->ByteSize() - head;
      const size_t total = bounds.bytes.fetch_add(now - result.counted) + (now - result.counted);
      result.counted = now;
      if (total > bounds.max_bytes)
        throw EAnswerTooLarge("the packet passed " + std::to_string(bounds.max_bytes) + " bytes");
      if (batch) batch(made);
      if (!more) break;
    }
    result.rows = row;
    result.packets.push_back(out->Finish());
  }

  void Send(PGconn* c, const char* sql) {
    if (!PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 1))
      throw EDatabaseFailure("postgresql", shown_, Message(c));
  }
  static void Drain(PGconn* c) {
    while (PGresult* r = PQgetResult(c)) PQclear(r);
  }

  // Rows of a small table, binary: int8 keys, then text.
  void LoadTable(const char* sql, int keys, const std::function<void(PGresult*, int)>& each) {
    Result r(PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
    Check(conn_, r, PGRES_TUPLES_OK);
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
      bool null_key = false;
      for (int k = 0; k < keys; ++k) null_key |= PQgetisnull(r.get(), i, k) != 0;
      if (!null_key) each(r.get(), i);  // a null key matches no movement
    }
  }
  static int64_t Int8(PGresult* r, int i, int col) {
    return static_cast<int64_t>(db::LoadBigEndian64(PQgetvalue(r, i, col)));
  }
  static Name ReadName(PGresult* r, int i, int col) {
    Name n;
    if (PQgetisnull(r, i, col)) return n;
    n.null = false;
    std::string error;
    if (!ToCp1252(std::string_view(PQgetvalue(r, i, col), PQgetlength(r, i, col)), n.cp1252, error)) n.error = error;
    return n;
  }

  void LoadNames(Names& n) {
    std::vector<std::pair<int64_t, int64_t>> keys;
    LoadTable("SELECT CDCLIENTE::int8, NMFANTCLIE::text FROM CLIENTE", 1, [&](PGresult* r, int i) {
      keys.emplace_back(Int8(r, i, 0), 0);
      n.clients.push_back(ReadName(r, i, 1));
    });
    n.client_index.Build(keys);
    keys.clear();
    LoadTable("SELECT CDFAMILISALD::int8, NMFAMILISALD::text FROM FAMILISALD", 1, [&](PGresult* r, int i) {
      keys.emplace_back(Int8(r, i, 0), 0);
      n.families.push_back(ReadName(r, i, 1));
    });
    n.family_index.Build(keys);
    keys.clear();
    LoadTable("SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDIDCONSUMID::text, NMCONSUMIDOR::text FROM CONSUMIDOR", 2,
              [&](PGresult* r, int i) {
                keys.emplace_back(Int8(r, i, 0), Int8(r, i, 1));
                n.consumers.push_back(Consumer{ReadName(r, i, 2), ReadName(r, i, 3)});
              });
    n.consumer_index.Build(keys);
  }

  // libpq's words on one line.
  static std::string Message(PGconn* c) {
    std::string m;
    for (const char* p = PQerrorMessage(c); *p; ++p) {
      bool space = *p == '\n' || *p == '\t' || *p == ' ';
      if (!space || (!m.empty() && m.back() != ' ')) m += space ? ' ' : *p;
    }
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }

  // A failed statement: the limits of the call by their names, any other
  // error by the database's own words (the log gets them whole).
  void Check(PGconn* c, const Result& r, ExecStatusType want) {
    if (PQresultStatus(r.get()) == want) return;
    std::string m = PQresultErrorMessage(r.get());
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.empty()) m = Message(c);
    std::replace(m.begin(), m.end(), '\n', ' ');  // "LINE 1: ..." and the like, on the log's one line
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
    std::string shown = primary ? primary : m;
    if (state && std::strcmp(state, "57014") == 0 && m.find("statement timeout") != std::string::npos) {
      shown = TookLonger(limits_);
    } else if (state && std::strcmp(state, "55P03") == 0) {
      shown = LockedByAnotherSession(limits_, Locked::kTable);
    }
    // The log keeps the database's whole text where the client gets a shorter one.
    throw EDatabaseFailure("postgresql", shown == m ? shown_ : shown_ + ": " + m, shown);
  }

  void Exec(PGconn* c, const char* sql) {
    Result r(PQexec(c, sql));
    Check(c, r, PGRES_COMMAND_OK);
  }

  void AddRow(PGresult* r, int i, size_t row, const Names& names, std::string& text, std::string& error,
              db::PacketWriter& out, SliceResult& result) {
    auto null = [&](int col) { return PQgetisnull(r, i, col) != 0; };
    MovementKeys keys;
    if (!null(kClient)) keys.client = Int8(r, i, kClient);
    if (!null(kConsumer)) keys.consumer = Int8(r, i, kConsumer);
    if (!null(kFamily)) keys.family = Int8(r, i, kFamily);
    auto fail = [&](const char* column, const std::string& why) {
      std::string when = null(kWhen) ? "null" : TimestampText(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen));
      result.failed_row = row;
      throw EUnconvertible(DescribeMovement(keys, when, column) + ": " + column + ": " + why);
    };
    AddJoinedColumns(out, names, keys, fail);
    if (null(kWhen)) {
      out.AddNull();
    } else {
      rtl::TDateTime when;
      if (!BinaryTimestamp(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen), when))
        fail("DTMOVEXTCONS", "not a date-time of the years 1 to 9999");
      out.AddDateTime(when);
    }
    if (null(kType)) {
      out.AddNull();
    } else {
      if (!ToCp1252(std::string_view(PQgetvalue(r, i, kType), PQgetlength(r, i, kType)), text, error))
        fail("IDTPMOVEXT", error);
      out.AddString(text);
    }
    if (null(kAmount)) {
      out.AddNull();
    } else {
      uint64_t bits = db::LoadBigEndian64(PQgetvalue(r, i, kAmount));
      double amount;
      std::memcpy(&amount, &bits, sizeof amount);
      // numeric holds NaN and, unconstrained, the infinities: no amount.
      if (!std::isfinite(amount)) fail("VRMOVEXTCONS", "not a finite number");
      out.AddFloat(amount);
    }
  }

  std::string shown_;
  StoreLimits limits_;
  PGconn* conn_ = nullptr;
  std::shared_ptr<Helpers> helpers_;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri, const StoreLimits& limits) {
  return std::make_unique<PostgresStore>(uri, limits);
}

}  // namespace appserver
