// How a SQLite movement becomes a packet row: the rules the export applies,
// shared by the store's scan (which raises at the first value it cannot
// carry) and by --check (which lists every one).
#pragma once

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "appserver/names.h"
#include "appserver/rowtext.h"

namespace appserver {

/// A name of one of the small tables at column `col` of `s`.
inline Name ReadSqliteName(sqlite3_stmt* s, int col) {
  Name n;
  if (sqlite3_column_type(s, col) == SQLITE_NULL) return n;
  n.null = false;
  const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  std::string error;
  if (!ToCp1252(std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(s, col))), n.cp1252, error))
    n.error = error;
  return n;
}

/// The three small tables from their statements ("SELECT CDCLIENTE,
/// NMFANTCLIE FROM CLIENTE", "SELECT CDCLIENTE, CDCONSUMIDOR, CDIDCONSUMID,
/// NMCONSUMIDOR FROM CONSUMIDOR", "SELECT CDFAMILISALD, NMFAMILISALD FROM
/// FAMILISALD"); `step(s, each)` runs `each` on every row of `s`, and raises.
template <class Step>
void LoadSqliteNames(Names& n, sqlite3_stmt* clients, sqlite3_stmt* consumers, sqlite3_stmt* families, Step&& step) {
  NamesBuilder built(n);
  step(clients, [&] { built.AddClient(sqlite3_column_int64(clients, 0), ReadSqliteName(clients, 1)); });
  step(families, [&] { built.AddFamily(sqlite3_column_int64(families, 0), ReadSqliteName(families, 1)); });
  step(consumers, [&] {
    built.AddConsumer(sqlite3_column_int64(consumers, 0), sqlite3_column_int64(consumers, 1),
                      ReadSqliteName(consumers, 2), ReadSqliteName(consumers, 3));
  });
  built.Build();
}

/// The storage class of each column of a movement row (DTMOVEXTCONS,
/// CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS), read
/// once per value: the conversion and the order of a date's rows both go by
/// it. A column's declared type does not bound what a row holds (SQLite
/// keeps any value in any column), so each value's own class is the check
/// that sends it the fast way or the general one. The values are taken
/// once a row too: each sqlite3_column_* call enters and leaves the
/// statement's API (its mutex, its error state), the value's own calls do
/// not, and a row reads about fifteen of them. Valid until the next step.
struct SqliteTypes {
  int of[6];
  sqlite3_value* value[6];
};

inline SqliteTypes ReadSqliteTypes(sqlite3_stmt* s) {
  SqliteTypes t;
  for (int i = 0; i < 6; ++i) {
    t.value[i] = sqlite3_column_value(s, i);
    t.of[i] = sqlite3_value_type(t.value[i]);
  }
  return t;
}

/// The movement's keys at columns 1 to 3 (an integer, or null); the first
/// column holding anything else, or nullptr.
inline const char* ReadSqliteKeys(const SqliteTypes& t, MovementKeys& keys) {
  const char* bad_key = nullptr;
  std::optional<int64_t>* slots[3] = {&keys.client, &keys.consumer, &keys.family};
  static const char* const kKeyColumns[3] = {"CDCLIENTE", "CDCONSUMIDOR", "CDFAMILISALD"};
  for (int k = 0; k < 3; ++k) {
    const int type = t.of[1 + k];
    if (type == SQLITE_INTEGER) {
      *slots[k] = sqlite3_value_int64(t.value[1 + k]);
    } else if (type != SQLITE_NULL && !bad_key) {
      bad_key = kKeyColumns[k];
    }
  }
  return bad_key;
}

/// The text of DTMOVEXTCONS (column 0) as stored ("" for a null), its type
/// as ReadSqliteTypes read it (before this: reading a value as text
/// converts it).
inline std::string_view ReadSqliteDate(const SqliteTypes& t) {
  const char* dt = reinterpret_cast<const char*>(sqlite3_value_text(t.value[0]));
  return std::string_view(dt ? dt : "", dt ? static_cast<size_t>(sqlite3_value_bytes(t.value[0])) : 0);
}

/// The words for a DTMOVEXTCONS the packet cannot carry.
inline constexpr const char* kNoSqliteDateTime = "not a date-time 'YYYY-MM-DD HH:MM:SS[.fff]' of the years 1 to 9999";

