// appserver --check. Each back end reads every movement once, on a
// connection of its own in one read transaction, through the conversion
// the store's scan uses (sqlite_rows.h, pg_rows.h), told not to stop at the
// first value it cannot carry; the texts that reach the packet are then
// tested for the separators the daily credit file refuses.
#include "appserver/check.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "appserver/pg_rows.h"
#include "appserver/sqlite_rows.h"
#include "appserver/uri.h"
#include "rtl/cp1252.h"
#include "rtl/textbytes.h"
#include "services/appserver_contract.h"

namespace appserver {

namespace {

constexpr const char* kHoldsSeparator = "holds ';', CR or LF, which a daily credit file cannot hold";

// `column` is a borrowed pointer, so it must point to text that outlives the row, such as a string
// literal; `why` is CP1252 until WriteLines converts it.
struct Problem {
  const char* column;
  std::string why;
};

// Stands in for the PacketWriter: takes a row's values in the packet's
// columns and notes each text that holds a separator.
class RowChecker {
 public:
  explicit RowChecker(std::vector<Problem>& problems) : problems_(problems), separators_(services::kTextSeparators) {}
  // Must run before each row: without it column_ would run on from the last row and index past the
  // packet's columns.
  void Start() { column_ = 0; }
  void AddNull() { ++column_; }
  void AddInteger(int64_t) { ++column_; }
  void AddFloat(double) { ++column_; }
  void AddDateTime(rtl::TDateTime) { ++column_; }
  // Every Add method moves column_ on by exactly one, checked or not, so a separator found in the
  // third value added is reported under kCreditColumns[2].
  void AddString(std::string_view cp1252) {
    if (separators_.In(cp1252)) problems_.push_back(Problem{services::kCreditColumns[column_], kHoldsSeparator});
    ++column_;
  }

 private:
  std::vector<Problem>& problems_;
  rtl::ByteSet separators_;
  int column_ = 0;
};

// Writes a movement's lines: `unplaced`, when set, first (today's words for
// a date no period selects), then each problem but the date's when
// `unplaced` stands for it.
void WriteLines(std::FILE* out, const std::string& head, const char* unplaced, const std::vector<Problem>& problems,
                std::string& line, CheckCount& count) {
  auto put = [&](const std::string& tail) {
    line.assign(head).append(tail).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out);
    ++count.values;
  };
  ++count.movements;
  if (unplaced) {
    ++count.unplaced;
    put(std::string("DTMOVEXTCONS ") + unplaced);
  }
  for (const Problem& p : problems) {
    // The `unplaced` line already speaks for the date; a second line would count that value twice.
    // An unplaced date beside a bad amount gives one movement, one unplaced and two values.
    if (unplaced && std::string_view(p.column) == "DTMOVEXTCONS") continue;
    put(std::string(p.column) + ": " + rtl::Cp1252ToUtf8(p.why));  // the platform's words are CP1252
  }
}

// ---- SQLite -------------------------------------------------------------------

class SqliteCheck {
 public:
  SqliteCheck(const std::string& path, const StoreLimits& limits) : where_("sqlite:" + path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw Failure("cannot open database " + where_);
    sqlite3_busy_timeout(db_, static_cast<int>(limits.lock_timeout.count()));
  }
  ~SqliteCheck() {
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // still unfinalized and leaves the connection open.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  SqliteCheck(const SqliteCheck&) = delete;
  SqliteCheck& operator=(const SqliteCheck&) = delete;

  CheckCount Run(std::FILE* out) {
    Exec("BEGIN");  // the names and the movements of one moment
    Names names;
    LoadSqliteNames(names, Prepare("SELECT CDCLIENTE, NMFANTCLIE FROM CLIENTE"),
                    Prepare("SELECT CDCLIENTE, CDCONSUMIDOR, CDIDCONSUMID, NMCONSUMIDOR FROM CONSUMIDOR"),
                    Prepare("SELECT CDFAMILISALD, NMFAMILISALD FROM FAMILISALD"),
                    [this](sqlite3_stmt* s, const auto& each) {
                      int rc;
                      while ((rc = sqlite3_step(s)) == SQLITE_ROW) each();
                      // A loop that ended on anything but SQLITE_DONE was cut short, and movements
                      // would then be checked against a partial list of names.
                      if (rc != SQLITE_DONE) throw Failure(where_);
                    });
    // The table in rowid order, no sort: the same columns as the scan's,
    // then the rowid.
    sqlite3_stmt* s = Prepare(
        "SELECT DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS, rowid "
        "FROM MOVEXTCONS ORDER BY rowid");
    CheckCount count;
    std::vector<Problem> problems;
    RowChecker checker(problems);
    DateTimeReader dates;
    std::string text, error, line;
    auto fail = [&](const char* column, const std::string& why) { problems.push_back(Problem{column, why}); };
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      // The types are taken before the values are read, because sqlite3_column_type is undefined
      // once a value has been converted.
      const SqliteTypes types = ReadSqliteTypes(s);
      const int dt_type = types.of[0];
      const std::string_view dt_text = ReadSqliteDate(types);
      MovementKeys keys;
      problems.clear();
      checker.Start();
      // Problems arrive in one list by two ways: `fail` notes a value that does not convert, and
      // the checker notes a text that converts but holds a separator.
      ConvertSqliteMovement(names, dates, text, error, types, dt_text, keys, checker, fail);
      if (problems.empty()) continue;
      bool bad_date = false;
      for (const Problem& p : problems) bad_date |= std::string_view(p.column) == "DTMOVEXTCONS";
      int32_t day;
      // A bad date counts as unplaced only when it is not text or no day can be read at its start.
      // A text with a readable day but a bad rest still belongs to that day's period, so it stays
      // an ordinary problem line.
      const char* unplaced =
          bad_date && (dt_type != SQLITE_TEXT || !LeadingDay(dt_text, day)) ? UnplacedDateWords(dt_type) : nullptr;
      // Column 6 is the rowid, selected after the six movement columns. A refused date is left out
      // of the description, since the output never shows a refused value.
      const std::string head =
          "rowid " + std::to_string(sqlite3_column_int64(s, 6)) + " " +
          (bad_date ? DescribeMovement(keys, {}, "DTMOVEXTCONS") : DescribeMovement(keys, dt_text)) + ": ";
      WriteLines(out, head, unplaced, problems, line, count);
    }
    if (rc != SQLITE_DONE) throw Failure(where_);
    Exec("COMMIT");
    return count;
  }

