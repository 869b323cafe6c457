// The PostgreSQL store: the join runs in the server, the rows come back as
// text in batches through a cursor, so memory stays bounded whatever the
// period holds.
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "appserver/uri.h"

namespace appserver {

namespace {

constexpr int kBatchRows = 20000;

const char* const kQuery =
    "SELECT m.CDCLIENTE, c.NMFANTCLIE, m.CDCONSUMIDOR, s.CDIDCONSUMID, s.NMCONSUMIDOR, "
    "m.CDFAMILISALD, f.NMFAMILISALD, m.DTMOVEXTCONS, m.IDTPMOVEXT, m.VRMOVEXTCONS "
    "FROM MOVEXTCONS m "
    "LEFT JOIN CLIENTE c ON c.CDCLIENTE = m.CDCLIENTE "
    "LEFT JOIN CONSUMIDOR s ON s.CDCLIENTE = m.CDCLIENTE AND s.CDCONSUMIDOR = m.CDCONSUMIDOR "
    "LEFT JOIN FAMILISALD f ON f.CDFAMILISALD = m.CDFAMILISALD "
    "WHERE m.DTMOVEXTCONS >= $1::timestamp AND m.DTMOVEXTCONS < $2::timestamp "
    "ORDER BY m.DTMOVEXTCONS, m.CDCLIENTE, m.CDCONSUMIDOR, m.CDFAMILISALD, m.IDTPMOVEXT, "
    "m.VRMOVEXTCONS";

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
  }

  std::string FetchOnce(const DayRange& days) {
    db::PacketWriter out(CreditFields());
    Exec("BEGIN READ ONLY");
    try {
      std::string from = DayText(days.first), until = DayText(days.last + 1);
      const char* params[2] = {from.c_str(), until.c_str()};
      std::string declare = std::string("DECLARE credcons NO SCROLL CURSOR FOR ") + kQuery;
      Result d(PQexecParams(conn_, declare.c_str(), 2, nullptr, params, nullptr, nullptr, 0));
      Check(d, PGRES_COMMAND_OK);
      DateTimeReader dates;
      std::string text, error;
      size_t row = 0;
      for (;;) {
        Result r(PQexec(conn_, ("FETCH FORWARD " + std::to_string(kBatchRows) + " FROM credcons").c_str()));
        Check(r, PGRES_TUPLES_OK);
        int n = PQntuples(r.get());
        for (int i = 0; i < n; ++i) AddRow(r.get(), i, ++row, dates, text, error, out);
        if (n < kBatchRows) break;
      }
      Exec("COMMIT");
    } catch (...) {
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
    return out.Finish();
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

  void AddRow(PGresult* r, int i, size_t row, DateTimeReader& dates, std::string& text,
              std::string& error, db::PacketWriter& out) {
    auto value = [&](int col) { return std::string_view(PQgetvalue(r, i, col), PQgetlength(r, i, col)); };
    auto where = [&] {
      return "row " + std::to_string(row) + " (CDCLIENTE " +
             (PQgetisnull(r, i, 0) ? "null" : std::string(value(0))) + ", CDCONSUMIDOR " +
             (PQgetisnull(r, i, 2) ? "null" : std::string(value(2))) + ", DTMOVEXTCONS " +
             (PQgetisnull(r, i, 7) ? "null" : std::string(value(7))) + ")";
    };
    static const char* const kNames[10] = {"CDCLIENTE", "NMFANTCLIE", "CDCONSUMIDOR", "CDIDCONSUMID",
                                           "NMCONSUMIDOR", "CDFAMILISALD", "NMFAMILISALD",
                                           "DTMOVEXTCONS", "IDTPMOVEXT", "VRMOVEXTCONS"};
    for (int col = 0; col < 10; ++col) {
      if (PQgetisnull(r, i, col)) {
        out.AddNull();
        continue;
      }
      switch (col) {
        case 0: case 2: case 5:
          out.AddInteger(Number<int64_t>(value(col), kNames[col], where));
          break;
        case 7: {
          rtl::TDateTime when;
          if (!dates.Read(value(col), when))
            throw EUnconvertible(where() + ": DTMOVEXTCONS: not a date-time");
          out.AddDateTime(when);
          break;
        }
        case 9:
          out.AddFloat(Number<double>(value(col), kNames[col], where));
          break;
        default:
          if (!ToCp1252(value(col), text, error))
            throw EUnconvertible(where() + ": " + kNames[col] + ": " + error);
          out.AddString(text);
      }
    }
  }

  template <typename T, typename Where>
  T Number(std::string_view s, const char* column, const Where& where) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
      throw EUnconvertible(where() + ": " + column + ": not a number");
    return v;
  }

  std::string shown_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri) {
  return std::make_unique<PostgresStore>(uri);
}

}  // namespace appserver
