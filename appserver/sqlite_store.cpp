// The SQLite store. A period's movements are read through a covering index on
// DTMOVEXTCONS (a range scan in date order, no table lookups), and the three
// small tables are joined in memory: an index lookup per row for each of them
// is what makes the SQL join several times slower. The period is cut into
// pieces by the days that hold movements (a day, or part of one) that worker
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
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/call_deadline.h"
#include "appserver/messages.h"
#include "appserver/names.h"
#include "appserver/row_bytes.h"
#include "appserver/rowtext.h"
#include "appserver/sqlite_rows.h"
#include "appserver/store.h"
#include "rtl/orderedwindow.h"
#include "rtl/workerpool.h"
#include "services/credit_packet.h"

namespace appserver {

namespace {

using Clock = std::chrono::steady_clock;

// SQLite's memory statistics take one process-wide mutex around every
// allocation, and the sorter of each worker allocates all the time: with
// several workers the threads spent more time waiting on that mutex than
// reading. Nothing here reads the statistics. It must be set before SQLite
// starts, so it is set when the program is loaded.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The first day's text: no day of the years 1 to 9999 lies before it.
constexpr const char* kFirstDayText = "0001-01-01";

// The columns after the date that order the rows of one date, compared as
// SQLite compares values of any type: null, then numbers by their value
// (integers and reals together), then texts, then blobs, both by their bytes.
// The keys of all the rows of one date, their texts and blobs in one buffer.
class TieKeys {
 public:
  static constexpr int kColumns = 5;

  void Clear() {
    rows_ = 0;
    bytes_.clear();
  }

  // Before the row is converted: IDTPMOVEXT's text as it is stored, not
  // as its conversion would leave it.
  void Add(const SqliteTypes& t) {
    Value* row = NewRow();
    for (int i = 0; i < kColumns; ++i) {
      sqlite3_value* value = t.value[1 + i];
      switch (t.of[1 + i]) {
        case SQLITE_INTEGER:
          row[i].SetInteger(sqlite3_value_int64(value));
          break;
        case SQLITE_FLOAT:
          row[i].SetReal(sqlite3_value_double(value));
          break;
        case SQLITE_TEXT:
          SetBytes(row[i], SQLITE_TEXT, sqlite3_value_text(value), sqlite3_value_bytes(value));
          break;
        case SQLITE_BLOB:
          SetBytes(row[i], SQLITE_BLOB, sqlite3_value_blob(value), sqlite3_value_bytes(value));
          break;
        default:
          row[i].type = SQLITE_NULL;
          break;
      }
    }
  }
  // A row of integer keys, its IDTPMOVEXT null, an integer or a text, and
  // its VRMOVEXTCONS null, an integer or a real, from values read already.
  void AddCommon(const int64_t (&keys)[3], int kind_type, int64_t kind_integer, std::string_view kind_text,
                 int amount_type, int64_t amount_integer, double amount_real) {
    Value* row = NewRow();
    for (int k = 0; k < 3; ++k) row[k].SetInteger(keys[k]);
    if (kind_type == SQLITE_INTEGER)
      row[3].SetInteger(kind_integer);
    else if (kind_type == SQLITE_TEXT)
      SetBytes(row[3], SQLITE_TEXT, kind_text.data(), static_cast<int>(kind_text.size()));
    else
      row[3].type = SQLITE_NULL;
    if (amount_type == SQLITE_INTEGER)
      row[4].SetInteger(amount_integer);
    else if (amount_type == SQLITE_FLOAT)
      row[4].SetReal(amount_real);
    else
      row[4].type = SQLITE_NULL;
  }

  // Row `a` before row `b`.
  bool Less(size_t a, size_t b) const {
    const Value* va = &values_[a * kColumns];
    const Value* vb = &values_[b * kColumns];
    for (int i = 0; i < kColumns; ++i)
      if (int c = Compare(va[i], vb[i])) return c < 0;
    return false;
  }

 private:
  struct Value {
    int type = SQLITE_NULL;
    uint32_t size = 0;  // of a text or blob
    union {
      int64_t integer = 0;
      double real;
      size_t at;                    // where a longer text's or blob's bytes begin in bytes_
      char small[sizeof(int64_t)];  // a text or blob of at most 8 bytes
    };
    void SetInteger(int64_t v) {
      type = SQLITE_INTEGER;
      integer = v;
    }
    void SetReal(double v) {
      type = SQLITE_FLOAT;
      real = v;
    }
  };

  Value* NewRow() {
    const size_t at = rows_++ * kColumns;
    if (values_.size() < at + kColumns) values_.resize(at + kColumns);
    return &values_[at];
  }
  void SetBytes(Value& v, int type, const void* p, int n) {
    v.type = type;
    v.size = static_cast<uint32_t>(n);
    const char* from = static_cast<const char*>(p);
    if (v.size <= sizeof v.small) {
      for (uint32_t i = 0; i < v.size; ++i) v.small[i] = from[i];
    } else {
      v.at = bytes_.size();
      bytes_.append(from, v.size);
    }
  }
  const char* BytesOf(const Value& v) const { return v.size <= sizeof v.small ? v.small : bytes_.data() + v.at; }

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
  int Compare(const Value& a, const Value& b) const {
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
        if (int c = std::memcmp(BytesOf(a), BytesOf(b), std::min(a.size, b.size))) return c < 0 ? -1 : 1;
        return Sign(a.size, b.size);
    }
  }