 private:
  // Returns the exception for the caller to throw. It reads the connection's latest error, so call
  // it before anything else touches db_; db_ is null when SQLite could not allocate the
  // connection.
  EDatabaseFailure Failure(const std::string& where) const {
    return EDatabaseFailure("sqlite", where, db_ ? sqlite3_errmsg(db_) : "out of memory");
  }
  // The statement belongs to statements_ and is finalized by the destructor; callers must not
  // finalize it themselves.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw Failure(where_);
    statements_.push_back(s);
    return s;
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Failure(where_);
  }

  std::string where_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// ---- PostgreSQL -----------------------------------------------------------------

constexpr int kBatchRows = 10000;

class PgCheck {
 public:
  // Failures quote only shown_, the redacted URI; the full one goes to PQconnectdb and is not
  // kept.
  PgCheck(const std::string& uri, const StoreLimits& limits) : shown_(RedactUri(uri)) {
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message is copied first because PQfinish frees it, and the connection is closed here
      // because a constructor that throws gets no destructor call.
      std::string why = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw EDatabaseFailure("postgresql", "cannot open database " + shown_, OneLine(why));
    }
    ConfigurePgSession(conn_);
    lock_timeout_ = std::to_string(limits.lock_timeout.count());
  }
  ~PgCheck() { PQfinish(conn_); }
  PgCheck(const PgCheck&) = delete;
  PgCheck& operator=(const PgCheck&) = delete;

