// File and folder functions over Windows-style paths. The module's paths stay
// Windows paths (C:\Credito\Filial); a drive letter maps to a folder of this
// machine and '\' becomes '/'. The drive map is filled from the environment
// (DESK_DRIVE_C ...) when first used, and by the hosts from their settings.
#pragma once

#include <string>
#include <string_view>

#include "rtl/export.h"

namespace rtl {

/// The folder that drive `letter` maps to. Order: SetDriveFolder, then the
/// environment variable DESK_DRIVE_<LETTER>, then the default
/// $XDG_DATA_HOME/desk/drive_<letter> (~/.local/share/desk/...). The folder of
/// drive C is created (with its parents) when missing.
PLATFORM_API std::string DriveFolder(char letter);

/// Sets the folder of a drive (a host's settings file); the environment
/// variable still wins, as for tests and scripts.
PLATFORM_API void SetDriveFolder(char letter, const std::string& folder);

/// Forgets every mapping so the next use reads the environment again (tests).
PLATFORM_API void ResetDriveMap();

/// A Windows path (CP1252) as a path of this machine (UTF-8): "X:\a\b" is
/// DriveFolder('X') + "/a/b"; a path without a drive has '\' turned into '/'.
/// Below a drive's folder names are found regardless of case, as on the drive
/// it stands for: a part missing as written but present in another case
/// takes the name it has (ASCII and the letters of CP1252); a folder's names
/// are read once and kept while the folder is unchanged.
PLATFORM_API std::string MapPath(std::string_view path);

/// True when `path` names an existing regular file / folder.
PLATFORM_API bool FileExists(std::string_view path);
PLATFORM_API bool DirectoryExists(std::string_view path);

/// Creates one folder level; returns whether it made it. Never raises.
PLATFORM_API bool CreateDir(std::string_view path);

/// Creates the folder and its parents; raises EInOutError on failure.
PLATFORM_API void ForceDirectories(std::string_view path);

/// Removes a file; returns whether it did. Never raises.
PLATFORM_API bool DeleteFile(std::string_view path);

}  // namespace rtl