/// The row of a statement whose columns are DTMOVEXTCONS, CDCLIENTE,
/// CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS, in the packet's
/// columns, into `out` (PacketWriter's Add* calls); its types as
/// ReadSqliteTypes read them, its date as ReadSqliteDate gave it, and `keys`
/// gets its keys. Each value the packet cannot carry goes to
/// `fail(column, why)`: the scan's raises, --check's notes it and lets the
/// row go on (with a stand-in value) to find the others.
template <class Writer, class Fail>
void ConvertSqliteMovement(const Names& names, DateTimeReader& dates, std::string& text, std::string& error,
                           const SqliteTypes& t, std::string_view dt_text, MovementKeys& keys, Writer& out,
                           Fail&& fail) {
  if (const char* bad_key = ReadSqliteKeys(t, keys)) fail(bad_key, "not an integer");
  rtl::TDateTime when = 0;
  if (t.of[0] != SQLITE_TEXT || !dates.Read(dt_text, when)) fail("DTMOVEXTCONS", kNoSqliteDateTime);

  AddMovementColumns(
      out, names, keys, fail, [&](Writer& w) { w.AddDateTime(when); },
      [&](Writer& w) {
        if (t.of[4] == SQLITE_NULL) {
          w.AddNull();
        } else if (t.of[4] == SQLITE_INTEGER) {
          // The text SQLite makes of an integer ("%lld", plain ASCII), made here:
          // asking SQLite for it converts the value in place, a copy and an
          // allocation per row.
          char digits[24];
          const auto made = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(t.value[4]));
          w.AddString(std::string_view(digits, static_cast<size_t>(made.ptr - digits)));
        } else {
          const char* p = reinterpret_cast<const char*>(sqlite3_value_text(t.value[4]));
          const std::string_view stored(p, static_cast<size_t>(sqlite3_value_bytes(t.value[4])));
          // Plain ASCII is its own CP1252: written as it is stored, not copied first.
          unsigned char high = 0;
          for (char c : stored) high |= static_cast<unsigned char>(c);
          if (high < 0x80) {
            w.AddString(stored);
          } else {
            if (!ToCp1252(stored, text, error)) {
              fail("IDTPMOVEXT", error);
              text.clear();
            }
            w.AddString(text);
          }
        }
      },
      [&](Writer& w) {
        // An amount as SQLite holds it (not null): a number, or a text when the
        // column could not take it as one. Only a finite number is an amount; a
        // NaN is never stored (SQLite keeps it as null).
        double v = 0;
        switch (t.of[5]) {
          case SQLITE_NULL:
            w.AddNull();
            return;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            v = sqlite3_value_double(t.value[5]);
            if (!std::isfinite(v)) fail("VRMOVEXTCONS", "not a finite number");
            break;
          case SQLITE_TEXT:
            if (!ReadDecimal(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(t.value[5])),
                                              static_cast<size_t>(sqlite3_value_bytes(t.value[5]))),
                             v))
              fail("VRMOVEXTCONS", "a text that is not a number");
            break;
          default:
            fail("VRMOVEXTCONS", "a blob, not a number");
            break;
        }
        w.AddFloat(v);
      });
}

/// Why no call reads a DTMOVEXTCONS of this type, as --check words it: a
/// text is one outside the days 0001-01-01 to 9999-12-31 or between a day's
/// own prefix and the next day (LeadingDay false).
inline const char* UnplacedDateWords(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_NULL:
      return "is null";
    case SQLITE_TEXT:
      return "is a text that is not 'YYYY-MM-DD HH:MM:SS[.fff]' of the years 1 to 9999";
    case SQLITE_BLOB:
      return "is a blob, not a date-time text";
    default:
      return "is a number, not a date-time text";
  }
}

/// The day of a text that begins with 'YYYY-MM-DD' of the years 1 to 9999
/// (days since day zero): the day whose call reads the text.
inline bool LeadingDay(std::string_view v, int32_t& day) {
  if (v.size() < 10 || v[4] != '-' || v[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const int at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (int i = at[p]; i < at[p] + len[p]; ++i) {
      if (v[i] < '0' || v[i] > '9') return false;
      parts[p] = parts[p] * 10 + (v[i] - '0');
    }
  }
  rtl::TDateTime d;
  if (!rtl::TryEncodeDate(parts[0], parts[1], parts[2], d)) return false;
  day = static_cast<int32_t>(d);
  return true;
}

}  // namespace appserver
