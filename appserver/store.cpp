/*
 * Picks the SQLite or PostgreSQL opener from the form of the URI, and throws for a URI of neither
 * form.
 */
#include "appserver/store.h"

#include <memory>
#include <string>

#include "appserver/uri.h"
#include "rtl/parallel.h"

namespace appserver {

std::unique_ptr<CredConsStore> OpenStore(const std::string& uri, const StoreLimits& limits) {
  if (IsSqliteUri(uri)) {
    // Only the SQLite opener is handed a worker count by its caller.
    int workers = static_cast<int>(rtl::ParallelWidth(rtl::ParallelStep::kStoreScan));
    return OpenSqliteStore(SqlitePath(uri), workers, limits);
  }
  if (IsPostgresUri(uri)) return OpenPostgresStore(uri, limits);
  throw db::EDatabaseError("database '" + RedactUri(uri) + "': expected sqlite:PATH or postgresql://...");
}

}  // namespace appserver
