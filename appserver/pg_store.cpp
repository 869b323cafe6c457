// The PostgreSQL store: the movements of the period come from an index
// range scan through a cursor in batches, in binary (no text to format on the
// server nor to parse here), so memory stays bounded whatever the period
// holds; the next batch is being made while this one is read. The three
// small tables are read once per call and joined here, each name converted
// to CP1252 once rather than once per row.
#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appserver/names.h"
#include "services/credit_packet.h"
#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "appserver/uri.h"

namespace appserver {

namespace {

constexpr int kBatchRows = 50000;

// Cast to fixed binary shapes: int8, timestamp, text, float8 (numeric to
// float8 is the correctly rounded nearest double, as parsing its text is).
const char* const kMovements =
    "DECLARE credcons NO SCROLL CURSOR FOR "
    "SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, DTMOVEXTCONS::timestamp, "
    "IDTPMOVEXT::text, VRMOVEXTCONS::float8 "
    "FROM MOVEXTCONS WHERE DTMOVEXTCONS >= $1::timestamp AND DTMOVEXTCONS < $2::timestamp "
    "ORDER BY DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS";
enum MovementColumn { kClient, kConsumer, kFamily, kWhen, kType, kAmount };

uint64_t BigEndian(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A binary timestamp (microseconds from 2000-01-01) as a date-time cut to
// the millisecond, the way DateTimeReader reads its text. False outside
// the years 1..9999 (and for 'infinity').
bool BinaryTimestamp(const char* p, int len, rtl::TDateTime& out) {
  if (len != 8) return false;
  constexpr int64_t kDayUs = int64_t{86400} * 1000000;
  int64_t us = static_cast<int64_t>(BigEndian(p, 8));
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
  explicit PostgresStore(const std::string& uri) : shown_(RedactUri(uri)) {
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string why = Message();
      PQfinish(conn_);
      throw db::EDatabaseError("cannot open database " + shown_ + ": " + why);
    }
    try {
      Configure();
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }

  ~PostgresStore() override { PQfinish(conn_); }

  std::string Fetch(const DayRange& days) override {
    try {
      return FetchOnce(days);
    } catch (const db::EDatabaseError&) {
      // A connection the database ended (a restart, an administrator) fails
      // at its first use after. The call only reads: one more try on a new
      // connection is safe. When that cannot be made, its reason is the news.
      if (PQstatus(conn_) != CONNECTION_BAD) throw;
      PQreset(conn_);
      if (PQstatus(conn_) != CONNECTION_OK) throw db::EDatabaseError("cannot open database " + shown_ + ": " + Message());
      Configure();
      return FetchOnce(days);
    }
  }

 private:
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
  }

  std::string FetchOnce(const DayRange& days) {
    Names names;
    db::PacketWriter out(services::CreditMovementFields());
    // One snapshot for the names and the movements.
    Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
      LoadNames(names);
      std::string from = DayText(days.first), until = DayText(days.last + 1);
      const char* params[2] = {from.c_str(), until.c_str()};
      Result d(PQexecParams(conn_, kMovements, 2, nullptr, params, nullptr, nullptr, 0));
      Check(d, PGRES_COMMAND_OK);
      static const std::string kFetch = "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM credcons";
      Send(kFetch.c_str());
      std::string text, error;
      size_t row = 0;
      for (;;) {
        Result r(PQgetResult(conn_));
        Drain();
        Check(r, PGRES_TUPLES_OK);
        int n = PQntuples(r.get());
        bool more = n == kBatchRows;
        if (more) Send(kFetch.c_str());  // the server makes the next batch while this one is read
        for (int i = 0; i < n; ++i) AddRow(r.get(), i, ++row, names, text, error, out);
        if (!more) break;
      }
      Exec("COMMIT");
    } catch (...) {
      Drain();  // a batch still on its way
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return out.Finish();
  }

  void Send(const char* sql) {
    if (!PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1))
      throw db::EDatabaseError(shown_ + ": " + Message());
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
    return static_cast<int64_t>(BigEndian(PQgetvalue(r, i, col), 8));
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

  std::string Message() const {
    std::string m = PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
  }

  void Check(const Result& r, ExecStatusType want) {
    if (PQresultStatus(r.get()) != want) {
      std::string m = PQresultErrorMessage(r.get());
      while (!m.empty() && m.back() == '\n') m.pop_back();
      if (m.empty()) m = Message();
      throw db::EDatabaseError(shown_ + ": " + m);
    }
  }

  void Exec(const char* sql) {
    Result r(PQexec(conn_, sql));
    Check(r, PGRES_COMMAND_OK);
  }

  void AddRow(PGresult* r, int i, size_t row, const Names& names, std::string& text, std::string& error,
              db::PacketWriter& out) {
    auto null = [&](int col) { return PQgetisnull(r, i, col) != 0; };
    bool client_null = null(kClient), consumer_null = null(kConsumer), family_null = null(kFamily);
    int64_t client = client_null ? 0 : Int8(r, i, kClient);
    int64_t consumer = consumer_null ? 0 : Int8(r, i, kConsumer);
    int64_t family = family_null ? 0 : Int8(r, i, kFamily);
    auto where = [&] {
      return "row " + std::to_string(row) + " (CDCLIENTE " + (client_null ? "null" : std::to_string(client)) +
             ", CDCONSUMIDOR " + (consumer_null ? "null" : std::to_string(consumer)) + ", DTMOVEXTCONS " +
             (null(kWhen) ? "null" : TimestampText(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen))) + ")";
    };
    auto fail = [&](const char* column, const std::string& why) {
      throw EUnconvertible(where() + ": " + column + ": " + why);
    };
    AddJoinedColumns(out, names,
                     MovementKeys{client_null ? std::nullopt : std::optional<int64_t>(client),
                                  consumer_null ? std::nullopt : std::optional<int64_t>(consumer),
                                  family_null ? std::nullopt : std::optional<int64_t>(family)},
                     fail);
    if (null(kWhen)) {
      out.AddNull();
    } else {
      rtl::TDateTime when;
      if (!BinaryTimestamp(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen), when))
        fail("DTMOVEXTCONS", "not a date-time");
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
      uint64_t bits = BigEndian(PQgetvalue(r, i, kAmount), 8);
      double amount;
      std::memcpy(&amount, &bits, sizeof amount);
      out.AddFloat(amount);
    }
  }

  std::string shown_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri) {
  return std::make_unique<PostgresStore>(uri);
}

}  // namespace appserver
