// appserver --check: every movement that an export would refuse, found in
// one read of the table with the conversions the export applies.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "appserver/store.h"

namespace appserver {

/// What a check found.
struct CheckCount {
  size_t movements = 0;  // movements an export would refuse
  size_t unplaced = 0;   // of them, those whose DTMOVEXTCONS no period selects
  size_t values = 0;     // lines written: one for each value refused
};

/// Writes to `out` a line for each value of a movement that an export would
/// refuse, as it is found (rowid order on SQLite, the table's order on
/// PostgreSQL): the movement by its rowid or ctid and its keys (and its date
/// when that is readable), the column, and why; never the value itself.
///   rowid 7 (CDCLIENTE 7, CDCONSUMIDOR 3, CDFAMILISALD 1): DTMOVEXTCONS is null
///   rowid 9 (CDCLIENTE 1, ..., DTMOVEXTCONS 2008-03-05 10:00:00): VRMOVEXTCONS: a text that is not a number
/// The reasons: a DTMOVEXTCONS no period selects, or one the export of its
/// day cannot read; a key that is no integer; an amount that is no finite
/// number; a text (its own or a name joined to it) that CP1252 cannot hold,
/// or that holds ';', CR or LF (services::kTextSeparators), which the daily
/// credit file refuses. One read transaction: the names and the movements
/// as of one moment. Raises EDatabaseFailure.
CheckCount CheckDatabase(const std::string& uri, const StoreLimits& limits, std::FILE* out);

}  // namespace appserver
