// Database URIs: sqlite:PATH or a PostgreSQL connection URI; where the
// server takes one from, and how its secrets are kept out of what it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace appserver {

bool IsSqliteUri(std::string_view uri);
bool IsPostgresUri(std::string_view uri);
/// The path of sqlite:PATH.
std::string SqlitePath(std::string_view uri);

/// The text with every secret it holds replaced by "***": what logs and
/// messages show. A URI's password (up to the last '@' before the host, so
/// a raw '@' in it is hidden too), and the values of password, sslpassword
/// and oauth_client_secret in any case of the key, as URI query parameters
/// or as libpq keyword=value pairs (quoted or not).
std::string RedactUri(std::string_view uri);

/// The secrets RedactUri hides, as written and as libpq reads them (percent
/// decoded, unquoted); also the pieces of a password with a raw '@' that
/// libpq takes for a host name. Empty when there is none.
std::vector<std::string> UriSecrets(std::string_view uri);

/// Remembers the secrets of `uri` for Scrubbed, for the rest of the process.
void KeepSecretsOutOfTexts(std::string_view uri);
/// `text` with every secret remembered by KeepSecretsOutOfTexts replaced by
/// "***": for the database's own error texts, which may quote one.
std::string Scrubbed(std::string text);

/// The database URI held in the file `path`: its one line that is neither
/// blank nor a '#' comment, trimmed; "" when it has none (the default
/// database). Raises std::runtime_error naming the file when it cannot be read,
/// is not a regular file, may be read by its group or others (chmod 600),
/// or holds more than one such line.
std::string ReadDatabaseFile(const std::string& path);

}  // namespace appserver
