// The SQLite store. A period's movements are read through a covering index on
// DTMOVEXTCONS (a range scan in date order, no table lookups), and the three
// small tables are joined in memory: an index lookup per row for each of them
// is what makes the SQL join several times slower. The period is cut into
// pieces by the days that hold movements (a day, or part of one) that scanner
// threads read at once, each with its own connection; the pieces' rows are
// joined in order into one packet. So a call costs what its rows cost, not
// what its period spans.
//
// The dates are text 'YYYY-MM-DD HH:MM:SS[.fff]', so a day is a text range.
// The ranges of the days 0001-01-01 to 9999-12-31 follow each other without a
// gap from '0001-01-01' to '9999-12-32': a text inside that span is read by
// the call of the day whose range holds it, and fails there when it is no
// date-time of that day. What no call would read is a null, a number (they
// sort before any text), a text outside the span, a blob (after any text), and
// a text between a day's own prefix and the next day ('2008-3-5', '2454530.5'
// in the range of 2008-12-31 and 2454-12-31). Those are found by index
// seeks, one per day that holds movements, and counted again only when the
// file changed (PRAGMA data_version).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/names.h"
#include "appserver/rowtext.h"
#include "appserver/sqlite_rows.h"
#include "appserver/store.h"
#include "rtl/workerpool.h"
#include "services/credit_packet.h"

namespace appserver {

namespace {

using Clock = std::chrono::steady_clock;

// SQLite's memory statistics take one process-wide mutex around every
// allocation, and the sorter of each scanner allocates all the time: with
// several scanners the threads spent more time waiting on that mutex than
// reading. Nothing here reads the statistics. It must be set before SQLite
// starts, so it is set when the program is loaded.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The text after every date-time of 9999-12-31, and before which every day
// of the years 1 to 9999 lies.
constexpr const char* kFirstDayText = "0001-01-01";
constexpr const char* kAfterLastDay = "9999-12-32";

// A piece of the period: DTMOVEXTCONS in [from, until) as text. Its
// movements lie in one day at most (pieces are cut at the days that hold
// movements): `share` is how much of that day it covers, from 0 to 1.
struct Piece {
  std::string from, until;
  double share = 0;
};

using PieceResult = PieceOfAnswer;

// What bounds one call, shared by the connections that work for it.
struct CallBounds {
  Clock::time_point deadline;
  size_t max_bytes = 0;
  std::atomic<size_t> bytes{0};  // packet bytes the pieces have made so far
};

// The columns after the date that order the rows of one date, compared as
// SQLite compares values of any type: null, then numbers by their value
// (integers and reals together), then texts, then blobs, both by their bytes.
struct TieKey {
  struct Value {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
  };
  Value values[5];

  // Before the row is converted: IDTPMOVEXT's text as it is stored, not
  // as its conversion would leave it.
  void Read(sqlite3_stmt* s, const SqliteTypes& t) {
    for (int i = 0; i < 5; ++i) {
      Value& v = values[i];
      v.type = t.of[1 + i];
      if (v.type == SQLITE_INTEGER) {
        v.integer = sqlite3_column_int64(s, 1 + i);
      } else if (v.type == SQLITE_FLOAT) {
        v.real = sqlite3_column_double(s, 1 + i);
      } else if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
        const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, 1 + i))
                                              : sqlite3_column_blob(s, 1 + i);
        v.bytes.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 1 + i)));
      }
    }
  }

  static bool Less(const TieKey& a, const TieKey& b) {
    for (int i = 0; i < 5; ++i)
      if (int c = Compare(a.values[i], b.values[i])) return c < 0;
    return false;
  }

 private:
  static int Rank(int type) {
    switch (type) {
      case SQLITE_NULL:
        return 0;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return 1;
      case SQLITE_TEXT:
        return 2;
      default:
        return 3;
    }
  }
  template <class T>
  static int Sign(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
  }
  // An integer against a real, exactly (no rounding of the integer).
  static int IntegerAgainstReal(int64_t i, double r) {
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    const auto whole = static_cast<int64_t>(r);  // towards zero
    if (i != whole) return Sign(i, whole);
    return Sign(static_cast<double>(0), r - static_cast<double>(whole));
  }
  static int Compare(const Value& a, const Value& b) {
    const int ra = Rank(a.type), rb = Rank(b.type);
    if (ra != rb) return Sign(ra, rb);
    switch (ra) {
      case 0:
        return 0;
      case 1:
        if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return Sign(a.integer, b.integer);
        if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return Sign(a.real, b.real);
        return a.type == SQLITE_INTEGER ? IntegerAgainstReal(a.integer, b.real)
                                        : -IntegerAgainstReal(b.integer, a.real);
      default:
        if (int c = std::memcmp(a.bytes.data(), b.bytes.data(), std::min(a.bytes.size(), b.bytes.size())))
          return c < 0 ? -1 : 1;
        return Sign(a.bytes.size(), b.bytes.size());
    }
  }
};

