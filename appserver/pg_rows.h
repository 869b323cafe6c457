// How a PostgreSQL movement becomes a packet row: the rules the export
// applies, shared by the store's scan (which raises at the first value it
// cannot carry) and by --check (which lists every one). The movements come
// in binary, as kMovementColumns casts them.
#pragma once

#include <libpq-fe.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "appserver/names.h"
#include "appserver/rowtext.h"
#include "data/bigendian.h"

namespace appserver {

/// The columns of a movement as the stores read it, in this order: int8,
/// timestamp, text, float8 (numeric to float8 is the correctly rounded
/// nearest double, as parsing its text is).
inline constexpr const char* kMovementColumns =
    "CDCLIENTE::int8, CDCONSUMIDOR::int8, CDFAMILISALD::int8, DTMOVEXTCONS::timestamp, "
    "IDTPMOVEXT::text, VRMOVEXTCONS::float8";
enum MovementColumn { kClient, kConsumer, kFamily, kWhen, kType, kAmount };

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
  out = rtl::MillisecondsToDateTime(rtl::DateTimeToMilliseconds(kEpoch + static_cast<double>(days)) + ms);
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

/// The three small tables; `table(sql, keys, each)` runs the query in binary
/// and `each(result, row)` on every row whose `keys` first columns are not
/// null (a null key matches no movement), and raises.
template <class Table>
void LoadPgNames(Names& n, Table&& table) {
  std::vector<std::pair<int64_t, int64_t>> keys;
  table("SELECT CDCLIENTE::int8, NMFANTCLIE::text FROM CLIENTE", 1, [&](PGresult* r, int i) {
    keys.emplace_back(PgInt8(r, i, 0), 0);
    n.clients.push_back(ReadPgName(r, i, 1));
  });
  n.client_index.Build(keys);
  keys.clear();
  table("SELECT CDFAMILISALD::int8, NMFAMILISALD::text FROM FAMILISALD", 1, [&](PGresult* r, int i) {
    keys.emplace_back(PgInt8(r, i, 0), 0);
    n.families.push_back(ReadPgName(r, i, 1));
  });
  n.family_index.Build(keys);
  keys.clear();
  table("SELECT CDCLIENTE::int8, CDCONSUMIDOR::int8, CDIDCONSUMID::text, NMCONSUMIDOR::text FROM CONSUMIDOR", 2,
        [&](PGresult* r, int i) {
          keys.emplace_back(PgInt8(r, i, 0), PgInt8(r, i, 1));
          n.consumers.push_back(Consumer{ReadPgName(r, i, 2), ReadPgName(r, i, 3)});
        });
  n.consumer_index.Build(keys);
}

/// The keys of row `i`.
inline MovementKeys ReadPgKeys(PGresult* r, int i) {
  MovementKeys keys;
  if (!PQgetisnull(r, i, kClient)) keys.client = PgInt8(r, i, kClient);
  if (!PQgetisnull(r, i, kConsumer)) keys.consumer = PgInt8(r, i, kConsumer);
  if (!PQgetisnull(r, i, kFamily)) keys.family = PgInt8(r, i, kFamily);
  return keys;
}

/// Row `i` in the packet's columns into `out` (PacketWriter's Add* calls).
/// Each value the packet cannot carry goes to `fail(column, why)`: the
/// scan's raises, --check's notes it and lets the row go on (with a stand-in
/// value) to find the others.
template <class Writer, class Fail>
void ConvertPgMovement(PGresult* r, int i, const Names& names, const MovementKeys& keys, std::string& text,
                       std::string& error, Writer& out, Fail&& fail) {
  auto null = [&](int col) { return PQgetisnull(r, i, col) != 0; };
  AddJoinedColumns(out, names, keys, fail);
  if (null(kWhen)) {
    out.AddNull();
  } else {
    rtl::TDateTime when = 0;
    if (!BinaryTimestamp(PQgetvalue(r, i, kWhen), PQgetlength(r, i, kWhen), when))
      fail("DTMOVEXTCONS", "not a date-time of the years 1 to 9999");
    out.AddDateTime(when);
  }
  if (null(kType)) {
    out.AddNull();
  } else {
    if (!ToCp1252(std::string_view(PQgetvalue(r, i, kType), PQgetlength(r, i, kType)), text, error)) {
      fail("IDTPMOVEXT", error);
      text.clear();
    }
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

}  // namespace appserver
