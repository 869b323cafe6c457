// The PostgreSQL store: the movements of the period come from an index
// range scan through a cursor in batches, in binary (no text to format on the
// server nor to parse here), so memory stays bounded whatever the period
// holds; the next batch is being made while this one is read. The three
// small tables are read once per call and joined here, each name converted
// to CP1252 once rather than once per row.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appserver/names.h"
#include "data/bigendian.h"
#include "services/credit_packet.h"
#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "appserver/uri.h"

namespace appserver {

namespace {

// Rows per FETCH: two batches are in memory at once (one read, the next on
// its way); 10000 keep them near 2 MB without the month taking longer.
constexpr int kBatchRows = 10000;
// A piece is finished once it holds this much; its room is made at once,
// with some to spare for the row that passes it.
constexpr size_t kPieceBytes = size_t{8} << 20;
constexpr size_t kPieceRoom = kPieceBytes + (size_t{64} << 10);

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
  PostgresStore(const std::string& uri, const StoreLimits& limits) : shown_(RedactUri(uri)), limits_(limits) {
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string why = Message();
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

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown) override {
    try {
      return FetchOnce(days, grown);
    } catch (const db::EDatabaseError&) {
      // A connection the database ended (a restart, an administrator) fails
      // at its first use after. The call only reads: one more try on a new
      // connection is safe. When that cannot be made, its reason is the news.
      if (PQstatus(conn_) != CONNECTION_BAD) throw;
      PQreset(conn_);
      if (PQstatus(conn_) != CONNECTION_OK)
        throw EDatabaseFailure("postgresql", "cannot open database " + shown_, Message());
      Configure();
      return FetchOnce(days, grown);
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
    Check(r, PGRES_TUPLES_OK);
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
  using Clock = std::chrono::steady_clock;

  // Movements that no period selects: a null date, ±infinity, the years
  // outside 1 to 9999. Index ranges, so counting them costs little.
  static constexpr const char* kUnplaced =
      "DTMOVEXTCONS IS NULL OR DTMOVEXTCONS < '0001-01-01' OR DTMOVEXTCONS >= '10000-01-01'";

  // The session's settings, again after every new connection.
  void Configure() {
    // Text comes as UTF-8 and is converted here, so a character CP1252
    // cannot hold is found and named rather than replaced.
    PQsetClientEncoding(conn_, "UTF8");
    Exec("SET datestyle TO ISO");
    // The whole result is always read: plan the cursor for all rows, not
    // for the first few (nested index lookups instead of hash joins).
    Exec("SET cursor_tuple_fraction TO 1.0");
    // Compiling the plan costs a tenth of a second on a big period and wins
    // nothing on a plain scan. A server without JIT has no such setting.
    PQclear(PQexec(conn_, "SET jit TO off"));
    // A statement waits for a lock at most this long, and none runs longer
    // than the whole call may; each later statement of a call gets what is
    // left of it (Remaining).
    Exec(("SET lock_timeout TO " + std::to_string(limits_.lock_timeout.count())).c_str());
    Exec(("SET statement_timeout TO " + std::to_string(limits_.call_timeout.count())).c_str());
  }

  // Gives the next statement of the call what is left of the call's time.
  void Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw EDatabaseFailure("postgresql", shown_, TookLonger(limits_));
    Exec(("SET LOCAL statement_timeout TO " + std::to_string(left)).c_str());
  }

  // The packet is made in pieces of 8 MB, sent as they are: one
  // string grown to the whole packet would copy it as it doubles, and hold
  // the old and the new at once.
  PacketParts FetchOnce(const DayRange& days, const PacketGrowth& grown) {
    const Clock::time_point deadline = Clock::now() + limits_.call_timeout;
    Names names;
    std::vector<std::string> pieces;
    auto out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
    out->Reserve(kPieceRoom);
    const size_t head = out->ByteSize();
    size_t made = 0;  // rows' bytes of the pieces finished
    // One snapshot for the names and the movements.
    Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
      {
        Result u(PQexec(conn_, (std::string("SELECT count(*) FROM MOVEXTCONS WHERE ") + kUnplaced).c_str()));
        Check(u, PGRES_TUPLES_OK);
        if (size_t n = std::stoull(PQgetvalue(u.get(), 0, 0))) throw EUnconvertible(UnplacedFailure(n));
      }
      LoadNames(names);
      std::string from = DayText(days.first), until = DayText(days.last + 1);
      const char* params[2] = {from.c_str(), until.c_str()};
      Remaining(deadline);
      Result d(PQexecParams(conn_, kMovements, 2, nullptr, params, nullptr, nullptr, 0));
      Check(d, PGRES_COMMAND_OK);
      static const std::string kFetch = "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM credcons";
      Remaining(deadline);
      Send(kFetch.c_str());
      std::string text, error;
      size_t row = 0;
      for (;;) {
        Result r(PQgetResult(conn_));
        Drain();
        Check(r, PGRES_TUPLES_OK);
        int n = PQntuples(r.get());
        bool more = n == kBatchRows;
        if (more) {
          Remaining(deadline);
          Send(kFetch.c_str());  // the server makes the next batch while this one is read
        }
        for (int i = 0; i < n; ++i) {
          AddRow(r.get(), i, ++row, names, text, error, *out);
          if (out->ByteSize() >= kPieceBytes) {
            made += out->ByteSize() - head;
            pieces.push_back(out->Finish());
            out = std::make_unique<db::PacketWriter>(services::CreditMovementFields());
            out->Reserve(kPieceRoom);
          }
          if (made + out->ByteSize() > limits_.max_packet_bytes)
            throw EAnswerTooLarge("the packet passed " + std::to_string(limits_.max_packet_bytes) + " bytes");
        }
        // The pieces made and the room of the one being made.
        if (grown) grown(made + kPieceRoom);
        if (!more) break;
      }
      Exec("COMMIT");
    } catch (...) {
      Drain();  // a batch still on its way
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    pieces.push_back(out->Finish());
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    PacketParts parts(1);
    parts[0].bytes = db::JoinedPacketHeader(services::CreditMovementFields(), views);
    for (std::string& p : pieces)
      if (p.size() > head) parts.push_back(PacketPart{std::move(p), head});
    return parts;
  }

  void Send(const char* sql) {
    if (!PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1))
      throw EDatabaseFailure("postgresql", shown_, Message());
  }
  void Drain() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

