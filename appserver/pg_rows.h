// How a PostgreSQL movement becomes a packet row: the rules the export
// applies, shared by the store's scan (which raises at the first value it
// cannot carry) and by --check (which lists every one). The movements come
// in binary, as kMovementColumns casts them.
#pragma once

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appserver/names.h"
#include "appserver/rowtext.h"
#include "data/bigendian.h"

namespace appserver {

// A result of libpq, cleared when it goes.
class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  ~PgResult() { PQclear(r_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

/// The columns of a movement as the stores read it, in this order: int8,
/// timestamp, text, float8 (numeric to float8 is the correctly rounded
/// nearest double, as parsing its text is).
inline constexpr const char* kMovementColumns =
    "CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, DTMOVEXTCONS::timestamp, "
    "IDTPMOVEXT::text, VRMOVEXTCONS::float8";
enum MovementColumn { kClient, kConsumer, kFamily, kWhen, kType, kAmount };
/// The same columns with the amount as stored, for a numeric VRMOVEXTCONS:
/// its digits are read here (PgNumeric) rather than cast on the server.
inline constexpr const char* kMovementColumnsNumeric =
    "CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, DTMOVEXTCONS::timestamp, "
    "IDTPMOVEXT::text, VRMOVEXTCONS";

/// The settings of every connection, again after every new one.
inline void ConfigurePgSession(PGconn* c) {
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

/// Movements that no period selects: a null date, ±infinity, the years
/// outside 1 to 9999. Index ranges, so counting them costs little.
inline constexpr const char* kUnplacedMovement =
    "DTMOVEXTCONS IS NULL OR DTMOVEXTCONS < '0001-01-01' OR DTMOVEXTCONS >= '10000-01-01'";
/// Why, as --check words it (a text column; for an unplaced movement only).
inline constexpr const char* kUnplacedWords =
    "CASE WHEN DTMOVEXTCONS IS NULL THEN 'is null' WHEN NOT isfinite(DTMOVEXTCONS) THEN 'is infinite' "
    "ELSE 'is outside the years 1 to 9999' END";

/// A binary timestamp (microseconds from 2000-01-01) as a date-time cut to
/// the millisecond, the way DateTimeReader reads its text. False outside
/// the years 1..9999 (and for 'infinity').
inline bool BinaryTimestamp(const char* p, int len, rtl::TDateTime& out) {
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
  // The rows of a period come day after day: the day's start is worked
  // out once for its rows.
  struct DayStart {
    int64_t days = INT64_MIN;
    int64_t ms = 0;
  };
  static thread_local DayStart last;
  if (last.days != days) last = DayStart{days, rtl::DateTimeToMilliseconds(kEpoch + static_cast<double>(days))};
  out = rtl::MillisecondsToDateTime(last.ms + ms);
  return true;
}

/// 'YYYY-MM-DD HH:MM:SS.fff' of a binary timestamp, for messages only.
inline std::string TimestampText(const char* p, int len) {
  rtl::TDateTime when;
  if (!BinaryTimestamp(p, len, when)) return "?";
  rtl::DateTimeParts t = rtl::DecodeDateTime(when);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.msec);
  return buf;
}

inline int64_t PgInt8(PGresult* r, int i, int col) {
  return static_cast<int64_t>(db::LoadBigEndian64(PQgetvalue(r, i, col)));
}

inline Name ReadPgName(PGresult* r, int i, int col) {
  Name n;
  if (PQgetisnull(r, i, col)) return n;
  n.null = false;
  std::string error;
  if (!ToCp1252(std::string_view(PQgetvalue(r, i, col), PQgetlength(r, i, col)), n.cp1252, error)) n.error = error;
  return n;
}

/// Runs `part(from, to)` over [0, count) in parts, side by side or not.
using PgSpread = std::function<void(size_t count, const std::function<void(size_t from, size_t to)>& part)>;

/// The three small tables; `table(sql, keys, rows)` runs the query in binary
/// and `rows(result, kept)` once with the rows whose `keys` first columns
/// are not null (a null key matches no movement), in order, and raises.
/// The consumers' names, most of the work, are converted through `spread`
/// (unset: in one part) and added in the rows' order.
template <class Table>
void LoadPgNames(Names& n, Table&& table, const PgSpread& spread = {}) {
  NamesBuilder built(n);
  table("SELECT CDCLIENTE::int8, NMFANTCLIE::text FROM CLIENTE", 1, [&](PGresult* r, const std::vector<int>& kept) {
    for (int i : kept) built.AddClient(PgInt8(r, i, 0), ReadPgName(r, i, 1));
  });
  table("SELECT CDFAMILISALD::int8, NMFAMILISALD::text FROM FAMILISALD", 1,
        [&](PGresult* r, const std::vector<int>& kept) {
          for (int i : kept) built.AddFamily(PgInt8(r, i, 0), ReadPgName(r, i, 1));
        });
  table("SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDIDCONSUMID::text, NMCONSUMIDOR::text FROM CONSUMIDOR", 2,
        [&](PGresult* r, const std::vector<int>& kept) {
          std::vector<Consumer> converted(kept.size());
          auto part = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k)
              converted[k] = Consumer{ReadPgName(r, kept[k], 2), ReadPgName(r, kept[k], 3)};
          };
          spread ? spread(kept.size(), part) : part(0, kept.size());
          std::vector<std::pair<int64_t, int64_t>> keys(kept.size());
          for (size_t k = 0; k < kept.size(); ++k) keys[k] = {PgInt8(r, kept[k], 0), PgInt8(r, kept[k], 1)};
          built.AddConsumers(keys, std::move(converted));
        });
  built.Build();
}

/// A numeric in binary (base-10000 digits: count, weight, sign, scale, the
/// digits) as the nearest double, as its cast to float8 rounds (the text of
/// its digits parsed, correctly rounded). False for NaN and the infinities,
/// and for a value no double holds (the cast refuses it too).
inline bool PgNumeric(const char* p, int len, double& out) {
  auto u16 = [&](int at) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[at]) << 8 | static_cast<unsigned char>(p[at + 1]));
  };
  if (len < 8) return false;
  const int count = static_cast<int16_t>(u16(0)), weight = static_cast<int16_t>(u16(2));
  const unsigned sign = u16(4);
  if ((sign != 0 && sign != 0x4000) || count < 0 || len != 8 + 2 * count) return false;
  if (count == 0) {
    out = 0;
    return true;
  }
  if (count > 64) return false;  // more than a double's digits: not an amount's column
  // An amount's few digits: an integer below 2^53 and a power of ten a
  // double holds exactly, divided or multiplied once, is the correctly
  // rounded value its text parses to.
  if (count <= 4) {
    uint64_t digits = 0;
    bool valid = true;
    for (int i = 0; i < count; ++i) {
      const unsigned d = u16(8 + 2 * i);
      valid &= d <= 9999;
      digits = digits * 10000 + d;
    }
    if (!valid) return false;
    int exponent = 4 * (weight - (count - 1));
    while ((exponent < -22 || digits > (uint64_t{1} << 53)) && digits != 0 && digits % 10 == 0) {
      digits /= 10;
      ++exponent;
    }
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Zero keeps its sign as the text's parse gives it: left to that.
    if (digits != 0 && digits <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      const double m = static_cast<double>(digits);
      const double v = exponent < 0 ? m / kTens[-exponent] : m * kTens[exponent];
      out = sign == 0x4000 ? -v : v;
      return true;
    }
  }
  // "[-]DDDD...e<exponent>": every digit as 4 decimal ones, the exponent
  // the weight of the last.
  char text[64 + 4 * 64];
  char* at = text;
  if (sign == 0x4000) *at++ = '-';
  for (int i = 0; i < count; ++i) {
    const unsigned d = u16(8 + 2 * i);
    if (d > 9999) return false;
    at[0] = static_cast<char>('0' + d / 1000);
    at[1] = static_cast<char>('0' + d / 100 % 10);
    at[2] = static_cast<char>('0' + d / 10 % 10);
    at[3] = static_cast<char>('0' + d % 10);
    at += 4;
  }
  *at++ = 'e';
  at = std::to_chars(at, text + sizeof text, 4 * (weight - (count - 1))).ptr;
  double v = 0;
  const auto read = std::from_chars(text, at, v);
  if (read.ec != std::errc() || read.ptr != at || !std::isfinite(v)) return false;
  out = v;
  return true;
}

