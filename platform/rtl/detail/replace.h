// Internal to the run-time library: how a text file opened with
// kReplaceOnClose takes the place of the former file. The file is written
// beside the file it replaces (links followed), where the folder allows it as
// an unnamed file that vanishes with the process, else under a temporary name
// held locked while it is written; at the close it is named and renamed over
// the former file. Every step after the check works on the folder opened
// once, so the folder checked is the folder written.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "rtl/export.h"

namespace rtl::detail {

/// The file a replace puts in place, and what is known of it beforehand.
struct ReplaceTarget {
  std::string name;         // as the caller named it (Windows form)
  std::string path;         // the file replaced, links followed (OS form)
  std::string folder;       // its folder (OS form)
  std::string base;         // its name in the folder
  std::string folder_name;  // the folder as messages name it
  bool exists = false;
  // The folder takes no new files but the file may be written: it is emptied
  // and written where it is, as the drive the mapping stands for does. Its
  // former lines are then lost when the writing fails.
  bool in_place = false;
  struct stat former = {};  // when it exists
  struct stat dir = {};     // the folder
};

/// Follows links from `mapped` (the OS form of `name`) and checks that the
/// file can be replaced, touching nothing. A link is followed only when it
/// is the user's own, root's, or belongs to the owner of its folder (the
/// rule the kernel's fs.protected_symlinks keeps in sticky folders, kept
/// here in every folder); only a regular file is written. Raises EInOutError naming
/// `name` when the file is the cause (a link of another user, a folder,
/// device, pipe or socket at its place, the user may not write it) and
/// naming its folder when the folder is (missing, not a folder, taking no new
/// files while the file is missing or not writable either).
ReplaceTarget CheckTarget(const std::string& name, const std::string& mapped);

/// Opens `t.folder` (the descriptor every later step works on: `dir_fd`) and
/// in it a temporary file for writing, locked, with the former file's mode
/// and, where the user may set them, its owner and group; `temp_name` gets
/// its name in the folder, or "" for an unnamed file. For `t.in_place` the
/// file itself is opened without following a link, found still the regular
/// file checked, and emptied. Raises EInOutError naming the folder (the
/// file, in place); `dir_fd` is -1 then.
int CreateTemporary(const ReplaceTarget& t, int& dir_fd, std::string& temp_name);

/// Puts the written temporary file in place of `t.base` in `dir_fd` (naming
/// it first when it has no name); nothing to do in place. Returns 0, or the
/// errno of the step that failed: the former file is then as it was.
int PutInPlace(int fd, int dir_fd, const ReplaceTarget& t, std::string& temp_name);

/// A fresh temporary name beside `path`: ".NAME.XXXXXX.tmp".
std::string TempName(const std::string& path);

/// True when `file_name` is a temporary name as TempName makes them; sets
/// `target` to the name of the file it was to replace.
bool IsTempName(std::string_view file_name, std::string& target);

/// Tests only: false makes every temporary file a named one, as on a file
/// system that has no unnamed files.
PLATFORM_API void SetUnnamedTemporaryFiles(bool allowed);

}  // namespace rtl::detail