  // Rows of a small table, binary: int8 keys, then text.
  void LoadTable(const char* sql, int keys, const std::function<void(PGresult*, int)>& each) {
    Result r(PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
    Check(r, PGRES_TUPLES_OK);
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
  std::string Message() const {
    std::string m;
    for (const char* p = PQerrorMessage(conn_); *p; ++p) {
      bool space = *p == '\n' || *p == '\t' || *p == ' ';
      if (!space || (!m.empty() && m.back() != ' ')) m += space ? ' ' : *p;
    }
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }

  // A failed statement: the limits of the call by their names, any other
  // error by the database's own words (the log gets them whole).
  void Check(const Result& r, ExecStatusType want) {
    if (PQresultStatus(r.get()) == want) return;
    std::string m = PQresultErrorMessage(r.get());
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.empty()) m = Message();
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

  void Exec(const char* sql) {
    Result r(PQexec(conn_, sql));
    Check(r, PGRES_COMMAND_OK);
  }

  void AddRow(PGresult* r, int i, size_t row, const Names& names, std::string& text, std::string& error,
              db::PacketWriter& out) {
    auto null = [&](int col) { return PQgetisnull(r, i, col) != 0; };
    MovementKeys keys;
    if (!null(kClient)) keys.client = Int8(r, i, kClient);
    if (!null(kConsumer)) keys.consumer = Int8(r, i, kConsumer);
    if (!null(kFamily)) keys.family = Int8(r, i, kFamily);
    auto fail = [&](const char* column, const std::string& why) {
      std::string when = null(kWhen) ? "null" : TimestampText(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen));
      throw EUnconvertible("row " + std::to_string(row) + " " + DescribeMovement(keys, when, column) + ": " + column +
                           ": " + why);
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
};

}  // namespace

std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri, const StoreLimits& limits) {
  return std::make_unique<PostgresStore>(uri, limits);
}

}  // namespace appserver