/// One movement's values in binary, each column's bytes and length (-1 for
/// a null), from a result or from a row of COPY.
struct PgMovement {
  const char* value[6];
  int length[6];
  bool numeric_amount = false;  // VRMOVEXTCONS as numeric, else float8

  bool Null(int col) const { return length[col] < 0; }
  int64_t Int8(int col) const { return static_cast<int64_t>(db::LoadBigEndian64(value[col])); }
};

/// Row `i` of a result of kMovementColumns.
inline PgMovement PgResultMovement(PGresult* r, int i) {
  PgMovement m;
  for (int c = 0; c < 6; ++c) {
    m.value[c] = PQgetvalue(r, i, c);
    m.length[c] = PQgetisnull(r, i, c) ? -1 : PQgetlength(r, i, c);
  }
  return m;
}

/// The keys of a movement.
inline MovementKeys ReadPgKeys(const PgMovement& m) {
  MovementKeys keys;
  if (!m.Null(kClient)) keys.client = m.Int8(kClient);
  if (!m.Null(kConsumer)) keys.consumer = m.Int8(kConsumer);
  if (!m.Null(kFamily)) keys.family = m.Int8(kFamily);
  return keys;
}
inline MovementKeys ReadPgKeys(PGresult* r, int i) { return ReadPgKeys(PgResultMovement(r, i)); }