  CheckCount Run(std::FILE* out) {
    // A table scan from its first page, so the rows come in ctid order.
    Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // SET LOCAL lasts until the transaction ends. With synchronize_seqscans on, a scan of a large
    // table may join another one midway and start from a later page, which would break the ctid
    // order.
    Exec(("SET LOCAL lock_timeout TO " + lock_timeout_ + "; SET LOCAL synchronize_seqscans TO off").c_str());
    Names names;
    LoadPgNames(names, [this](const char* sql, int keys, const auto& rows) {
      PgResult r(Binary(sql));
      std::vector<int> kept;
      for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
        bool null_key = false;
        // A row with a null in one of its first `keys` columns is passed over. Of three rows with
        // a null key in the second, `kept` is {0, 2}.
        for (int k = 0; k < keys; ++k) null_key |= PQgetisnull(r.get(), i, k) != 0;
        if (!null_key) kept.push_back(i);
      }
      // The result is freed when this callback returns, so `rows` must not leave pointers into it
      // behind.
      rows(r.get(), kept);
    });
    // These positions rely on the amount being the last of kMovementColumns, with the query below
    // adding ctid and the unplaced words after it, in that order.
    constexpr int kCtid = kAmount + 1, kUnplaced = kAmount + 2;
    // A cursor keeps the client from holding the whole table in memory, and it lives only inside
    // the transaction. The CASE has no ELSE, so a movement that a period can select gives null in
    // its last column.
    Exec((std::string("DECLARE movements NO SCROLL CURSOR FOR SELECT ") + kMovementColumns +
          ", ctid::text, CASE WHEN " + kUnplacedMovement + " THEN " + kUnplacedWords + " END FROM MOVEXTCONS")
             .c_str());
    const std::string fetch = "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM movements";
    CheckCount count;
    std::vector<Problem> problems;
    RowChecker checker(problems);
    std::string text, error, line, unplaced;
    auto fail = [&](const char* column, const std::string& why) { problems.push_back(Problem{column, why}); };
    for (;;) {
      PgResult r(Binary(fetch.c_str()));
      const int n = PQntuples(r.get());
      for (int i = 0; i < n; ++i) {
        const MovementKeys keys = ReadPgKeys(r.get(), i);
        problems.clear();
        checker.Start();
        ConvertPgMovement(r.get(), i, names, keys, text, error, checker, fail);
        const bool is_unplaced = !PQgetisnull(r.get(), i, kUnplaced);
        // Here the query decides what is unplaced, apart from the conversion, so a row can be
        // reported even when the conversion found no problem.
        if (problems.empty() && !is_unplaced) continue;
        if (is_unplaced) unplaced.assign(PQgetvalue(r.get(), i, kUnplaced), PQgetlength(r.get(), i, kUnplaced));
        std::string head = "ctid ";
        head.append(PQgetvalue(r.get(), i, kCtid), PQgetlength(r.get(), i, kCtid)).append(" ");
        head += is_unplaced ? DescribeMovement(keys, {}, "DTMOVEXTCONS")
                            : DescribeMovement(
                                  keys, TimestampText(PQgetvalue(r.get(), i, kWhen), PQgetlength(r.get(), i, kWhen)));
        head += ": ";
        WriteLines(out, head, is_unplaced ? unplaced.c_str() : nullptr, problems, line, count);
      }
      // A short batch is the last one. 25000 rows come as 10000, 10000 and 5000; 20000 rows take a
      // third fetch that returns none.
      if (n < kBatchRows) break;
    }
    Exec("COMMIT");
    return count;
  }

 private:
  // libpq's messages end in a newline and may span several lines, while each failure here is kept
  // to one: "a\nb\n" becomes "a b".
  static std::string OneLine(std::string m) {
    for (char& c : m)
      if (c == '\n') c = ' ';
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }
  // Takes a null result too, using the connection's message then or when the result has none. It
  // does not free `r`; the caller's PgResult does that as the exception passes.
  [[noreturn]] void Fail(PGresult* r) {
    std::string why = OneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    if (why.empty()) why = OneLine(PQerrorMessage(conn_));
    throw EDatabaseFailure("postgresql", shown_, why);
  }
  // For commands that return no rows. PQexec stops at the first failing statement of a string and
  // returns the last result, so one status check covers both SETs.
  void Exec(const char* sql) {
    PgResult r(PQexec(conn_, sql));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(r.get());
  }
  PGresult* Binary(const char* sql) {
    // The last argument asks for binary results. PQexecParams takes a single statement, so strings
    // of several must go through Exec.
    PGresult* r = PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      // Takes ownership only on this path, so the result outlives the reading of its message and
      // is freed when Fail throws. On success the caller must own it.
      PgResult owned(r);
      Fail(r);
    }
    return r;
  }

  std::string shown_;
  std::string lock_timeout_;
  PGconn* conn_ = nullptr;
};

}  // namespace

CheckCount CheckDatabase(const std::string& uri, const StoreLimits& limits, std::FILE* out) {
  // Opened as the server opens it first: a missing file, a file that is no
  // database of ours, a database out of reach fail with the server's words.
  OpenStore(uri, limits);
  // The checker is a temporary that lives until Run's count is returned or an exception leaves;
  // its destructor then closes the connection, which also ends a transaction left open by a
  // failure.
  if (IsSqliteUri(uri)) return SqliteCheck(SqlitePath(uri), limits).Run(out);
  return PgCheck(uri, limits).Run(out);
}

}  // namespace appserver
