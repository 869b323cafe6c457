// Where the credit movements come from: SQLite or PostgreSQL behind one
// interface. One store is one database connection, used by one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/packet.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"

namespace appserver {

/// Whole calendar days, first <= last (date-time values with no time).
struct DayRange {
  rtl::TDateTime first;
  rtl::TDateTime last;
};

/// A value in the database that the packet cannot carry: a text CP1252
/// cannot hold, a date-time or number that is none. The message names the
/// row by its keys and the column, never by the value itself.
class EUnconvertible : public rtl::Exception {
 public:
  using Exception::Exception;
};

class CredConsStore {
 public:
  virtual ~CredConsStore() = default;
  /// The data packet of the movements whose DTMOVEXTCONS falls on a day of
  /// `days`, joined with their client, consumer and balance family (a
  /// movement whose client, consumer or family is missing keeps its row, the
  /// names null), ordered by DTMOVEXTCONS. Raises db::EDatabaseError for a
  /// failure of the database, EUnconvertible for a value the packet cannot
  /// carry.
  virtual std::string Fetch(const DayRange& days) = 0;
  /// True when one store may serve several threads at once; else each
  /// thread opens its own.
  virtual bool Shared() const { return false; }
};

/// `uri` is sqlite:PATH (the file must exist) or a PostgreSQL URI
/// (postgresql://... or postgres://...). Raises db::EDatabaseError naming
/// the database when it cannot be opened.
std::unique_ptr<CredConsStore> OpenStore(const std::string& uri);

/// A shared store: it reads a period in pieces on `scanners` threads, each
/// with its own connection, and joins the pieces in order.
std::unique_ptr<CredConsStore> OpenSqliteStore(const std::string& path, int scanners);
/// One connection.
std::unique_ptr<CredConsStore> OpenPostgresStore(const std::string& uri);

}  // namespace appserver