/// A movement in the packet's columns into `out` (PacketWriter's Add* calls).
/// Each value the packet cannot carry goes to `fail(column, why)`: the
/// scan's raises, --check's notes it and lets the row go on (with a stand-in
/// value) to find the others.
template <class Writer, class Fail>
void ConvertPgMovement(const PgMovement& m, const Names& names, const MovementKeys& keys, std::string& text,
                       std::string& error, Writer& out, Fail&& fail) {
  AddMovementColumns(
      out, names, keys, fail,
      [&](Writer& w) {
        if (m.Null(kWhen)) {
          w.AddNull();
        } else {
          rtl::TDateTime when = 0;
          if (!BinaryTimestamp(m.value[kWhen], m.length[kWhen], when))
            fail("DTMOVEXTCONS", "not a date-time of the years 1 to 9999");
          w.AddDateTime(when);
        }
      },
      [&](Writer& w) {
        if (m.Null(kType)) {
          w.AddNull();
        } else {
          const std::string_view type(m.value[kType], static_cast<size_t>(m.length[kType]));
          unsigned char high = 0;
          for (char c : type) high |= static_cast<unsigned char>(c);
          if (high < 0x80) {  // ASCII, as a type mostly is: the same in CP1252
            w.AddString(type);
            return;
          }
          if (!ToCp1252(type, text, error)) {
            fail("IDTPMOVEXT", error);
            text.clear();
          }
          w.AddString(text);
        }
      },
      [&](Writer& w) {
        if (m.Null(kAmount)) {
          w.AddNull();
        } else {
          double amount = 0;
          if (m.numeric_amount) {
            if (!PgNumeric(m.value[kAmount], m.length[kAmount], amount)) fail("VRMOVEXTCONS", "not a finite number");
          } else {
            uint64_t bits = db::LoadBigEndian64(m.value[kAmount]);
            std::memcpy(&amount, &bits, sizeof amount);
            // numeric holds NaN and, unconstrained, the infinities: no amount.
            if (!std::isfinite(amount)) fail("VRMOVEXTCONS", "not a finite number");
          }
          w.AddFloat(amount);
        }
      });
}

/// Row `i` of a result of kMovementColumns.
template <class Writer, class Fail>
void ConvertPgMovement(PGresult* r, int i, const Names& names, const MovementKeys& keys, std::string& text,
                       std::string& error, Writer& out, Fail&& fail) {
  ConvertPgMovement(PgResultMovement(r, i), names, keys, text, error, out, std::forward<Fail>(fail));
}

}  // namespace appserver