  std::vector<Value> values_;  // kColumns a row, the first rows_ rows in use
  size_t rows_ = 0;
  std::string bytes_;
};

// The six values of a row of one statement. sqlite3_column_value enters and
// leaves the statement's API for each value (a sixth of a row's own work);
// the values of a result row lie evenly in one array of the statement, so
// the others are found from where the first is, while the first is where
// it was when all six were asked for and found so.
class RowValues {
 public:
  SqliteTypes Read(sqlite3_stmt* s) {
    SqliteTypes t;
    auto* first = reinterpret_cast<char*>(sqlite3_column_value(s, 0));
    if (first == first_ && stride_ > 0) {
      for (int i = 0; i < 6; ++i) t.value[i] = reinterpret_cast<sqlite3_value*>(first + i * stride_);
      for (int i = 0; i < 6; ++i) t.of[i] = sqlite3_value_type(t.value[i]);
      return t;
    }
    t = ReadSqliteTypes(s);
    first_ = first;
    stride_ = reinterpret_cast<char*>(t.value[1]) - first;
    for (int i = 0; i < 6 && stride_ > 0; ++i)
      if (reinterpret_cast<char*>(t.value[i]) != first + i * stride_) stride_ = 0;
    return t;
  }

 private:
  char* first_ = nullptr;
  ptrdiff_t stride_ = 0;
};

// The date of the last row: compared with each row's and kept at each new
// one, in a few loads for the common lengths (16 to 32 bytes: a date-time
// text) where a string's would take calls.
class LastText {
 public:
  bool Is(std::string_view t) const {
    if (t.size() != size_) return false;
    if (t.size() < 16 || t.size() > 32) return t == std::string_view(long_);
    return Load16(t.data()) == Load16(short_) && Load16(t.data() + t.size() - 16) == Load16(short_ + t.size() - 16);
  }
  void Keep(std::string_view t) {
    size_ = t.size();
    if (t.size() < 16 || t.size() > 32) {
      long_.assign(t.data(), t.size());
    } else {
      std::memcpy(short_, t.data(), 16);
      std::memcpy(short_ + t.size() - 16, t.data() + t.size() - 16, 16);
    }
  }

 private:
  struct Bytes16 {
    uint64_t a, b;
    bool operator==(const Bytes16& o) const { return a == o.a && b == o.b; }
  };
  static Bytes16 Load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
  }
  size_t size_ = SIZE_MAX;  // none yet
  char short_[32] = {};
  std::string long_;
};

// A movement whose values all take the common way, written from the joined
// bytes in fewer steps than ConvertSqliteMovement takes and to the same
// bytes: integer keys of a consumer and a family whose names CP1252 holds,
// a date-time text, an IDTPMOVEXT null, an integer or a plain ASCII text,
// and an amount null, an integer or a finite real. False, with nothing
// written, for any other: the general conversion writes it or says why
// not. `keys` (when the rows of a date are ordered) gets its tie key.
bool WriteCommonRow(const SqliteTypes& t, std::string_view dt_text, const Names& names, const JoinedBytes& joined,
                    DateTimeReader& dates, RowBytes& held, size_t columns, TieKeys* keys) {
  if (t.of[1] != SQLITE_INTEGER || t.of[2] != SQLITE_INTEGER || t.of[3] != SQLITE_INTEGER) return false;
  const int64_t key[3] = {sqlite3_value_int64(t.value[1]), sqlite3_value_int64(t.value[2]),
                          sqlite3_value_int64(t.value[3])};
  const int32_t si = names.consumer_index.Find(key[0], key[1]);
  const int32_t fi = names.family_index.Find(key[2], 0);
  if (si < 0 || fi < 0) return false;
  const std::string_view consumer = joined.ConsumerBytes(si), family = joined.FamilyBytes(fi);
  if (consumer.empty() || family.empty()) return false;
  int64_t when = 0;
  if (t.of[0] != SQLITE_TEXT || !dates.ReadMilliseconds(dt_text, when)) return false;

  const int kind_type = t.of[4];
  int64_t kind_integer = 0;
  std::string_view kind_text;
  if (kind_type == SQLITE_INTEGER) {
    kind_integer = sqlite3_value_int64(t.value[4]);
  } else if (kind_type == SQLITE_TEXT) {
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(t.value[4]));
    kind_text = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(t.value[4])));
    unsigned char high = 0;
    for (char c : kind_text) high |= static_cast<unsigned char>(c);
    if (high >= 0x80) return false;
  } else if (kind_type != SQLITE_NULL) {
    return false;
  }
  const int amount_type = t.of[5];
  int64_t amount_integer = 0;
  double amount = 0;
  if (amount_type == SQLITE_INTEGER) {
    amount_integer = sqlite3_value_int64(t.value[5]);
    amount = static_cast<double>(amount_integer);  // as sqlite3_value_double gives it
  } else if (amount_type == SQLITE_FLOAT) {
    amount = sqlite3_value_double(t.value[5]);
    if (!std::isfinite(amount)) return false;
  } else if (amount_type != SQLITE_NULL) {
    return false;
  }

  char digits[24];
  if (kind_type == SQLITE_INTEGER) {
    // The text SQLite makes of an integer ("%lld"), as ConvertSqliteMovement writes it.
    const auto made = std::to_chars(digits, digits + sizeof digits, kind_integer);
    kind_text = std::string_view(digits, static_cast<size_t>(made.ptr - digits));
  }
  held.PutRow(3 + consumer.size() + family.size() + 15 + 5 + kind_text.size() + 9, [&](auto& w) {
    w.ArrayHeader(columns);
    w.Raw(consumer);
    w.Raw(family);
    w.Timestamp(UnixSeconds(when), UnixNanoseconds(when));
    kind_type == SQLITE_NULL ? w.Nil() : w.Bin(kind_text);
    amount_type == SQLITE_NULL ? w.Nil() : w.Float64(amount);
  });
  if (keys) keys->AddCommon(key, kind_type, kind_integer, kind_text, amount_type, amount_integer, amount);
  return true;
}

