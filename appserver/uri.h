// Database URIs: sqlite:PATH or a PostgreSQL connection URI.
#pragma once

#include <string>
#include <string_view>

namespace appserver {

bool IsSqliteUri(std::string_view uri);
bool IsPostgresUri(std::string_view uri);
/// The path of sqlite:PATH.
std::string SqlitePath(std::string_view uri);
/// The URI with its password, if any, replaced by "***": what logs and
/// messages show.
std::string RedactUri(std::string_view uri);

}  // namespace appserver
