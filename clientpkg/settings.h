// The client's settings file (INI): [Server] Servers (or Host and Port),
// ConnectTimeout, AnswerTimeout, CaFile, CertFile, KeyFile, Frames,
// MaxAnswerMB; [Drives] C ... Its path is $DESK_SETTINGS,
// else $XDG_CONFIG_HOME/desk/desk.ini (by default ~/.config/desk/desk.ini)
// when it exists, else the machine's $XDG_CONFIG_DIRS/desk/desk.ini
// (/etc/xdg/desk/desk.ini) when that exists: one file, the user's whole in
// place of the machine's. Values are read afresh at every call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "clientpkg/export.h"
#include "net/tls.h"

/// The path of the settings file in use (UTF-8); the user's when there is
/// none at all.
CLIENTPKG_API std::string SettingsPath();

/// The largest settings file read.
inline constexpr unsigned long long kMaxSettingsFileBytes = 1 << 20;

/// What Qt's settings are to read for the file `path`: `path` itself, or ""
/// (nothing: every setting at its default) when it is larger than
/// kMaxSettingsFileBytes or no regular file, which a warning on standard
/// error says once per process.
CLIENTPKG_API std::string SettingsFileToRead(const std::string& path);

/// One application server as the settings name it.
struct ServerAddress {
  std::string host;
  int port;
};

/// What the settings say about reaching the application server.
struct ConnectionSettings {
  /// [Server] Servers, a comma-separated list of host:port ([v6]:port; the
  /// port 7720 when left out); else Host and Port as a list of one; else
  /// 127.0.0.1:7720. Never empty.
  std::vector<ServerAddress> servers;
  /// [Server] ConnectTimeout and AnswerTimeout, whole seconds (1-86400),
  /// the connection's defaults when unset.
  int connect_timeout_seconds;
  int answer_timeout_seconds;
  /// [Server] CaFile (TLS, the server verified against this CA), CertFile
  /// and KeyFile (the workstation's certificate); a relative path is taken
  /// from the settings file's folder. No CaFile: plain TCP.
  net::TlsClientSettings tls;
  /// [Server] Frames (true or false, true when unset): ask the server for
  /// large answers in compressed frames.
  bool frames;
  /// [Server] MaxAnswerMB: the most memory one answer in frames may take,
  /// in bytes; half the machine's memory when unset.
  size_t max_answer_bytes;
  /// Whether the settings file names the servers ([Server] Servers, Host or
  /// Port); false when the default server was taken.
  bool server_named;
  /// Where the servers came from, for a connection error (CP1252):
  /// "settings file PATH", "no settings file PATH", or "settings file PATH
  /// has no [Server] Servers, Host or Port" (the default server taken).
  std::string source;
};

/// Reads the [Server] settings. Raises rtl::Exception naming the file and
/// the key for a value that is not what the key takes.
CLIENTPKG_API ConnectionSettings ReadConnectionSettings();

/// The port and the host of the server to try next: one of the list, the
/// same for both until NextServer. A process starts at a random one of the
/// list, so that many clients spread over the servers. WebPort raises as
/// ReadConnectionSettings does for a server entry or port that is wrong.
CLIENTPKG_API int WebPort();
CLIENTPKG_API std::string WebURL();
/// Moves WebPort and WebURL on to the next server of the list (after the
/// last, the first): a connect that failed tries the next one.
CLIENTPKG_API void NextServer();

/// Hands every [Drives] entry (a letter and a folder) to rtl::SetDriveFolder;
/// the hosts call this at start. The environment (DESK_DRIVE_C) still wins.
CLIENTPKG_API void ApplyDriveSettings();

/// Pins the regional settings to the settings file's [Regional] Locale
/// (pt_BR.UTF-8) when it names one, before the process locale; returns the
/// locale pinned, "" when none is.
CLIENTPKG_API std::string ApplyRegionalSettings();

/// Loads Qt's own texts (context menus, standard buttons) in Portuguese into
/// the running application; false when Qt's translations are not installed.
CLIENTPKG_API bool LoadQtTranslations();
