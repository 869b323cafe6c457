// Making databases: the schema, the deterministic sample month, and plain SQL
// for fixtures. The same data for SQLite and PostgreSQL.
#pragma once

#include <cstdint>
#include <string>

namespace appserver {

struct GenerateOptions {
  int64_t rows = 400;
  int year = 2008;
  int month = 3;
};

/// A fresh database with the schema and no rows. SQLite: the file is made
/// beside the former one and renamed over it once whole; PostgreSQL: the
/// four tables are dropped and made anew in one transaction. A failure
/// leaves the former database as it was. Raises db::EDatabaseError.
void CreateSchema(const std::string& uri);

/// CreateSchema, then `rows` movements spread over the month with their
/// clients, consumers and balance families. The same options give the same
/// rows. Accented names from the CP1252 range (0x80-0x9F included), some
/// nulls, negative amounts and amounts such as 0.125, 1.005 and 2.675; the
/// first and the last instant of the month both hold a movement.
void Generate(const std::string& uri, const GenerateOptions& options);

/// Runs SQL statements (separated by ';') on the database.
void ExecSql(const std::string& uri, const std::string& sql);

/// sqlite: of the embedded default file: $STATE_DIRECTORY/appserver.sqlite
/// under a systemd service with a state folder, else
/// $XDG_DATA_HOME/desk/appserver.sqlite (~/.local/share/desk/appserver.sqlite).
std::string DefaultDatabaseUri();

/// Makes the default database with the sample month when its file does not
/// exist (its folders too). Returns true when it made it.
bool EnsureDatabase(const std::string& sqlite_uri);

}  // namespace appserver
