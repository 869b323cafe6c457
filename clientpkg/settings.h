// The client's settings file (INI): [Server] Host and Port, [Drives] C ...
// Its path is $DESK_SETTINGS, else $XDG_CONFIG_HOME/desk/desk.ini (by default
// ~/.config/desk/desk.ini). Values are read afresh at every call.
#pragma once

#include <string>

#include "rtl/export.h"

/// The path of the settings file in use (UTF-8).
PLATFORM_API std::string SettingsPath();
/// [Server] Port, 7720 when unset; raises rtl::Exception for a value that is
/// no port number (1-65535), naming the file.
PLATFORM_API int WebPort();
/// [Server] Host (name or address), "127.0.0.1" when unset or blank.
PLATFORM_API std::string WebURL();
/// Hands every [Drives] entry (a letter and a folder) to rtl::SetDriveFolder;
/// the hosts call this at start. The environment (DESK_DRIVE_C) still wins.
PLATFORM_API void ApplyDriveSettings();
