/*
 * Fills a SQLite file or a PostgreSQL database with four tables and, when options are given, a
 * repeatable month of sample rows. CreateSchema and Generate both go through Make, which picks the
 * engine from the URI; a null options pointer means tables and index without rows. Consumers
 * builds the people first, then ForEachMovement draws movements that refer to them and hands each
 * to a callback, so both engines get the same sequence. Sqlite and Postgres each own a connection
 * and turn library failures into db::EDatabaseError.
 */
#include "appserver/generator.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appserver/uri.h"
#include "data/packet.h"
#include "rtl/datetime.h"

namespace appserver {

namespace {

// ---- the sample's data -------------------------------------------------------

// Names as the database stores them (UTF-8). They use accented letters and
// the CP1252-only characters € ’ – so every conversion step is exercised.
const char* const kClients[] = {"PADARIA SÃO JOSÉ",     "AÇOUGUE BOM PREÇO",   "CAFÉ DA ESQUINA",
                                "COLÉGIO SANTA MÔNICA", "CANTINA D’ÁGUA",      "MERCEARIA AÇÚCAR & CIA",
                                "LANCHONETE €CONÔMICA", "RESTAURANTE ÀS DUAS", "FARMÁCIA SAÚDE – CENTRO",
                                "PAPELARIA ÂNCORA",     "SORVETERIA PINGÜIM",  "QUITANDA DO JOÃO"};
const char* const kFamilies[] = {"CRÉDITO CANTINA", "DÉBITO LOJA", "BÔNUS FIDELIDADE", "VALE-REFEIÇÃO"};
// Consumers indexes this list with % 16 and kLast with % 12, and ForEachMovement takes
// kTrickyAmounts with % 8. Those divisors are plain numbers and must follow the array lengths.
const char* const kFirst[] = {"JOSÉ",   "MARIA", "JOÃO",      "ANDRÉ",  "LÚCIA",  "CÉSAR",  "INÊS",   "GONÇALO",
                              "ÂNGELA", "BRÁS",  "CONCEIÇÃO", "MÁRCIO", "FÁTIMA", "OTÁVIO", "HELENA", "ZÉLIA"};
const char* const kLast[] = {"SILVA",    "ARAÚJO", "GONÇALVES", "MAGALHÃES", "BRAGANÇA", "PÁDUA",
                             "ASSUNÇÃO", "ROMÃO",  "FALCÃO",    "LEÃO",      "CORRÊA",   "D’ÁVILA"};
// Amounts whose two-decimal rounding goes wrong with naive formatting.
const char* const kTrickyAmounts[] = {"0.125", "1.005", "2.675", "-0.125", "-1.005", "0.005", "-2.675", "1234567.895"};

constexpr int kClientCount = sizeof kClients / sizeof kClients[0];
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// The seed is the whole state and the arithmetic is fixed-width, so one seed gives one sequence on
// every platform.
struct Rng {
  uint64_t state;
  uint64_t Next() {  // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

struct Consumer {
  int client, consumer;
  std::string id;  // empty: null
  std::string name;
};

// Date and amount stay text so that PostgreSQL receives the exact decimals; the SQLite path
// converts the amount to a double.
struct Movement {
  int client, consumer, family;
  char when[32];
  const char* type;  // nullptr: null
  char amount[32];
};

// One consumer for every 20 movements, held between 24 and 20000: 400 rows give 24, 100000 give
// 5000, a million give 20000.
int64_t ConsumerCount(int64_t rows) { return std::min<int64_t>(20000, std::max<int64_t>(24, rows / 20)); }

std::vector<Consumer> Consumers(int64_t rows) {
  std::vector<Consumer> out;
  int64_t n = ConsumerCount(rows);
  for (int64_t j = 0; j < n; ++j) {
    Consumer c;
    // Consumers are dealt to the clients in turn, with both keys counted from 1: j = 0 gives (1,
    // 1), j = 11 gives (12, 1), j = 12 gives (1, 2). No pair repeats, as CONSUMIDOR's primary key
    // requires.
    c.client = static_cast<int>(j % kClientCount) + 1;
    c.consumer = static_cast<int>(j / kClientCount) + 1;
    if (j % 13 != 5) {
      char id[32];
      std::snprintf(id, sizeof id, "CID%06lld", static_cast<long long>(j + 1));
      c.id = id;
    }
    // The three indexes act as digits of one number, so 16 * 12 * 12 = 2304 names pass before one
    // comes again; j = 17 gives MARIA ARAÚJO SILVA.
    c.name = std::string(kFirst[j % 16]) + " " + kLast[(j / 16) % 12] + " " + kLast[(j / 192) % 12];
    out.push_back(std::move(c));
  }
  return out;
}

// The order of the rng.Next calls is part of the data: adding, removing or moving one changes the
// rows that follow. The consumer list must not be empty, since its size is a divisor. The Movement
// passed to `each` lives just for that call.
void ForEachMovement(const GenerateOptions& o, const std::vector<Consumer>& consumers,
                     const std::function<void(const Movement&)>& each) {
  Rng rng{static_cast<uint64_t>(o.year) * 100 + static_cast<uint64_t>(o.month)};
  int days = rtl::DaysInMonth(o.year, o.month);
  int64_t span = int64_t{days} * 86400;
  for (int64_t i = 0; i < o.rows; ++i) {
    Movement m;
    const Consumer& c = consumers[rng.Next() % consumers.size()];
    m.client = c.client;
    m.consumer = c.consumer;
    m.family = static_cast<int>(rng.Next() % kFamilyCount) + 1;
    int64_t sec = static_cast<int64_t>(rng.Next() % static_cast<uint64_t>(span));
    int ms = rng.Next() % 4 == 0 ? static_cast<int>(rng.Next() % 1000) : 0;
    // The draws above are already made, so forcing these two rows does not shift the sequence for
    // the later ones.
    if (i == 0) sec = 0, ms = 0;           // the month's first instant
    if (i == 1) sec = span - 1, ms = 999;  // and its last
    int day = static_cast<int>(sec / 86400) + 1, rest = static_cast<int>(sec % 86400);
    int n = std::snprintf(m.when, sizeof m.when, "%04d-%02d-%02d %02d:%02d:%02d", o.year, o.month, day, rest / 3600,
                          rest / 60 % 60, rest % 60);
    // Without milliseconds the text has 19 characters, with them 23. The shorter form is a prefix
    // of the longer within the same second, so SQLite's text comparison still gives time order.
    if (ms) std::snprintf(m.when + n, sizeof m.when - n, ".%03d", ms);
    // Rows 3, 40, 77 and so on walk through the tricky amounts in turn: row 3 takes "0.125", row
    // 40 takes "1.005".
    if (i % 37 == 3) {
      std::snprintf(m.amount, sizeof m.amount, "%s", kTrickyAmounts[(i / 37) % 8]);
    } else {
      // Ranges from -200.00 to 499.99. The sign is written apart because integer division drops it
      // for small values: -5 cents gives 0 and 05, hence "-0.05".
      long long cents = static_cast<long long>(rng.Next() % 70000) - 20000;
      std::snprintf(m.amount, sizeof m.amount, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                    std::llabs(cents) % 100);
    }
    m.type = i % 499 == 7 ? nullptr : (m.amount[0] == '-' ? "D" : "C");
    each(m);
  }
}

double Amount(const char* text) {
  double v = 0;
  // from_chars takes '.' as the decimal point whatever the locale, where strtod would follow the
  // locale. Text that is no number leaves 0.
  std::from_chars(text, text + std::strlen(text), v);
  return v;
}

// ---- SQLite -------------------------------------------------------------------

const char* const kSqliteSchema =
    "CREATE TABLE CLIENTE (CDCLIENTE INTEGER PRIMARY KEY, NMFANTCLIE TEXT);"
    "CREATE TABLE CONSUMIDOR (CDCLIENTE INTEGER, CDCONSUMIDOR INTEGER, CDIDCONSUMID TEXT,"
    " NMCONSUMIDOR TEXT, PRIMARY KEY (CDCLIENTE, CDCONSUMIDOR));"
    "CREATE TABLE FAMILISALD (CDFAMILISALD INTEGER PRIMARY KEY, NMFAMILISALD TEXT);"
    "CREATE TABLE MOVEXTCONS (CDCLIENTE INTEGER, CDCONSUMIDOR INTEGER, CDFAMILISALD INTEGER,"
    " DTMOVEXTCONS TEXT, IDTPMOVEXT TEXT, VRMOVEXTCONS NUMERIC(15,3));"
    // Covering: a period's movements come out of the index alone, in order.
    "CREATE INDEX IX_MOVEXTCONS_DT ON MOVEXTCONS (DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR,"
    " CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS);";

// Owns the connection and must not be copied, as both copies would close the same handle.
class Sqlite {
 public:
  Sqlite(const std::string& path, bool create) : path_(path) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. It holds the message and must
      // be closed here, since the destructor does not run for a constructor that throws.
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw db::EDatabaseError("cannot open database sqlite:" + path + ": " + why);
    }
  }
  ~Sqlite() { sqlite3_close(db_); }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw db::EDatabaseError("sqlite:" + path_ + ": " + why);
    }
  }
  // The caller finalizes the statement, unless Run fails and has done so already.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      throw db::EDatabaseError("sqlite:" + path_ + ": " + sqlite3_errmsg(db_));
    return s;
  }
  void Run(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) {
      std::string why = sqlite3_errmsg(db_);
      sqlite3_finalize(s);
      throw db::EDatabaseError("sqlite:" + path_ + ": " + why);
    }
    // Makes the statement ready for the next row's values; they cannot be bound again before a
    // reset.
    sqlite3_reset(s);
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

