/*
 * Finds the client's INI file and turns its entries into checked values: servers, timeouts, TLS
 * files, drive folders and the locale. The file is opened anew at each reading, so what lasts
 * between calls is little: the server cursor, the flag of the one warning, the resource module and
 * the installed translator. Server settings pass through Servers, ParseServer, Seconds, Switch and
 * Megabytes, which raise with the file's path and the offending text. WebPort and WebURL pick from
 * the same list by the cursor that NextServer moves, so a caller takes both before moving on.
 */
#include "clientpkg/settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "forms/qtconv.h"
#include "net/socketconnection.h"
#include "rtl/formatsettings.h"
#include "clientpkg/pkgconsts.h"
#include "rtl/cp1252.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"

namespace clientpkg::res {

// The module is made at the first call and shared from then on, so callers get a reference to one
// object and must not expect a fresh one.
rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("clientpkg");
  return module;
}

}  // namespace clientpkg::res

namespace {

// An unset variable and an empty one come out alike, so DESK_SETTINGS set to nothing falls through
// to the XDG lookup.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ForMessage(const std::string& utf8) {
  try {
    return rtl::Utf8ToCp1252(utf8);
  } catch (const rtl::Exception&) {
    // Text with characters that CP1252 lacks goes into the message as its UTF-8 bytes; raising
    // here would replace the error being reported with one about its spelling.
    return utf8;
  }
}

// INI values with a comma read back as lists: join them again.
QString Text(const QSettings& s, const QString& key) {
  QVariant v = s.value(key);
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',').trimmed();
  return v.toString().trimmed();
}

}  // namespace

std::string SettingsPath() {
  std::string explicit_path = Env("DESK_SETTINGS");
  if (!explicit_path.empty()) return explicit_path;
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = Env("HOME") + "/.config";
  std::string user = config + "/desk/desk.ini";
  if (std::filesystem::exists(user)) return user;
  // The machine's file, when the user has none of their own: the first of
  // $XDG_CONFIG_DIRS (/etc/xdg) that holds desk/desk.ini.
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  // Walks the colon-separated list. For "/a::/b" the pieces are 0-2, 3-3 and 4-6: the empty one
  // fails end > p, which also keeps dirs[p] from being read there, and p = 7 ends the loop.
  // Entries that are not absolute are passed over.
  for (size_t p = 0; p <= dirs.size();) {
    size_t end = std::min(dirs.find(':', p), dirs.size());
    std::string machine = dirs.substr(p, end - p) + "/desk/desk.ini";
    if (end > p && dirs[p] == '/' && std::filesystem::exists(machine)) return machine;
    p = end + 1;
  }
  // Nothing exists at this path; it is returned so that messages can name the place where a file
  // would be looked for.
  return user;
}

namespace {

// Why the settings file at `path` is not to be read (CP1252), or "".
std::string SettingsFileFault(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A missing or unreachable file is no fault here: ReadConnectionSettings reports a missing one
  // in its own words.
  if (ec || !std::filesystem::exists(st)) return "";
  if (!std::filesystem::is_regular_file(st))
    return rtl::FmtLoadStr(clientpkg::res::SSettingsNotAFile, {ForMessage(path)});
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size <= kMaxSettingsFileBytes) return "";
  return rtl::FmtLoadStr(clientpkg::res::SSettingsTooLarge,
                         {ForMessage(path), static_cast<long long>(kMaxSettingsFileBytes >> 20)});
}

}  // namespace

std::string SettingsFileToRead(const std::string& path) {
  std::string fault = SettingsFileFault(path);
  if (fault.empty()) return path;
  static std::atomic<bool> warned{false};
  // exchange returns the former value, so of several threads arriving together just one prints.
  if (!warned.exchange(true))
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, rtl::Cp1252ToUtf8(fault).c_str());
  return "";
}

namespace {

constexpr int kDefaultPort = 7720;
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kMaxTimeoutSeconds = 86400;

// "host:port", "[v6]:port", "host" or a bare IPv6 address (the last two on
// the default port); nullopt for anything else, or a port that is no port
// number.
std::optional<ServerAddress> ParseServer(const std::string& entry) {
  std::string host = entry;
  std::string port;
  // Brackets set an IPv6 address apart from its port: "[::1]:7002" gives host "::1" and rest
  // ":7002", while "[::1]" leaves rest empty and takes the default port. Anything else after the
  // bracket, or a colon alone, is refused.
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = entry.substr(1, close - 1);
    std::string rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || rest.size() == 1) return std::nullopt;
      port = rest.substr(1);
    }
  } else if (size_t colon = entry.find(':');
             colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) return ServerAddress{host, kDefaultPort};
  bool ok = false;
  int number = QString::fromStdString(port).toInt(&ok);
  if (!ok || number < 1 || number > 65535) return std::nullopt;
  return ServerAddress{host, number};
}