class Connection {
 public:
  Connection(const std::string& path, const StoreLimits& limits) : path_(path), limits_(limits) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      // The log (and --check) say which file and how to make one; a client
      // learns only SQLite's words.
      std::string where = "cannot open database sqlite:" + path;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        where += " (there is no such file; make one with appserver --generate sqlite:" + path + ")";
      throw EDatabaseFailure("sqlite", where, why);
    }
    sqlite3_busy_handler(db_, &Connection::Busy, this);
    // Often enough to end a long scan soon after its deadline, seldom enough
    // to cost nothing.
    sqlite3_progress_handler(db_, 20000, &Connection::Progress, this);
    // Reads go through a small page cache of its own, not a map of the file:
    // each connection's map would keep the pages it touched resident, the
    // whole file once per scanner, for as long as the server runs. The
    // system's file cache holds them all the same (a month reads as fast).
    // A range scan reads each page once: 512 KiB per connection cost a
    // month nothing against 2 MiB, and a scanner's cache stays resident
    // beside the answer it helps to make (25 MB less at the peak of a month).
    sqlite3_exec(db_, "PRAGMA mmap_size=0; PRAGMA cache_size=-512", nullptr, nullptr, nullptr);
    try {
      // Preparing here finds a file that is no database of ours at once.
      // In date order; the answer's order adds the other columns.
      const std::string by_date =
          "SELECT DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS "
          "FROM MOVEXTCONS WHERE DTMOVEXTCONS >= ?1 AND DTMOVEXTCONS < ?2 ORDER BY DTMOVEXTCONS";
      movements_ = Prepare((by_date + ", CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS").c_str());
      if (AllCompareByBytes()) by_date_ = Prepare(by_date.c_str());
      clients_ = Prepare("SELECT CDCLIENTE, NMFANTCLIE FROM CLIENTE");
      consumers_ = Prepare("SELECT CDCLIENTE, CDCONSUMIDOR, CDIDCONSUMID, NMCONSUMIDOR FROM CONSUMIDOR");
      families_ = Prepare("SELECT CDFAMILISALD, NMFAMILISALD FROM FAMILISALD");
    } catch (...) {
      Release();
      throw;
    }
  }
  ~Connection() { Release(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The limits of the call this connection works for, while `bounds` lives.
  class Working {
   public:
    Working(Connection& c, CallBounds& bounds) : c_(c) { c_.bounds_ = &bounds; }
    ~Working() { c_.bounds_ = nullptr; }

   private:
    Connection& c_;
  };

  // Read again whenever the file changed: a change to them shows at the next call.
  void LoadNames(Names& n) {
    LoadSqliteNames(n, clients_, consumers_, families_,
                    [this](sqlite3_stmt* s, const std::function<void()>& each) { Step(s, each); });
  }

  // The rows of a piece in the answer's order. Read in date order, where the
  // date index gives it without a sort, and the few rows of the same date
  // put in the order of the other columns here, as SQLite compares them:
  // the sort of the whole piece was most of a branch database's time. A
  // piece with a value the packet cannot carry is read again in SQLite's
  // own order, so the failure names the row the ordered read meets first.
  void Scan(const Piece& piece, const Names& names, PieceResult& result, CallBounds& bounds) {
    size_t added = 0;
    if (by_date_) {
      try {
        ScanWith(by_date_, piece, names, result, bounds, added);
        return;
      } catch (const EUnconvertible&) {
        bounds.bytes.fetch_sub(added);
        result = PieceResult{};
      }
    }
    ScanWith(movements_, piece, names, result, bounds, added);
  }

  // `added`: the bytes this read has added to the call's count.
  void ScanWith(sqlite3_stmt* s, const Piece& piece, const Names& names, PieceResult& result, CallBounds& bounds,
                size_t& added) {
    added = 0;
    const bool sort_ties = s == by_date_;
    db::PacketWriter out(services::CreditMovementFields());
    // Room for the piece at once, from the densest piece this scanner has
    // made (per day it covers) and a little more: the string is not copied
    // as it doubles, nor are the pages of the copies touched.
    const size_t head = out.ByteSize();
    if (bytes_per_day_ > 0 && piece.share > 0)
      out.Reserve(head + static_cast<size_t>(bytes_per_day_ * piece.share * 1.1) + 4096);
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, piece.from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, piece.until.c_str(), -1, SQLITE_TRANSIENT);
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() { sqlite3_reset(s); }
    } reset{s};

    DateTimeReader dates;
    std::string text, error;
    size_t row = 0, counted = out.ByteSize();
    // The pieces' bytes together, added up now and then: one piece over the
    // limit, or all of them, stop soon after it is passed.
    auto count_bytes = [&] {
      size_t now = out.ByteSize();
      size_t total = bounds.bytes.fetch_add(now - counted) + (now - counted);
      added += now - counted;
      counted = now;
      if (total > bounds.max_bytes)
        throw EAnswerTooLarge("the packet passed " + std::to_string(bounds.max_bytes) + " bytes");
    };
    // The rows of the last date so far: where each begins in the packet,
    // and the values they are ordered by.
    std::string last_date;
    std::vector<size_t> tie_starts;
    std::vector<TieKey> tie_keys;
    std::vector<uint32_t> order;
    auto order_ties = [&] {
      if (tie_starts.size() > 1) {
        order.resize(tie_starts.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return TieKey::Less(tie_keys[a], tie_keys[b]); });
        if (!std::is_sorted(order.begin(), order.end())) out.ReorderLastRows(tie_starts, order);
      }
      tie_starts.clear();
    };
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++row;
      const SqliteTypes types = ReadSqliteTypes(s);
      const std::string_view dt_text = ReadSqliteDate(s);
      if (sort_ties) {
        if (dt_text != last_date) {
          order_ties();
          last_date.assign(dt_text);
        }
        if (tie_keys.size() <= tie_starts.size()) tie_keys.resize(tie_starts.size() + 1);
        tie_keys[tie_starts.size()].Read(s, types);
        tie_starts.push_back(out.ByteSize());
      }
      MovementKeys keys;
      auto fail = [&](const char* column, const std::string& why) {
        result.failed_row = row;
        throw EUnconvertible(DescribeMovement(keys, dt_text, column) + ": " + column + ": " + why);
      };
      ConvertSqliteMovement(s, names, dates, text, error, types, dt_text, keys, out, fail);
      if ((row & 1023) == 0) count_bytes();
    }
    if (rc != SQLITE_DONE) throw Failure(rc);
    if (sort_ties) order_ties();
    count_bytes();
    result.rows = out.RowCount();
    const size_t rows_bytes = out.ByteSize() - head;
    // Only a piece of a day's hours tells a density: the first and the last
    // may cover a part of no day or span empty days.
    if (piece.share >= 1.0 / 48 && piece.share <= 1)
      bytes_per_day_ = std::max(bytes_per_day_, static_cast<double>(rows_bytes) / piece.share);
    std::string packet = out.Finish();
    // A piece much sparser than the densest gives back the room it did not
    // use: the answer's memory bound counts what the pieces hold.
    if (packet.capacity() > packet.size() + packet.size() / 2 + 65536) packet.shrink_to_fit();
    result.packets.push_back(std::move(packet));
  }

  // The movements no call would read (see the top of the file), the first
  // `list` described; `days` gets the days that hold movements, in order.
  Unplaced Survey(size_t list, std::vector<int32_t>* days) {
    Unplaced found;
    auto note = [&](sqlite3_stmt* s, const char* what) {
      ++found.count;
      if (found.rows.size() >= list) return;
      MovementKeys keys;
      std::optional<int64_t>* slots[3] = {&keys.client, &keys.consumer, &keys.family};
      for (int k = 0; k < 3; ++k)
        if (sqlite3_column_type(s, 1 + k) == SQLITE_INTEGER) *slots[k] = sqlite3_column_int64(s, 1 + k);
      found.rows.push_back("rowid " + std::to_string(sqlite3_column_int64(s, 4)) + " " +
                           DescribeMovement(keys, {}, "DTMOVEXTCONS") + ": DTMOVEXTCONS " + what);
    };
    if (!outside_) {
      // Three index ranges, whatever the planner's statistics say.
      outside_ = Prepare(
          "SELECT typeof(DTMOVEXTCONS), CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, rowid FROM MOVEXTCONS "
          "WHERE DTMOVEXTCONS IS NULL UNION ALL "
          "SELECT typeof(DTMOVEXTCONS), CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, rowid FROM MOVEXTCONS "
          "WHERE DTMOVEXTCONS < '0001-01-01' UNION ALL "
          "SELECT typeof(DTMOVEXTCONS), CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, rowid FROM MOVEXTCONS "
          "WHERE DTMOVEXTCONS >= '9999-12-32'");
      // Stepped on from each day's next prefix: the first value there is
      // either a day that holds movements or a text between two days.
      seek_ = Prepare(
          "SELECT DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, rowid FROM MOVEXTCONS "
          "WHERE DTMOVEXTCONS >= ?1 AND DTMOVEXTCONS < '9999-12-32' ORDER BY DTMOVEXTCONS");
    }
    const char* const kNoDateText = UnplacedDateWords(SQLITE_TEXT);
    Step(outside_, [&] {
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(outside_, 0));
      note(outside_, UnplacedDateWords(type == "null"   ? SQLITE_NULL
                                       : type == "text" ? SQLITE_TEXT
                                       : type == "blob" ? SQLITE_BLOB
                                                        : SQLITE_FLOAT));
    });
    std::string from = kFirstDayText;
    for (;;) {
      sqlite3_reset(seek_);
      sqlite3_bind_text(seek_, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
      int rc;
      bool jumped = false;
      while ((rc = sqlite3_step(seek_)) == SQLITE_ROW) {
        std::string_view v(reinterpret_cast<const char*>(sqlite3_column_text(seek_, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(seek_, 0)));
        int32_t day;
        if (LeadingDay(v, day)) {
          if (days) days->push_back(day);
          // On past every text that begins with this day.
          from.assign(v.data(), 10);
          ++from[9];
          jumped = true;
          break;
        }
        note(seek_, kNoDateText);
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::string why = sqlite3_errmsg(db_);
        sqlite3_reset(seek_);
        throw Failure(rc, why);
      }
      if (!jumped) break;
    }
    sqlite3_reset(seek_);
    return found;
  }

  // Changes when another connection changed the file (any write of ours is none).
  int64_t DataVersion() {
    if (!data_version_) data_version_ = Prepare("PRAGMA data_version");
    int64_t v = 0;
    Step(data_version_, [&] { v = sqlite3_column_int64(data_version_, 0); });
    return v;
  }

  void Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw Failure(rc);
  }

 private:
  void Release() {
    for (sqlite3_stmt* p : {movements_, by_date_, clients_, consumers_, families_, outside_, seek_, data_version_})
      sqlite3_finalize(p);
    sqlite3_close(db_);
    db_ = nullptr;
  }

  // True when every column the answer is ordered by compares by its bytes
  // (BINARY, the default): the order of the rows of one date is then kept
  // here exactly as SQLite keeps it.
  bool AllCompareByBytes() {
    for (const char* column :
         {"DTMOVEXTCONS", "CDCLIENTE", "CDCONSUMIDOR", "CDFAMILISALD", "IDTPMOVEXT", "VRMOVEXTCONS"}) {
      const char* collation = nullptr;
      if (sqlite3_table_column_metadata(db_, "main", "MOVEXTCONS", column, nullptr, &collation, nullptr, nullptr,
                                        nullptr) != SQLITE_OK ||
          !collation || sqlite3_stricmp(collation, "BINARY") != 0)
        return false;
    }
    return true;
  }

  // Waits for a lock another session holds, up to the lock limit and never
  // past the call's deadline.
  static int Busy(void* self, int attempt) {
    auto* c = static_cast<Connection*>(self);
    Clock::time_point now = Clock::now();
    if (attempt == 0) c->busy_since_ = now;
    if (now - c->busy_since_ >= c->limits_.lock_timeout) return 0;
    if (c->bounds_ && now >= c->bounds_->deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 20 ? 1 : 10));
    return 1;
  }
  static int Progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    return c->bounds_ && Clock::now() >= c->bounds_->deadline ? 1 : 0;
  }

  // The failure of a step: a limit of the call passed, or the database's own error.
  EDatabaseFailure Failure(int rc, std::string why = {}) const {
    if (why.empty()) why = sqlite3_errmsg(db_);
    bool late = bounds_ && Clock::now() >= bounds_->deadline;
    if ((rc & 0xff) == SQLITE_INTERRUPT || ((rc & 0xff) == SQLITE_BUSY && late)) {
      why = TookLonger(limits_);
    } else if ((rc & 0xff) == SQLITE_BUSY) {
      why = LockedByAnotherSession(limits_, Locked::kDatabase);  // SQLite locks the whole file
    }
    return EDatabaseFailure("sqlite", "sqlite:" + path_, why);
  }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) throw Failure(rc);
    return s;
  }

  void Step(sqlite3_stmt* s, const std::function<void()>& each) {
    sqlite3_reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) each();
    std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_reset(s);
    if (!why.empty()) throw Failure(rc, why);
  }

  std::string path_;
  StoreLimits limits_;
  double bytes_per_day_ = 0;  // the most packet bytes per day a piece of this scanner made
  CallBounds* bounds_ = nullptr;
  Clock::time_point busy_since_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* movements_ = nullptr;  // in the answer's order
  sqlite3_stmt* by_date_ = nullptr;    // in date order; null when SQLite's order cannot be kept here
  sqlite3_stmt* clients_ = nullptr;
  sqlite3_stmt* consumers_ = nullptr;
  sqlite3_stmt* families_ = nullptr;
  sqlite3_stmt* outside_ = nullptr;
  sqlite3_stmt* seek_ = nullptr;
  sqlite3_stmt* data_version_ = nullptr;
};