void BuildSqlite(const std::string& path, const GenerateOptions* o) {
  Sqlite db(path, false);  // the empty file mkstemp made
  db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
  // The index is made after the rows: one sort instead of a million inserts into it.
  std::string schema = kSqliteSchema;
  // Everything from the first CREATE INDEX onwards is held back, so the index has to stay last in
  // kSqliteSchema.
  std::string index = schema.substr(schema.find("CREATE INDEX"));
  schema.resize(schema.find("CREATE INDEX"));
  db.Exec(schema.c_str());
  if (o) {
    std::vector<Consumer> consumers = Consumers(o->rows);
    sqlite3_stmt* s = db.Prepare("INSERT INTO CLIENTE VALUES (?1, ?2)");
    for (int i = 0; i < kClientCount; ++i) {
      sqlite3_bind_int(s, 1, i + 1);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must live until
      // Run has stepped the statement. The arrays, the consumer list and the Movement all do.
      sqlite3_bind_text(s, 2, kClients[i], -1, SQLITE_STATIC);
      db.Run(s);
    }
    sqlite3_finalize(s);
    s = db.Prepare("INSERT INTO FAMILISALD VALUES (?1, ?2)");
    for (int i = 0; i < kFamilyCount; ++i) {
      sqlite3_bind_int(s, 1, i + 1);
      sqlite3_bind_text(s, 2, kFamilies[i], -1, SQLITE_STATIC);
      db.Run(s);
    }
    sqlite3_finalize(s);
    s = db.Prepare("INSERT INTO CONSUMIDOR VALUES (?1, ?2, ?3, ?4)");
    for (const Consumer& c : consumers) {
      sqlite3_bind_int(s, 1, c.client);
      sqlite3_bind_int(s, 2, c.consumer);
      if (c.id.empty())
        sqlite3_bind_null(s, 3);
      else
        sqlite3_bind_text(s, 3, c.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 4, c.name.c_str(), -1, SQLITE_STATIC);
      db.Run(s);
    }
    sqlite3_finalize(s);
    s = db.Prepare("INSERT INTO MOVEXTCONS VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ForEachMovement(*o, consumers, [&](const Movement& m) {
      sqlite3_bind_int(s, 1, m.client);
      sqlite3_bind_int(s, 2, m.consumer);
      sqlite3_bind_int(s, 3, m.family);
      sqlite3_bind_text(s, 4, m.when, -1, SQLITE_STATIC);
      if (m.type)
        sqlite3_bind_text(s, 5, m.type, -1, SQLITE_STATIC);
      else
        sqlite3_bind_null(s, 5);
      sqlite3_bind_double(s, 6, Amount(m.amount));
      db.Run(s);
    });
    sqlite3_finalize(s);
  }
  db.Exec(index.c_str());
  db.Exec("COMMIT; ANALYZE");
}

