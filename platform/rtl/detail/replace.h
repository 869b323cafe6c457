// Internal to the run-time library: how a text file opened with
// kReplaceOnClose takes the place of the former file. The file is written
// beside the file it replaces (links followed), where the folder allows it as
// an unnamed file that vanishes with the process, else under a temporary name
// held locked while it is written; at the close it is named and renamed over
// the former file.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "rtl/export.h"

namespace rtl::detail {

/// The file a replace puts in place, and what is known of it beforehand.
struct ReplaceTarget {
  std::string path;         // the file replaced, links followed (OS form)
  std::string folder;       // its folder (OS form)
  std::string folder_name;  // the folder as messages name it
  bool exists = false;
  struct stat former = {};  // when it exists
};

/// Follows links from `mapped` (the OS form of `name`) and checks that the
/// file can be replaced, touching nothing. Raises EInOutError naming `name`
/// when the file is the cause (a folder has its name, the user may not write
/// it) and naming its folder when the folder is (missing, not a folder, not
/// taking new files).
ReplaceTarget CheckTarget(const std::string& name, const std::string& mapped);

/// Opens a temporary file for writing beside `t.path`, locked, with the
/// former file's mode and, where the user may set them, its owner and group.
/// `temp_path` gets its name, or "" for an unnamed file. Raises EInOutError
/// naming the folder.
int CreateTemporary(const ReplaceTarget& t, std::string& temp_path);

/// Puts the written temporary file in place of `t.path` (naming it first when
/// it has no name). Returns 0, or the errno of the step that failed: the
/// former file is then as it was.
int PutInPlace(int fd, const ReplaceTarget& t, std::string& temp_path);

/// A fresh temporary name beside `path`: ".NAME.XXXXXX.tmp".
std::string TempName(const std::string& path);

/// True when `file_name` is a temporary name as TempName makes them; sets
/// `target` to the name of the file it was to replace.
bool IsTempName(std::string_view file_name, std::string& target);

/// Tests only: false makes every temporary file a named one, as on a file
/// system that has no unnamed files.
PLATFORM_API void SetUnnamedTemporaryFiles(bool allowed);

}  // namespace rtl::detail