class Connection {
 public:
  // `bounds`: the call it opens for, whose deadline the wait for a lock
  // keeps too.
  Connection(const std::string& path, const StoreLimits& limits, CallBounds* bounds = nullptr)
      : path_(path), limits_(limits), bounds_(bounds) {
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
    // whole file once per worker, for as long as the server runs. The
    // system's file cache holds them all the same (a month reads as fast).
    // A range scan reads each page once: 512 KiB per connection cost a
    // month nothing against 2 MiB, and a worker's cache stays resident
    // beside the answer it helps to make (25 MB less at the peak of a month).
    sqlite3_exec(db_, "PRAGMA mmap_size=0; PRAGMA cache_size=-512", nullptr, nullptr, nullptr);
    try {
      begin_ = Prepare("BEGIN");
      // Any read of the file: it takes the transaction's snapshot (its lock
      // on the file, or its mark in the write-ahead log).
      first_read_ = Prepare("PRAGMA schema_version");
      commit_ = Prepare("COMMIT");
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
    // From now on a lock another session holds is never waited for here:
    // the snapshot of a call is taken by its own loop (see Snapshot).
    wait_for_locks_ = false;
    bounds_ = nullptr;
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
  // put in the order of the other columns here, as SQLite compares them,
  // before they are written: the sort of the whole piece was most of a
  // branch database's time. A value the packet cannot carry fails the
  // piece once the rows of its date are all read, naming the first of
  // them in that order that holds one.
  void Scan(const Piece& piece, const Names& names, const JoinedBytes& joined, PieceOfAnswer& result,
            CallBounds& bounds) {
    sqlite3_stmt* s = by_date_ ? by_date_ : movements_;
    const bool sort_ties = by_date_ != nullptr;
    db::PacketWriter out(services::CreditMovementFields());
    const size_t columns = services::CreditMovementFields().size();
    // Room for the piece at once, from the densest piece this worker has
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

    // A date of very many rows leaves its room to the next piece, not to
    // the connection while it is idle.
    struct Trim {
      Connection& c;
      ~Trim() {
        if (c.held_.Capacity() > kKeepHeldBytes) c.held_ = RowBytes();
        if (c.tie_starts_.capacity() > kKeepTieRows) {
          c.tie_keys_ = TieKeys();
          c.tie_starts_ = std::vector<size_t>();
          c.order_ = std::vector<uint32_t>();
          c.scratch_ = std::vector<char>();
        }
      }
    } trim{*this};

    DateTimeReader dates;
    std::string text, error;
    size_t counted = out.ByteSize();
    // Rows made and not yet written: the dates before the last, in their
    // order, then the last date's rows (from `date_at`) as they are read.
    RowBytes& held = held_;
    held.Clear();
    TieKeys& keys = tie_keys_;
    keys.Clear();
    std::vector<size_t>& starts = tie_starts_;  // where each row of the last date begins in `held`
    starts.clear();
    size_t date_at = 0, rows_before = 0;
    LastText last_date;
    // The failure of the last date's rows that comes first in their order.
    bool failed = false;
    size_t failed_row = 0;
    std::string failure;

    // The pieces' bytes together, added up now and then: one piece over the
    // limit, or all of them, stop soon after it is passed.
    auto count_bytes = [&] {
      const size_t now = out.ByteSize() + held.Size();
      const size_t total = bounds.bytes.fetch_add(now - counted) + (now - counted);
      counted = now;
      if (total > bounds.max_bytes)
        throw EAnswerTooLarge("the packet passed " + std::to_string(bounds.max_bytes) + " bytes");
    };
    auto write_held = [&] {
      out.AddRows(std::string_view(held.Data(), held.Size()), held.Rows());
      held.Clear();
      date_at = 0;
    };
    // The last date's rows are all in: put in order, or the first failure raised.
    auto end_date = [&] {
      const size_t n = starts.size();
      if (failed) {
        size_t before = 0;
        if (sort_ties)
          for (size_t i = 0; i < n; ++i) before += keys.Less(i, failed_row) ? 1 : 0;
        result.failed_row = rows_before + before + 1;
        throw EUnconvertible(failure);
      }
      if (n > 1) OrderRows(held, date_at, starts, keys);
      rows_before += n;
      starts.clear();
      keys.Clear();
      date_at = held.Size();
      if (held.Size() >= kHeldBytes) write_held();
    };
    struct RowFailure {
      std::string message;
    };
    MovementKeys row_keys;
    std::string_view dt_text;
    auto fail = [&](const char* column, const std::string& why) {
      throw RowFailure{DescribeMovement(row_keys, dt_text, column) + ": " + column + ": " + why};
    };
    size_t row = 0;
    int rc;
    RowValues values;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const SqliteTypes types = values.Read(s);
      dt_text = ReadSqliteDate(types);
      if (!sort_ties || !last_date.Is(dt_text)) {
        end_date();
        if (sort_ties) last_date.Keep(dt_text);
      }
      const size_t row_at = held.Size(), rows_at = held.Rows();
      starts.push_back(row_at);
      if (WriteCommonRow(types, dt_text, names, joined, dates, held, columns, sort_ties ? &keys : nullptr)) {
        if ((++row & 1023) == 0) count_bytes();
        continue;
      }
      if (sort_ties) keys.Add(types);
      held.StartRow(columns);
      row_keys = MovementKeys{};
      try {
        ConvertSqliteMovement(names, dates, text, error, types, dt_text, row_keys, held, fail);
      } catch (RowFailure& f) {
        // Left out of the rows; the date's first failure in their order is raised at its end.
        held.Truncate(row_at, rows_at);
        const size_t i = starts.size() - 1;
        if (!failed || (sort_ties && keys.Less(i, failed_row))) {
          failed = true;
          failed_row = i;
          failure = std::move(f.message);
        }
        if (!sort_ties) end_date();
      }
      if ((++row & 1023) == 0) count_bytes();
    }
    if (rc != SQLITE_DONE) throw Failure(rc);
    end_date();
    write_held();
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

  // Changes when another connection committed (any write of ours is none).
  // False when the file is locked for now: a writer is committing.
  bool TryDataVersion(int64_t& v) {
    if (!data_version_) data_version_ = Prepare("PRAGMA data_version");
    sqlite3_reset(data_version_);
    int rc = sqlite3_step(data_version_);
    if (rc == SQLITE_ROW) v = sqlite3_column_int64(data_version_, 0);
    std::string why = rc == SQLITE_ROW ? "" : sqlite3_errmsg(db_);
    sqlite3_reset(data_version_);
    if (rc == SQLITE_ROW) return true;
    if ((rc & 0xff) == SQLITE_BUSY) return false;
    throw Failure(rc, why);
  }

  // A read transaction with its snapshot taken; false (and no transaction)
  // when the file is locked for now.
  bool TryBeginRead() {
    int rc = StepOnce(begin_);
    if (rc == SQLITE_DONE) {
      rc = StepOnce(first_read_);
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
      std::string why = sqlite3_errmsg(db_);
      EndRead();
      if ((rc & 0xff) == SQLITE_BUSY) return false;
      throw Failure(rc, why);
    }
    if ((rc & 0xff) == SQLITE_BUSY) return false;
    throw Failure(rc);
  }

  // Ends the read transaction (a read-only one: nothing to keep). False
  // when it could not be ended: the connection is not to be used again.
  bool EndRead() {
    if (sqlite3_get_autocommit(db_)) return true;
    if (StepOnce(commit_) == SQLITE_DONE) return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return sqlite3_get_autocommit(db_) != 0;
  }

  // Gives back the pages its cache holds.
  void ReleaseMemory() { sqlite3_db_release_memory(db_); }

  // The first 100 bytes of the file this connection has open (its header:
  // the change counter, the page count, ...), zeros past a shorter file.
  // False when it cannot be read.
  bool ReadHeader(unsigned char (&header)[100]) {
    std::memset(header, 0, sizeof header);
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
      return false;
    int rc = file->pMethods->xRead(file, header, sizeof header, 0);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ;
  }

 private:
  void Release() {
    for (sqlite3_stmt* p : {movements_, by_date_, clients_, consumers_, families_, outside_, seek_, data_version_,
                            begin_, first_read_, commit_})
      sqlite3_finalize(p);
    sqlite3_close(db_);
    db_ = nullptr;
  }

  // The rows of one date, from `date_at` to the end of `held` (each at its
  // start in `starts`), put in the order of their keys; rows of equal keys
  // keep the order they were read in.
  void OrderRows(RowBytes& held, size_t date_at, const std::vector<size_t>& starts, const TieKeys& keys) {
    const size_t n = starts.size();
    bool ordered = true;
    for (size_t i = 1; i < n && ordered; ++i) ordered = !keys.Less(i, i - 1);
    if (ordered) return;
    order_.resize(n);
    for (uint32_t i = 0; i < n; ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return keys.Less(a, b); });
    const size_t end = held.Size();
    scratch_.assign(held.Data() + date_at, held.Data() + end);
    char* to = held.MutableData() + date_at;
    for (uint32_t i : order_) {
      const size_t from = starts[i], until = i + 1 < n ? starts[i + 1] : end;
      std::memcpy(to, scratch_.data() + (from - date_at), until - from);
      to += until - from;
    }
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

  // Waits for a lock another session holds while the connection opens, up
  // to the lock limit; later, never.
  static int Busy(void* self, int attempt) {
    auto* c = static_cast<Connection*>(self);
    if (!c->wait_for_locks_) return 0;
    Clock::time_point now = Clock::now();
    if (attempt == 0) c->busy_since_ = now;
    if (now - c->busy_since_ >= c->limits_.lock_timeout) return 0;
    if (c->bounds_ && now >= c->bounds_->deadline.At()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 20 ? 1 : 10));
    return 1;
  }
  static int Progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    return c->bounds_ && c->bounds_->deadline.Passed() ? 1 : 0;
  }