// Made under a name of its own in the same folder and renamed over the
// former file only when whole: a failure (a full disk) leaves that file as
// it was, and no half-made one under its name.
void GenerateSqlite(const std::string& path, const GenerateOptions* o) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/data/x.sqlite" gives "/data/.x.sqlite.XXXXXX", whose X's mkstemp replaces in place. Staying
  // in one folder keeps the later rename within one file system, where it is atomic.
  std::string tmp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw db::EDatabaseError("cannot create a file in " + dir + ": " + std::strerror(errno));
  // The mode the former file had, else what a new file gets.
  struct stat st;
  // The mask can be read only by setting it, so it is put back at once. mkstemp makes files with
  // mode 0600; with a mask of 022 a new database gets 0644 instead.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
  ::close(fd);
  try {
    BuildSqlite(tmp, o);
    // A journal beside the former file would be played back into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::string p = path + suffix;
      if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        throw db::EDatabaseError("cannot replace " + path + ": cannot remove " + p + ": " + std::strerror(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0)
      throw db::EDatabaseError("cannot replace " + path + ": " + std::strerror(errno));
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

// ---- PostgreSQL -----------------------------------------------------------------

const char* const kPostgresSchema =
    "DROP TABLE IF EXISTS MOVEXTCONS, CONSUMIDOR, CLIENTE, FAMILISALD;"
    "CREATE TABLE CLIENTE (CDCLIENTE integer PRIMARY KEY, NMFANTCLIE text);"
    "CREATE TABLE CONSUMIDOR (CDCLIENTE integer, CDCONSUMIDOR integer, CDIDCONSUMID text,"
    " NMCONSUMIDOR text, PRIMARY KEY (CDCLIENTE, CDCONSUMIDOR));"
    "CREATE TABLE FAMILISALD (CDFAMILISALD integer PRIMARY KEY, NMFAMILISALD text);"
    "CREATE TABLE MOVEXTCONS (CDCLIENTE integer, CDCONSUMIDOR integer, CDFAMILISALD integer,"
    " DTMOVEXTCONS timestamp, IDTPMOVEXT text, VRMOVEXTCONS numeric(15,3));";
const char* const kPostgresIndex = "CREATE INDEX IX_MOVEXTCONS_DT ON MOVEXTCONS (DTMOVEXTCONS);";

// Owns the connection and keeps the URI just in its redacted form, for messages. Closing it with a
// transaction open makes the server roll that back, which is how a throw undoes GeneratePostgres
// before its COMMIT.
class Postgres {
 public:
  explicit Postgres(const std::string& uri) : shown_(RedactUri(uri)) {
    KeepSecretsOutOfTexts(uri);
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string why = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw db::EDatabaseError("cannot open database " + shown_ + ": " + Scrubbed(Trim(why)));
    }
    PQsetClientEncoding(conn_, "UTF8");
    // "table does not exist, skipping" and the like are no news here.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~Postgres() { PQfinish(conn_); }
  void Exec(const std::string& sql) {
    // PQexec accepts several statements, stops at the first that fails and returns the last
    // result. A null result reads as a fatal error, so it needs no test of its own.
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string why = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw db::EDatabaseError(shown_ + ": " + Scrubbed(Trim(why)));
  }
  // COPY table FROM STDIN in text form; `fill` appends the lines.
  void Copy(const std::string& table, const std::function<void(std::string&)>& fill) {
    PGresult* r = PQexec(conn_, ("COPY " + table + " FROM STDIN").c_str());
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ok) throw db::EDatabaseError(shown_ + ": " + Scrubbed(Trim(PQerrorMessage(conn_))));
    std::string buf;
    fill(buf);
    // Pieces of 1 MiB may split a line, which COPY allows: 2500000 bytes go as 1048576, 1048576
    // and 402848.
    for (size_t at = 0; at < buf.size(); at += 1 << 20) {
      size_t n = std::min<size_t>(1 << 20, buf.size() - at);
      if (PQputCopyData(conn_, buf.data() + at, static_cast<int>(n)) != 1)
        throw db::EDatabaseError(shown_ + ": " + Scrubbed(Trim(PQerrorMessage(conn_))));
    }
    if (PQputCopyEnd(conn_, nullptr) != 1)
      throw db::EDatabaseError(shown_ + ": " + Scrubbed(Trim(PQerrorMessage(conn_))));
    // PQputCopyEnd just sends the end mark; whether the server took the rows is known from this
    // result. The ones after it are read until null, which ends the command.
    r = PQgetResult(conn_);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string why = PQresultErrorMessage(r);
    PQclear(r);
    while ((r = PQgetResult(conn_))) PQclear(r);
    if (!ok) throw db::EDatabaseError(shown_ + ": " + Scrubbed(Trim(why)));
  }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string shown_;
  PGconn* conn_ = nullptr;
};

void GeneratePostgres(const std::string& uri, const GenerateOptions* o) {
  Postgres pg(uri);
  // One transaction: a failure leaves the former tables as they were.
  pg.Exec("BEGIN");
  pg.Exec(kPostgresSchema);
  if (o) {
    std::vector<Consumer> consumers = Consumers(o->rows);
    // COPY's text form separates columns with tabs and rows with newlines, and reads \N as null.
    // Values go in unescaped, so sample names must hold no tab, newline or backslash.
    pg.Copy("CLIENTE", [&](std::string& b) {
      for (int i = 0; i < kClientCount; ++i) b += std::to_string(i + 1) + "\t" + kClients[i] + "\n";
    });
    pg.Copy("FAMILISALD", [&](std::string& b) {
      for (int i = 0; i < kFamilyCount; ++i) b += std::to_string(i + 1) + "\t" + kFamilies[i] + "\n";
    });
    pg.Copy("CONSUMIDOR", [&](std::string& b) {
      for (const Consumer& c : consumers)
        b += std::to_string(c.client) + "\t" + std::to_string(c.consumer) + "\t" + (c.id.empty() ? "\\N" : c.id) +
             "\t" + c.name + "\n";
    });
    pg.Copy("MOVEXTCONS", [&](std::string& b) {
      ForEachMovement(*o, consumers, [&](const Movement& m) {
        char line[160];
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%s\t%s\t%s\n", m.client, m.consumer, m.family, m.when,
                      m.type ? m.type : "\\N", m.amount);
        b += line;
      });
    });
  }
  // Made after the rows, as for SQLite, and inside the transaction, so the new tables appear
  // together with their index.
  pg.Exec(kPostgresIndex);
  pg.Exec("COMMIT");
  pg.Exec("ANALYZE");
}

