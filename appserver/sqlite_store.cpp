// The SQLite store. A period's movements are read through a covering index on
// DTMOVEXTCONS (a range scan in date order, no table lookups), and the three
// small tables are joined in memory: an index lookup per row for each of them
// is what makes the SQL join several times slower. The period is cut into
// pieces (a day, or part of one) that scanner threads read at once, each with
// its own connection; the pieces' rows are joined in order into one packet.
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appserver/names.h"
#include "services/credit_packet.h"
#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "net/rpccodec.h"

namespace appserver {

namespace {

// A piece of the period: DTMOVEXTCONS in [from, until) as text.
struct Piece {
  std::string from, until;
};

// The rows of one piece, or why it failed.
struct PieceResult {
  std::string packet;
  size_t rows = 0;
  std::exception_ptr error;
  size_t failed_row = 0;  // 1-based within the piece, for EUnconvertible
};

class Connection {
 public:
  explicit Connection(const std::string& path) : path_(path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      throw db::EDatabaseError("cannot open database sqlite:" + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
    try {
      // Preparing here finds a file that is no database of ours at once.
      movements_ = Prepare(
          "SELECT DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS "
          "FROM MOVEXTCONS WHERE DTMOVEXTCONS >= ?1 AND DTMOVEXTCONS < ?2 "
          "ORDER BY DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS");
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

  // Read afresh on every call: the tables are small, and a change to them
  // shows at once.
  void LoadNames(Names& n) {
    std::vector<std::pair<int64_t, int64_t>> keys;
    Step(clients_, [&] {
      keys.emplace_back(sqlite3_column_int64(clients_, 0), 0);
      n.clients.push_back(ReadName(clients_, 1));
    });
    n.client_index.Build(keys);
    keys.clear();
    Step(families_, [&] {
      keys.emplace_back(sqlite3_column_int64(families_, 0), 0);
      n.families.push_back(ReadName(families_, 1));
    });
    n.family_index.Build(keys);
    keys.clear();
    Step(consumers_, [&] {
      keys.emplace_back(sqlite3_column_int64(consumers_, 0), sqlite3_column_int64(consumers_, 1));
      n.consumers.push_back(Consumer{ReadName(consumers_, 2), ReadName(consumers_, 3)});
    });
    n.consumer_index.Build(keys);
  }

  void Scan(const Piece& piece, const Names& names, PieceResult& result) {
    db::PacketWriter out(services::CreditMovementFields());
    sqlite3_stmt* s = movements_;
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, piece.from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, piece.until.c_str(), -1, SQLITE_TRANSIENT);
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() { sqlite3_reset(s); }
    } reset{s};

    DateTimeReader dates;
    std::string text, error;
    size_t row = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++row;
      const char* dt = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      std::string_view dt_text(dt ? dt : "", dt ? static_cast<size_t>(sqlite3_column_bytes(s, 0)) : 0);
      bool client_null = sqlite3_column_type(s, 1) == SQLITE_NULL;
      bool consumer_null = sqlite3_column_type(s, 2) == SQLITE_NULL;
      bool family_null = sqlite3_column_type(s, 3) == SQLITE_NULL;
      int64_t client = sqlite3_column_int64(s, 1);
      int64_t consumer = sqlite3_column_int64(s, 2);
      int64_t family = sqlite3_column_int64(s, 3);
      auto where = [&] {
        return "(CDCLIENTE " + (client_null ? std::string("null") : std::to_string(client)) + ", CDCONSUMIDOR " +
               (consumer_null ? std::string("null") : std::to_string(consumer)) + ", DTMOVEXTCONS " +
               std::string(dt_text) + ")";
      };
      auto fail = [&](const char* column, const std::string& why) {
        result.failed_row = row;
        throw EUnconvertible(where() + ": " + column + ": " + why);
      };
      rtl::TDateTime when;
      if (!dates.Read(dt_text, when)) fail("DTMOVEXTCONS", "not a date-time");

      AddJoinedColumns(out, names,
                       MovementKeys{client_null ? std::nullopt : std::optional<int64_t>(client),
                                    consumer_null ? std::nullopt : std::optional<int64_t>(consumer),
                                    family_null ? std::nullopt : std::optional<int64_t>(family)},
                       fail);
      out.AddDateTime(when);
      if (sqlite3_column_type(s, 4) == SQLITE_NULL) {
        out.AddNull();
      } else {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
        if (!ToCp1252(std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(s, 4))), text, error))
          fail("IDTPMOVEXT", error);
        out.AddString(text);
      }
      if (sqlite3_column_type(s, 5) == SQLITE_NULL) {
        out.AddNull();
      } else {
        out.AddFloat(sqlite3_column_double(s, 5));
      }
    }
    if (rc != SQLITE_DONE) throw db::EDatabaseError("sqlite:" + path_ + ": " + sqlite3_errmsg(db_));
    result.rows = out.RowCount();
    result.packet = out.Finish();
  }

 private:
  void Release() {
    for (sqlite3_stmt* p : {movements_, clients_, consumers_, families_}) sqlite3_finalize(p);
    sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      throw db::EDatabaseError("sqlite:" + path_ + ": " + sqlite3_errmsg(db_));
    return s;
  }