// Looks at whether the keys are present, not at their values: "Host=" with nothing after it counts
// as naming a server.
bool NamesAServer(const QSettings& s) {
  return s.contains("Server/Servers") || s.contains("Server/Host") || s.contains("Server/Port");
}

std::vector<ServerAddress> Servers(const QSettings& s, const std::string& path) {
  std::vector<ServerAddress> out;
  QString list = Text(s, "Server/Servers");
  for (const QString& part : list.split(',', Qt::SkipEmptyParts)) {
    std::string entry = forms::FromQString(part.trimmed());
    if (entry.empty()) continue;
    std::optional<ServerAddress> a = ParseServer(entry);
    if (!a) throw rtl::Exception(rtl::FmtLoadStr(clientpkg::res::SBadServerEntry, {ForMessage(path), entry}));
    out.push_back(*a);
  }
  // One entry in Servers is enough to leave Host and Port unread, even unchecked. A list of
  // nothing but commas and blanks falls through to them.
  if (!out.empty()) return out;

  int port = kDefaultPort;
  if (s.contains("Server/Port")) {
    QString text = Text(s, "Server/Port");
    bool ok = false;
    port = text.toInt(&ok);
    // An empty "Port=" fails here, since the key is present but holds no number; an empty Host
    // below takes the default instead.
    if (!ok || port < 1 || port > 65535)
      throw rtl::Exception(
          rtl::FmtLoadStr(clientpkg::res::SBadPort, {ForMessage(path), ForMessage(text.toStdString())}));
  }
  QString host = Text(s, "Server/Host");
  out.push_back({host.isEmpty() ? kDefaultHost : forms::FromQString(host), port});
  return out;
}

// The fallback is for an absent key alone. A key that is present must hold a whole number from 1
// to 86400, and an empty value raises.
int Seconds(const QSettings& s, const char* key, int fallback, const std::string& path) {
  QString name = QString("Server/") + key;
  if (!s.contains(name)) return fallback;
  QString text = Text(s, name);
  bool ok = false;
  int seconds = text.toInt(&ok);
  if (!ok || seconds < 1 || seconds > kMaxTimeoutSeconds)
    throw rtl::Exception(rtl::FmtLoadStr(clientpkg::res::SBadSeconds,
                                         {ForMessage(path), key, ForMessage(text.toStdString()), kMaxTimeoutSeconds}));
  return seconds;
}

// Case does not matter in the comparison, so "Yes" is true; the error quotes the value as the file
// spells it.
bool Switch(const QSettings& s, const char* key, bool fallback, const std::string& path) {
  QString name = QString("Server/") + key;
  if (!s.contains(name)) return fallback;
  QString text = Text(s, name).trimmed().toLower();
  if (text == "true" || text == "1" || text == "yes") return true;
  if (text == "false" || text == "0" || text == "no") return false;
  throw rtl::Exception(
      rtl::FmtLoadStr(clientpkg::res::SBadSwitch, {ForMessage(path), key, ForMessage(Text(s, name).toStdString())}));
}

size_t Megabytes(const QSettings& s, const std::string& path) {
  if (!s.contains("Server/MaxAnswerMB")) return net::TSocketConnection::DefaultMaxAnswerBytes();
  constexpr int kMost = 1 << 24;  // 16 TB
  QString text = Text(s, "Server/MaxAnswerMB");
  bool ok = false;
  int mb = text.toInt(&ok);
  if (!ok || mb < 1 || mb > kMost)
    throw rtl::Exception(
        rtl::FmtLoadStr(clientpkg::res::SBadMegabytes, {ForMessage(path), ForMessage(text.toStdString()), kMost}));
  // Widened before the shift, because 2048 MB is already 2^31 bytes and would overflow an int. The
  // bound of 2^24 MB keeps the result at 2^44 bytes or less.
  return static_cast<size_t>(mb) << 20;
}

// The process-wide place in the list of servers; taken modulo the list's
// length, which is read afresh and may change.
std::atomic<size_t>& Cursor() {
  // The starting place is drawn once, at first use. random_device may throw where it has no source
  // of randomness, and then the process id spreads the clients instead.
  static std::atomic<size_t> cursor{[] {
    try {
      return static_cast<size_t>(std::random_device{}());
    } catch (const std::exception&) {
      return static_cast<size_t>(::getpid());
    }
  }()};
  return cursor;
}

