#include "clientpkg/settings.h"

#include <QSettings>
#include <cctype>
#include <cstdlib>

#include "forms/detail/qtconv.h"
#include "rtl/cp1252.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ForMessage(const std::string& utf8) {
  try {
    return rtl::Utf8ToCp1252(utf8);
  } catch (const rtl::Exception&) {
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
  return config + "/desk/desk.ini";
}

int WebPort() {
  std::string path = SettingsPath();
  QSettings s(QString::fromStdString(path), QSettings::IniFormat);
  QVariant v = s.value("Server/Port");
  if (!v.isValid()) return 7720;
  QString text = Text(s, "Server/Port");
  bool ok = false;
  int port = text.toInt(&ok);
  if (!ok || port < 1 || port > 65535)
    throw rtl::Exception(ForMessage(path) + ": [Server] Port '" +
                         ForMessage(text.toStdString()) + "' is not a port number (1-65535)");
  return port;
}

std::string WebURL() {
  QSettings s(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
  QString host = Text(s, "Server/Host");
  if (host.isEmpty()) return "127.0.0.1";
  return forms::detail::FromQString(host);
}

void ApplyDriveSettings() {
  QSettings s(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
  s.beginGroup("Drives");
  for (const QString& key : s.childKeys()) {
    if (key.size() != 1 || !key[0].isLetter()) continue;
    QString folder = Text(s, key);
    if (folder.isEmpty()) continue;
    char letter = static_cast<char>(std::toupper(key[0].toLatin1()));
    rtl::SetDriveFolder(letter, folder.toStdString());
  }
}