  static Name ReadName(sqlite3_stmt* s, int col) {
    Name n;
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return n;
    n.null = false;
    const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    std::string error;
    if (!ToCp1252(std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(s, col))), n.cp1252, error))
      n.error = error;
    return n;
  }

  void Step(sqlite3_stmt* s, const std::function<void()>& each) {
    sqlite3_reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) each();
    std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_reset(s);
    if (!why.empty()) throw db::EDatabaseError("sqlite:" + path_ + ": " + why);
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* movements_ = nullptr;
  sqlite3_stmt* clients_ = nullptr;
  sqlite3_stmt* consumers_ = nullptr;
  sqlite3_stmt* families_ = nullptr;
};

// Cuts the period into pieces: a day each when there are enough days, else
// parts of days, so the scanners have work to share. Text bounds: a day
// 'YYYY-MM-DD' sorts before every time of it, 'YYYY-MM-DD HH' before the
// times from that hour.
std::vector<Piece> Pieces(const DayRange& days, int scanners) {
  std::vector<Piece> out;
  int count = static_cast<int>(days.last - days.first) + 1;
  int per_day = std::clamp((2 * scanners + count - 1) / count, 1, 24);
  int step = (24 + per_day - 1) / per_day;
  for (rtl::TDateTime d = days.first; d <= days.last; d += 1) {
    std::string day = DayText(d);
    std::string next = d >= rtl::EncodeDate(9999, 12, 31) ? "9999-12-32" : DayText(d + 1);
    std::string from = day;
    for (int h = step; h < 24; h += step) {
      char until[16];
      std::snprintf(until, sizeof until, " %02d", h);
      out.push_back(Piece{from, day + until});
      from = day + until;
    }
    out.push_back(Piece{from, next});
  }
  return out;
}

class SqliteStore : public CredConsStore {
 public:
  SqliteStore(const std::string& path, int scanners) : path_(path) {
    Connection probe(path);  // fails now for a missing file or a foreign one
    for (int i = 0; i < scanners; ++i) threads_.emplace_back([this] { Loop(); });
  }

  ~SqliteStore() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

  bool Shared() const override { return true; }

  std::string Fetch(const DayRange& days) override {
    auto names = std::make_shared<Names>();
    Run({[names](Connection& c) { c.LoadNames(*names); }});

    std::vector<Piece> pieces = Pieces(days, static_cast<int>(threads_.size()));
    std::vector<PieceResult> results(pieces.size());
    std::vector<std::function<void(Connection&)>> jobs;
    for (size_t i = 0; i < pieces.size(); ++i) {
      jobs.push_back([&, i](Connection& c) {
        try {
          c.Scan(pieces[i], *names, results[i]);
        } catch (...) {
          results[i].error = std::current_exception();
        }
      });
    }
    Run(std::move(jobs));
    return Join(results);
  }

 private:
  struct Job {
    std::function<void(Connection&)> run;
    std::promise<void> done;
  };

  // Runs jobs on the scanners and waits for all of them; rethrows the
  // first failure of a job that did not catch its own.
  void Run(std::vector<std::function<void(Connection&)>> jobs) {
    std::vector<std::future<void>> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& j : jobs) {
        jobs_.push_back(Job{std::move(j), {}});
        done.push_back(jobs_.back().done.get_future());
      }
    }
    ready_.notify_all();
    for (auto& f : done) f.wait();
    for (auto& f : done) f.get();
  }

  void Loop() {
    std::unique_ptr<Connection> conn;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        if (!conn) conn = std::make_unique<Connection>(path_);
        job.run(*conn);
        job.done.set_value();
      } catch (...) {
        job.done.set_exception(std::current_exception());
      }
    }
  }

  // The pieces' rows in order behind one header. PacketWriter puts the rows
  // array's count last in its header, as array32; anything else is refused
  // rather than joined wrongly.
  std::string Join(std::vector<PieceResult>& results) {
    size_t before = 0;
    for (auto& r : results) {
      if (r.error) {
        try {
          std::rethrow_exception(r.error);
        } catch (const EUnconvertible& e) {
          // The piece counted its own rows; the answer's row number follows
          // from the pieces before it.
          throw EUnconvertible("row " + std::to_string(before + r.failed_row) + " " + e.Message());
        }
      }
      before += r.rows;
    }
    std::string head = db::PacketWriter(services::CreditMovementFields()).Finish();
    size_t h = head.size();
    if (h < 5 || static_cast<unsigned char>(head[h - 5]) != 0xdd)
      throw db::EDatabaseError("data packet: unexpected header layout");
    size_t total = 0, rows = 0;
    for (auto& r : results) {
      if (r.packet.size() < h || r.packet.compare(0, h - 4, head, 0, h - 4) != 0)
        throw db::EDatabaseError("data packet: unexpected header layout");
      total += r.packet.size() - h;
      rows += r.rows;
    }
    if (rows > 0xffffffffULL) throw db::EDatabaseError("data packet: too many rows");
    std::string out;
    out.reserve(h + total);
    net::AdviseHugePages(out.data(), out.capacity());
    out.append(head, 0, h - 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(rows >> shift));
    out.resize(h + total);
    // The scanners copy the pieces into place side by side.
    std::vector<std::function<void(Connection&)>> copies;
    size_t at = h;
    for (auto& r : results) {
      copies.push_back([&out, &r, at, h](Connection&) {
        std::memcpy(&out[at], r.packet.data() + h, r.packet.size() - h);
        std::string().swap(r.packet);
      });
      at += r.packet.size() - h;
    }
    Run(std::move(copies));
    return out;
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int scanners) {
  return std::make_unique<SqliteStore>(path, std::max(1, scanners));
}

}  // namespace appserver