// A file named by the settings: relative to the settings file's folder.
std::string SettingsFile(const QSettings& s, const char* key, const std::string& path) {
  QString v = Text(s, QString("Server/") + key);
  if (v.isEmpty()) return {};
  std::filesystem::path p(v.toStdString());
  // With the settings in /etc/xdg/desk/desk.ini, "ca.pem" becomes /etc/xdg/desk/ca.pem, whatever
  // the working directory is.
  if (p.is_relative()) p = std::filesystem::path(path).parent_path() / p;
  return p.string();
}

ServerAddress CurrentServer() {
  std::string path = SettingsPath();
  QSettings s(QString::fromStdString(SettingsFileToRead(path)), QSettings::IniFormat);
  std::vector<ServerAddress> servers = Servers(s, path);
  // Servers returns at least one entry, so the modulo never divides by zero, and a cursor left
  // over from a longer list still lands inside a shorter one.
  return servers[Cursor().load() % servers.size()];
}

}  // namespace

ConnectionSettings ReadConnectionSettings() {
  std::string path = SettingsPath();
  QSettings s(QString::fromStdString(SettingsFileToRead(path)), QSettings::IniFormat);
  ConnectionSettings c;
  // The real path is passed on, not the one given to QSettings, so that errors name the file and
  // relative TLS paths resolve against its folder.
  c.servers = Servers(s, path);
  c.connect_timeout_seconds = Seconds(s, "ConnectTimeout", net::kDefaultConnectTimeoutSeconds, path);
  c.answer_timeout_seconds = Seconds(s, "AnswerTimeout", net::kDefaultAnswerTimeoutSeconds, path);
  c.tls.ca_file = SettingsFile(s, "CaFile", path);
  c.tls.cert_file = SettingsFile(s, "CertFile", path);
  c.tls.key_file = SettingsFile(s, "KeyFile", path);
  c.frames = Switch(s, "Frames", true, path);
  c.max_answer_bytes = Megabytes(s, path);
  c.server_named = SettingsFileFault(path).empty() && std::filesystem::exists(path) && NamesAServer(s);
  // The order matters: a file that was refused does exist but yields no keys, and would otherwise
  // be reported as naming no server.
  if (std::string fault = SettingsFileFault(path); !fault.empty())
    c.source = fault;
  else if (!std::filesystem::exists(path))
    c.source = rtl::FmtLoadStr(clientpkg::res::SNoSettingsFile, {ForMessage(path)});
  else if (!NamesAServer(s))
    c.source = rtl::FmtLoadStr(clientpkg::res::SSettingsNoServer, {ForMessage(path)});
  else
    c.source = rtl::FmtLoadStr(clientpkg::res::SSettingsFile, {ForMessage(path)});
  return c;
}

int WebPort() { return CurrentServer().port; }

// Gives the bare host, without scheme or port.
std::string WebURL() { return CurrentServer().host; }

void NextServer() { ++Cursor(); }

void ApplyDriveSettings() {
  QSettings s(QString::fromStdString(SettingsFileToRead(SettingsPath())), QSettings::IniFormat);
  s.beginGroup("Drives");
  for (const QString& key : s.childKeys()) {
    // Keys longer than one letter are skipped without an error, and so are entries with an empty
    // folder; "c" and "C" mean the same drive.
    if (key.size() != 1 || !key[0].isLetter()) continue;
    QString folder = Text(s, key);
    if (folder.isEmpty()) continue;
    char letter = static_cast<char>(std::toupper(key[0].toLatin1()));
    rtl::SetDriveFolder(letter, folder.toStdString());
  }
}

std::string ApplyRegionalSettings() {
  QSettings s(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
  const std::string locale = Text(s, "Regional/Locale").trimmed().toStdString();
  if (!locale.empty()) rtl::SetFormatSettings(rtl::FormatSettingsFromLocale(locale));
  return locale;
}

bool LoadQtTranslations() {
  if (!QCoreApplication::instance()) return false;
  static QTranslator* qt = nullptr;
  if (qt) return true;
  // The application is the parent and so owns the translator. On a failed load it is deleted at
  // once and qt stays null, which lets a later call try again.
  auto* t = new QTranslator(QCoreApplication::instance());
  if (!t->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  qt = t;
  return true;
}