// What the file holds, as of one data_version: the days that hold movements,
// how many movements no call would read, and the names the movements are
// joined with.
struct Catalog {
  int64_t version = 0;
  size_t unplaced = 0;
  std::vector<int32_t> days;
  Names names;
};

// Cuts [first, last] into pieces at the days that hold movements, each piece
// running on to the next such day, so together they cover the whole range
// (a text between two days is read, and fails, too). Each day is cut into
// parts of hours, about sixteen pieces a scanner in all: with a few pieces
// a scanner, the last round left most scanners idle (a month in 62 pieces on
// 15 scanners: 0.10 s; in 248: 0.075 s). Text
// bounds: 'YYYY-MM-DD' sorts before every time of its day, 'YYYY-MM-DD HH'
// before the times from that hour.
std::vector<Piece> Pieces(const DayRange& range, const std::vector<int32_t>& days, int scanners) {
  const auto first = static_cast<int32_t>(range.first), last = static_cast<int32_t>(range.last);
  auto begin = std::lower_bound(days.begin(), days.end(), first);
  auto end = std::upper_bound(begin, days.end(), last);
  const int count = static_cast<int>(end - begin);
  const int per_day = std::clamp((16 * scanners + std::max(count, 1) - 1) / std::max(count, 1), 1, 24);
  const int step = (24 + per_day - 1) / per_day;
  const std::string until =
      last >= static_cast<int32_t>(rtl::EncodeDate(9999, 12, 31)) ? kAfterLastDay : DayText(range.last + 1);
  std::vector<Piece> out;
  std::string from = DayText(range.first);
  int from_hour = -1;  // -1: `from` lies before the first day that holds movements
  auto share = [&](int to_hour) { return from_hour < 0 ? 0.0 : (to_hour - from_hour) / 24.0; };
  for (auto it = begin; it != end; ++it) {
    std::string day = DayText(*it);
    if (day != from) {
      out.push_back(Piece{from, day, share(24)});
      from = day;
    }
    from_hour = 0;
    for (int h = step; h < 24; h += step) {
      char hour[16];
      std::snprintf(hour, sizeof hour, " %02d", h);
      out.push_back(Piece{from, day + hour, share(h)});
      from = day + hour;
      from_hour = h;
    }
  }
  out.push_back(Piece{from, until, share(24)});
  return out;
}