void Make(const std::string& uri, const GenerateOptions* o) {
  if (IsSqliteUri(uri)) {
    GenerateSqlite(SqlitePath(uri), o);
  } else if (IsPostgresUri(uri)) {
    GeneratePostgres(uri, o);
  } else {
    throw db::EDatabaseError("database '" + RedactUri(uri) + "': expected sqlite:PATH or postgresql://...");
  }
}

}  // namespace

void CreateSchema(const std::string& uri) { Make(uri, nullptr); }

void Generate(const std::string& uri, const GenerateOptions& options) { Make(uri, &options); }

void ExecSql(const std::string& uri, const std::string& sql) {
  if (IsSqliteUri(uri)) {
    // Opened without the create flag: a missing file raises instead of becoming an empty database.
    Sqlite db(SqlitePath(uri), false);
    db.Exec(sql.c_str());
  } else if (IsPostgresUri(uri)) {
    Postgres pg(uri);
    // PostgreSQL runs all statements of this one call as a single transaction unless they hold
    // their own BEGIN or COMMIT; SQLite commits each by itself.
    pg.Exec(sql);
  } else {
    throw db::EDatabaseError("database '" + RedactUri(uri) + "': expected sqlite:PATH or postgresql://...");
  }
}

std::string DefaultDatabaseUri() {
  // A systemd service's own state folder (StateDirectory=), the first when it has several.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
    std::string dir = state;
    // "/var/lib/a:/var/lib/b" gives sqlite:/var/lib/a/appserver.sqlite. Without a colon, find
    // returns npos and substr keeps the whole text.
    return "sqlite:" + dir.substr(0, dir.find(':')) + "/appserver.sqlite";
  }
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.local/share";
  } else {
    base = ".";
  }
  return "sqlite:" + base + "/desk/appserver.sqlite";
}

bool EnsureDatabase(const std::string& sqlite_uri) {
  std::string path = SqlitePath(sqlite_uri);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return false;
  // Makes each parent in turn, outermost first. The search starts at 1 to pass over a leading '/',
  // and the file name is not made a folder because no slash follows it. Folders that exist already
  // are fine.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      throw db::EDatabaseError("cannot create folder " + dir + ": " + std::strerror(errno));
  }
  GenerateOptions sample;
  GenerateSqlite(path, &sample);
  return true;
}

}  // namespace appserver