  // The failure of a step: a limit of the call passed, or the database's own error.
  EDatabaseFailure Failure(int rc, std::string why = {}) const {
    if (why.empty()) why = sqlite3_errmsg(db_);
    bool late = bounds_ && bounds_->deadline.Passed();
    if ((rc & 0xff) == SQLITE_INTERRUPT || ((rc & 0xff) == SQLITE_BUSY && late))
      return EDatabaseFailure("sqlite", "sqlite:" + path_, TookLonger(limits_));
    if ((rc & 0xff) == SQLITE_BUSY)  // SQLite locks the whole file
      return EDatabaseFailure("sqlite", "sqlite:" + path_, LockedByAnotherSession(limits_, Locked::kDatabase));
    return EDatabaseFailure("sqlite", "sqlite:" + path_, why);
  }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) throw Failure(rc);
    return s;
  }

  int StepOnce(sqlite3_stmt* s) {
    sqlite3_reset(s);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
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
  // Rows of a piece held before they are written, reused piece after piece.
  static constexpr size_t kHeldBytes = 64 * 1024;
  static constexpr size_t kKeepHeldBytes = 1024 * 1024;  // kept between pieces
  static constexpr size_t kKeepTieRows = 16384;
  RowBytes held_;
  TieKeys tie_keys_;
  std::vector<size_t> tie_starts_;
  std::vector<uint32_t> order_;
  std::vector<char> scratch_;
  double bytes_per_day_ = 0;  // the most packet bytes per day a piece of this worker made
  CallBounds* bounds_ = nullptr;
  Clock::time_point busy_since_;
  bool wait_for_locks_ = true;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* movements_ = nullptr;  // in the answer's order
  sqlite3_stmt* by_date_ = nullptr;    // in date order; null when SQLite's order cannot be kept here
  sqlite3_stmt* clients_ = nullptr;
  sqlite3_stmt* consumers_ = nullptr;
  sqlite3_stmt* families_ = nullptr;
  sqlite3_stmt* outside_ = nullptr;
  sqlite3_stmt* seek_ = nullptr;
  sqlite3_stmt* data_version_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* first_read_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

// What the file holds, as of one data_version: the days that hold movements,
// how many movements no call would read, and the names the movements are
// joined with.
struct Catalog {
  int64_t version = 0;
  size_t unplaced = 0;
  std::vector<int32_t> days;
  Names names;
  JoinedBytes joined;  // of `names`
};

// Which file a path names and how it looks: its size, times and header
// (the change counter, the page count, ...). Another file renamed onto the
// path, or the file written behind SQLite (copied over in place, truncated),
// shows here.
struct FileLook {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  unsigned char header[100] = {};

  static FileLook Of(const std::string& path) {
    FileLook look;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return look;
    look.exists = true;
    look.dev = st.st_dev;
    look.ino = st.st_ino;
    look.size = st.st_size;
    look.mtime = st.st_mtim;
    look.ctime = st.st_ctim;
    return look;
  }
  bool SameFile(const FileLook& o) const { return exists && o.exists && dev == o.dev && ino == o.ino; }
  bool SameLook(const FileLook& o) const {
    return SameFile(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           std::memcmp(header, o.header, sizeof header) == 0;
  }
};

// A connection about to be opened would not be on the file the others of
// its generation have open: the path names another file now.
struct FileMoved {};

// The connections of the file as the store opened it: a watch connection,
// never in a transaction, whose data_version tells when another program
// committed, and the idle connections calls take their snapshots on. When
// the file is replaced or rewritten under them, the store opens a new
// generation; a call in flight keeps its own until it ends.
class Generation {
 public:
  // `bounds`: the call it is opened for, if any.
  Generation(const std::string& path, const StoreLimits& limits, size_t keep_cached, size_t keep_idle,
             CallBounds* bounds)
      : path_(path), limits_(limits), keep_cached_(keep_cached), keep_idle_(keep_idle) {
    for (int attempt = 0;; ++attempt) {
      FileLook before = FileLook::Of(path);
      watch_ = std::make_unique<Connection>(path, limits, bounds);  // fails now for a missing file or a foreign one
      identity_ = FileLook::Of(path);
      if (before.SameFile(identity_)) break;
      if (attempt == 10)
        throw EDatabaseFailure("sqlite", "sqlite:" + path, "the file was replaced while it was opened");
    }
    int64_t v = 0;
    if (watch_->TryDataVersion(v)) {
      seen_ = Look();
      seen_version_ = v;
      seen_known_ = true;
    }
  }

  bool Retired() const { return retired_.load(); }
  void Retire() { retired_ = true; }

  // An idle connection, or a new one on the same file.
  std::unique_ptr<Connection> Take(CallBounds& bounds) {
    {
      std::lock_guard<std::mutex> lock(idle_mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Connection> c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    // The path names the file of this generation before and after the open.
    if (!FileLook::Of(path_).SameFile(identity_)) throw FileMoved{};
    auto c = std::make_unique<Connection>(path_, limits_, &bounds);
    if (!FileLook::Of(path_).SameFile(identity_)) throw FileMoved{};
    return c;
  }

  // A connection out of its transaction. The first few keep their page
  // caches (a call finds its pages there when the file has not changed);
  // a few more are kept without them; the rest are closed.
  void GiveBack(std::unique_ptr<Connection> c) {
    if (Retired()) return;
    std::lock_guard<std::mutex> lock(idle_mutex_);
    if (idle_.size() >= keep_idle_) return;
    if (idle_.size() >= keep_cached_) c->ReleaseMemory();
    idle_.push_back(std::move(c));
  }

  std::shared_ptr<const Catalog> CatalogOf(int64_t version) {
    std::lock_guard<std::mutex> lock(catalog_mutex_);
    return catalog_ && catalog_->version == version ? catalog_ : nullptr;
  }
  std::shared_ptr<const Catalog> KnownCatalog() {
    std::lock_guard<std::mutex> lock(catalog_mutex_);
    return catalog_;
  }
  void Keep(std::shared_ptr<const Catalog> c) {
    std::lock_guard<std::mutex> lock(catalog_mutex_);
    catalog_ = std::move(c);
  }

  // How the path looks now, the header as the watch connection reads it.
  // Called with watch_mutex held.
  FileLook Look() {
    FileLook look = FileLook::Of(path_);
    if (look.SameFile(identity_) && !watch_->ReadHeader(look.header)) look.exists = false;
    return look;
  }

  std::mutex watch_mutex;
  Connection& Watch() { return *watch_; }
  const FileLook& Identity() const { return identity_; }
  // The watch's data_version, and the look of the file read just after it
  // (so a commit after the look shows as a new version the next time).
  bool seen_known_ = false;
  int64_t seen_version_ = 0;
  FileLook seen_;

 private:
  std::string path_;
  StoreLimits limits_;
  size_t keep_cached_, keep_idle_;
  std::unique_ptr<Connection> watch_;
  FileLook identity_;
  std::atomic<bool> retired_{false};
  std::mutex idle_mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex catalog_mutex_;
  std::shared_ptr<const Catalog> catalog_;
};

// The connections of one call, each in a read transaction on the same
// committed state of the file, and the catalog of that state: the pieces of
// the call and the names they are joined with read what one SELECT in one
// transaction would have. In rollback-journal mode the transactions hold
// the file's shared lock until the call ends, so a writer's commit waits
// for the call exactly as it would for one long SELECT; in WAL mode writers
// go on and the call reads its snapshot.
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<Generation> gen) : gen_(std::move(gen)) {}
  ~Snapshot() {
    EndAll();
    // In reverse, so the next call takes them in the same order (and each
    // slot its connection again).
    for (auto c = connections_.rbegin(); c != connections_.rend(); ++c) gen_->GiveBack(std::move(*c));
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  Generation& Gen() { return *gen_; }
  const std::shared_ptr<Generation>& GenPtr() const { return gen_; }
  std::vector<std::unique_ptr<Connection>>& Connections() { return connections_; }
  void EndAll() {
    for (auto& c : connections_)
      if (c && !c->EndRead()) c.reset();
    connections_.erase(std::remove(connections_.begin(), connections_.end(), nullptr), connections_.end());
  }
  void Ready(std::shared_ptr<const Catalog> catalog) {
    catalog_ = std::move(catalog);
    busy_.assign(connections_.size(), false);
  }
  const Catalog& Cat() const { return *catalog_; }

  // A connection of the call lent to one job, the one of the job's slot
  // when it is free, so a worker keeps to one connection (and its page
  // cache) call after call. A call has a connection for each job that can
  // run at once, so one is free but for a rare call whose catalog gave it
  // more pieces than it was expected to.
  class Lent {
   public:
    Lent(Snapshot& s, size_t slot) : s_(s) {
      std::unique_lock<std::mutex> lock(s_.free_mutex_);
      const size_t n = s_.busy_.size();
      s_.freed_.wait(lock, [&] { return std::find(s_.busy_.begin(), s_.busy_.end(), false) != s_.busy_.end(); });
      i_ = slot < n && !s_.busy_[slot]
               ? slot
               : static_cast<size_t>(std::find(s_.busy_.begin(), s_.busy_.end(), false) - s_.busy_.begin());
      s_.busy_[i_] = true;
    }
    ~Lent() {
      {
        std::lock_guard<std::mutex> lock(s_.free_mutex_);
        s_.busy_[i_] = false;
      }
      s_.freed_.notify_one();
    }
    Connection& operator*() const { return *s_.connections_[i_]; }

   private:
    Snapshot& s_;
    size_t i_ = 0;
  };

 private:
  std::shared_ptr<Generation> gen_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::shared_ptr<const Catalog> catalog_;
  std::mutex free_mutex_;
  std::condition_variable freed_;
  std::vector<bool> busy_;  // by index in connections_
};

class SqliteStore : public CredConsStore {
 public:
  SqliteStore(const std::string& path, int workers, const StoreLimits& limits)
      : path_(path),
        limits_(limits),
        per_call_(static_cast<size_t>(workers) + 1),
        gen_(Open()),  // fails now for a missing file or a foreign one
        workers_(workers) {}

  bool Shared() const override { return true; }

  PacketParts Fetch(const DayRange& days, const PacketGrowth& grown, PieceSink* sink) override {
    CallBounds bounds;
    bounds.deadline.Start(limits_.call_timeout);
    bounds.max_bytes = limits_.max_packet_bytes;
    std::unique_ptr<Snapshot> snapshot = Take(ConnectionsFor(days), bounds, true);
    const Catalog& catalog = snapshot->Cat();
    if (catalog.unplaced) throw EUnconvertible(UnplacedFailure(catalog.unplaced));

    const Names* names = &catalog.names;
    const JoinedBytes* joined = &catalog.joined;

    std::vector<Piece> pieces = CutPieces(days, catalog.days, static_cast<size_t>(workers_.Threads()));
    std::vector<PieceOfAnswer> results(pieces.size());
    AnswerInOrder order(results, sink, limits_.max_packet_bytes);
    bounds.max_bytes = order.MaxBytes();
    auto scan = [&](size_t i) {
      return [&, i](size_t slot) {
        try {
          Snapshot::Lent c(*snapshot, slot);
          Connection::Working working(*c, bounds);
          (*c).Scan(pieces[i], *names, *joined, results[i], bounds);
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
    // half made and holding what others need; and it holds no worker while
    // it waits. Until a whole day has been seen, one piece goes at a time.
    if (!grown) {
      std::vector<rtl::WorkerPool::Job> jobs;
      for (size_t i = 0; i < pieces.size(); ++i) jobs.push_back(scan(i));
      workers_.RunAll(std::move(jobs));
      return Ended(*snapshot, order);
    }
    double shares = 0, widest = 0;
    for (const Piece& piece : pieces) {
      shares += piece.share;
      widest = std::max(widest, piece.share);
    }
    AnswerMeter meter(largest_day_, shares, 1.5, order.HandsOn());
    rtl::InOrderSteps steps;
    steps.make = [&](size_t i, size_t slot) { scan(i)(slot); };
    steps.take = [&](size_t i) {
      meter.Finished(pieces[i].from, pieces[i].share, results[i].packets);
      // A sink that waits for the client to read is not the database's time.
      bounds.deadline.Paused([&] { order.Finished(i); });
      meter.Passed(pieces[i].share);
    };
    steps.before = [&](size_t i) {
      meter.Started(pieces[i].share);
      // The wait for room is not the database's time.
      bounds.deadline.Paused([&] { grown(meter.Expected()); });
      return true;
    };
    // Handed on, no more pieces under way than the sink leaves room for.
    steps.width = [&] { return meter.Width(widest, order.Room()); };
    order.PollWhileWaiting(steps, bounds.deadline);
    try {
      rtl::RunInOrder(workers_, pieces.size(), order.Window(static_cast<size_t>(workers_.Threads())), steps);
    } catch (const EDatabaseFailure&) {
      Retire(snapshot->GenPtr());
      throw;
    }
    return Ended(*snapshot, order);
  }

  Unplaced FindUnplaced(size_t list) override {
    CallBounds bounds;
    bounds.deadline.Start(limits_.call_timeout);
    std::unique_ptr<Snapshot> snapshot = Take(1, bounds, false);
    Connection& c = *snapshot->Connections().front();
    Connection::Working working(c, bounds);
    try {
      return c.Survey(list, nullptr);
    } catch (const EDatabaseFailure&) {
      Retire(snapshot->GenPtr());
      throw;
    }
  }

 private:
  std::shared_ptr<Generation> Open(CallBounds* bounds = nullptr) {
    // Idle connections: a call's worth keep their caches, two calls' worth
    // stay open (each cache at most 512 KiB).
    return std::make_shared<Generation>(path_, limits_, per_call_, 2 * per_call_, bounds);
  }

  // The generation of the file the path names, opened afresh after the
  // last was retired (a failure to open leaves none: the next call tries
  // again).
  std::shared_ptr<Generation> Current(CallBounds& bounds) {
    std::lock_guard<std::mutex> lock(gen_mutex_);
    if (!gen_) gen_ = Open(&bounds);
    return gen_;
  }
  void Retire(const std::shared_ptr<Generation>& g) {
    g->Retire();
    std::lock_guard<std::mutex> lock(gen_mutex_);
    if (gen_ == g) gen_.reset();
  }

  // As many connections as the call's pieces can use at once (the workers
  // and the caller), by the pieces the last catalog gives the period.
  size_t ConnectionsFor(const DayRange& days) {
    std::shared_ptr<Generation> g;
    {
      std::lock_guard<std::mutex> lock(gen_mutex_);
      g = gen_;
    }
    std::shared_ptr<const Catalog> known = g ? g->KnownCatalog() : nullptr;
    if (!known) return per_call_;
    return std::clamp(CutPieces(days, known->days, static_cast<size_t>(workers_.Threads())).size(), size_t{1},
                      per_call_);
  }

  // The answer's end (its pieces joined, or the last handed on); a failure
  // of the database while they were read leaves the file to be opened
  // afresh by the next call.
  PacketParts Ended(Snapshot& snapshot, AnswerInOrder& order) {
    try {
      return order.End();
    } catch (const EDatabaseFailure&) {
      Retire(snapshot.GenPtr());
      throw;
    }
  }

  enum class Attempt { kTaken, kLocked, kChanged, kReopen };

  // `count` connections in read transactions on one committed state of the
  // file (and its catalog when `with_catalog`). The transactions are begun
  // between two reads of the watch's data_version: the same version before
  // the first and after the last means no commit came between, so they all
  // read the same state. A lock is never waited for while some of them are
  // begun: in rollback-journal mode a writer that holds the pending lock
  // waits for the shared locks they hold, and they would wait for it. So a
  // locked file ends them all, and they are begun again a little later,
  // until the lock limit or the call's deadline.
  std::unique_ptr<Snapshot> Take(size_t count, CallBounds& bounds, bool with_catalog) {
    const Clock::time_point started = Clock::now();
    auto pause = std::chrono::microseconds(100);
    int changed = 0;
    std::unique_ptr<Snapshot> snapshot;
    for (;;) {
      if (!snapshot) snapshot = std::make_unique<Snapshot>(Current(bounds));
      Attempt a;
      try {
        a = TryTake(*snapshot, count, bounds, with_catalog);
      } catch (const FileMoved&) {
        a = Attempt::kReopen;
      } catch (const EDatabaseFailure&) {
        // A file that fails (no database, damaged, gone) is opened afresh
        // by the next call: the connections may hold pages of what it was.
        snapshot->EndAll();
        Retire(snapshot->GenPtr());
        throw;
      }
      if (a == Attempt::kTaken) return snapshot;
      snapshot->EndAll();
      if (a == Attempt::kReopen) {
        Retire(snapshot->GenPtr());
        snapshot.reset();
      }
      const Clock::time_point now = Clock::now();
      if (now >= bounds.deadline.At()) throw EDatabaseFailure("sqlite", "sqlite:" + path_, TookLonger(limits_));
      if (now - started >= limits_.lock_timeout)
        throw EDatabaseFailure("sqlite", "sqlite:" + path_, LockedByAnotherSession(limits_, Locked::kDatabase));
      // A commit between the begins: again at once, a few times.
      if (a == Attempt::kChanged && ++changed <= 3) continue;
      if (a == Attempt::kReopen) continue;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(4000));
    }
  }

  Attempt TryTake(Snapshot& s, size_t count, CallBounds& bounds, bool with_catalog) {
    Generation& g = s.Gen();
    if (g.Retired()) return Attempt::kReopen;
    auto& cs = s.Connections();
    while (cs.size() < count) cs.push_back(g.Take(bounds));
    int64_t before_version = 0, after_version = 0;
    FileLook before, after;
    {
      std::lock_guard<std::mutex> lock(g.watch_mutex);
      before = g.Look();
      // Another file under the path, or none: opened afresh (or the failure of that).
      if (!before.SameFile(g.Identity())) return Attempt::kReopen;
      if (!g.Watch().TryDataVersion(before_version)) return Attempt::kLocked;
      // The file changed with no commit SQLite saw: written behind it (a
      // copy over it, a truncation). Its connections may hold pages of the
      // former content. A checkpoint of the write-ahead log shows here too,
      // and costs no more than the reopen.
      if (g.seen_known_ && before_version == g.seen_version_ && !before.SameLook(g.seen_)) return Attempt::kReopen;
    }
    for (auto& c : cs)
      if (!c->TryBeginRead()) return Attempt::kLocked;
    {
      std::lock_guard<std::mutex> lock(g.watch_mutex);
      if (!g.Watch().TryDataVersion(after_version)) return Attempt::kLocked;
      after = g.Look();
      if (after_version != before_version || !after.SameLook(before)) return Attempt::kChanged;
      g.seen_version_ = after_version;
      g.seen_ = after;
      g.seen_known_ = true;
    }
    std::shared_ptr<const Catalog> catalog;
    if (with_catalog) {
      catalog = g.CatalogOf(before_version);
      if (!catalog) {
        // Read inside the snapshot, on one of its connections.
        Connection& c = *cs.front();
        Connection::Working working(c, bounds);
        auto fresh = std::make_shared<Catalog>();
        fresh->version = before_version;
        fresh->unplaced = c.Survey(0, &fresh->days).count;
        c.LoadNames(fresh->names);
        fresh->joined.Build(fresh->names);
        catalog = fresh;
        g.Keep(catalog);
      }
    }
    s.Ready(std::move(catalog));
    return Attempt::kTaken;
  }

  std::string path_;
  StoreLimits limits_;
  const size_t per_call_;  // the most connections one call uses at once
  std::mutex gen_mutex_;
  std::shared_ptr<Generation> gen_;
  // The most packet bytes one day that holds movements has made, for
  // counting pieces against the memory bound before they are made.
  std::atomic<size_t> largest_day_{0};
  // The pool's workers. After the generation: their jobs end before it. The
  // server's own threads cannot scan: while a month is made the others
  // wait for room in the answer budget, and the month would be scanned by
  // its caller alone.
  rtl::WorkerPool workers_;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int workers, const StoreLimits& limits) {
  return std::make_unique<SqliteStore>(path, std::max(1, workers), limits);
}

}  // namespace appserver