class SqliteStore : public CredConsStore {
 public:
  SqliteStore(const std::string& path, int scanners, const StoreLimits& limits)
      : path_(path),
        limits_(limits),
        surveyor_(path, limits),  // fails now for a missing file or a foreign one
        workers_(scanners) {}

  bool Shared() const override { return true; }

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) override {
    CallBounds bounds;
    bounds.deadline = Clock::now() + limits_.call_timeout;
    bounds.max_bytes = limits_.max_packet_bytes;
    std::shared_ptr<const Catalog> catalog = CurrentCatalog(bounds);
    if (catalog->unplaced) throw EUnconvertible(UnplacedFailure(catalog->unplaced));

    const Names* names = &catalog->names;

    std::vector<Piece> pieces = Pieces(days, catalog->days, workers_.Threads());
    std::vector<PieceResult> results(pieces.size());
    AnswerInOrder order(results, sink, limits_.max_packet_bytes);
    bounds.max_bytes = order.MaxBytes();
    auto scan = [&](size_t i) {
      return [&, i](Connection& c) {
        try {
          Connection::Working working(c, bounds);
          c.Scan(pieces[i], *names, results[i], bounds);
        } catch (...) {
          results[i].error = std::current_exception();
        }
      };
    };
    // When the growth is reported, the pieces are handed out a few at a
    // time, and before each the answer is told as it now looks: the memory
    // the pieces made hold, and what the pieces not finished are expected
    // to make (their share of the largest whole day seen, half as much
    // again: a piece's string has room to grow). So a call asks for its
    // whole answer before its first piece, and waits for room there, not
    // half made and holding what others need; and it holds no scanner while
    // it waits. Until a whole day has been seen, one piece goes at a time.
    if (!grown) {
      std::vector<std::function<void(Connection&)>> jobs;
      for (size_t i = 0; i < pieces.size(); ++i) jobs.push_back(scan(i));
      Run(std::move(jobs));
      return order.End();
    }
    // Two pieces a scanner: one to take up while the call waits on the oldest.
    const auto window = 2 * static_cast<size_t>(workers_.Threads());
    struct Running {
      size_t piece;
      std::future<void> done;
    };
    std::deque<Running> running;
    double shares = 0;
    for (const Piece& piece : pieces) shares += piece.share;
    AnswerMeter meter(largest_day_, shares, 1.5, order.HandsOn());
    auto finish_oldest = [&] {
      Running r = std::move(running.front());
      running.pop_front();
      r.done.get();  // a scanner that could not open its connection
      meter.Finished(pieces[r.piece].from, pieces[r.piece].share, results[r.piece].packets);
      order.Finished(r.piece);
    };
    try {
      for (size_t next = 0; next < pieces.size(); ++next) {
        if (running.size() >= window || (meter.Largest() == 0 && !running.empty())) finish_oldest();
        grown(meter.Expected());
        running.push_back(Running{next, Submit(scan(next))});
      }
      while (!running.empty()) finish_oldest();
    } catch (...) {
      for (auto& r : running) r.done.wait();  // the jobs use what this frame holds
      throw;
    }
    return order.End();
  }

  Unplaced FindUnplaced(size_t list) override {
    CallBounds bounds;
    bounds.deadline = Clock::now() + limits_.call_timeout;
    std::lock_guard<std::mutex> lock(survey_mutex_);
    Connection::Working working(surveyor_, bounds);
    return surveyor_.Survey(list, nullptr);
  }

 private:
  // The catalog as of now: surveyed again only when the file changed since.
  // One read transaction, so the version and the survey see the same file.
  std::shared_ptr<const Catalog> CurrentCatalog(CallBounds& bounds) {
    std::lock_guard<std::mutex> lock(survey_mutex_);
    Connection::Working working(surveyor_, bounds);
    surveyor_.Exec("BEGIN");
    try {
      int64_t version = surveyor_.DataVersion();
      if (!catalog_ || catalog_->version != version) {
        auto fresh = std::make_shared<Catalog>();
        fresh->version = version;
        fresh->unplaced = surveyor_.Survey(0, &fresh->days).count;
        surveyor_.LoadNames(fresh->names);
        catalog_ = std::move(fresh);
      }
      surveyor_.Exec("COMMIT");
    } catch (...) {
      try {
        surveyor_.Exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    return catalog_;
  }

  // Runs jobs on the scanners and the caller's thread and waits for
  // all of them; rethrows the first failure of a job that did not catch its
  // own. Each job works on the connection of its slot.
  void Run(std::vector<std::function<void(Connection&)>> jobs) {
    std::vector<rtl::WorkerPool::Job> runs;
    runs.reserve(jobs.size());
    for (auto& j : jobs) runs.push_back([this, job = std::move(j)](size_t slot) { job(ConnectionOf(slot)); });
    workers_.RunAll(std::move(runs));
  }

  // Hands one job to the scanners; the future ends with it.
  std::future<void> Submit(std::function<void(Connection&)> job) {
    return workers_.Submit([this, job = std::move(job)](size_t slot) { job(ConnectionOf(slot)); });
  }

  // The slot's own connection, opened on its first job: a slot serves one
  // job at a time.
  Connection& ConnectionOf(size_t slot) {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (slot >= connections_.size()) connections_.resize(slot + 1);
    if (!connections_[slot]) connections_[slot] = std::make_unique<Connection>(path_, limits_);
    return *connections_[slot];
  }

  std::string path_;
  StoreLimits limits_;
  // One connection of its own for the survey: data_version compares only
  // within one connection.
  std::mutex survey_mutex_;
  Connection surveyor_;
  std::shared_ptr<const Catalog> catalog_;
  // The most packet bytes one day that holds movements has made, for
  // counting pieces against the memory bound before they are made.
  std::atomic<size_t> largest_day_{0};
  std::mutex connections_mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;  // by slot of the pool
  // The scanners. After the connections: they end before them. The
  // server's own workers cannot scan: while a month is made the others
  // wait for room in the answer budget, and the month would be scanned by
  // its caller alone.
  rtl::WorkerPool workers_;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int scanners, const StoreLimits& limits) {
  return std::make_unique<SqliteStore>(path, std::max(1, scanners), limits);
}

}  // namespace appserver
