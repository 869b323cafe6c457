// The buffered text file: AssignFile, Rewrite, Append, Write, WriteLn,
// CloseFile. Lines end with CR LF; bytes are written as they come (no
// conversion, no byte-order mark). The buffer is large enough that writing a
// line is not a system call. Every failure - open, write, flush, close,
// including one that shows only when the buffer is flushed or the file closed,
// such as a full disk - raises EInOutError at that operation; after a failure
// the file is closed and no later call reports success for lost bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/export.h"

namespace rtl {

class PLATFORM_API TextFile {
 public:
  TextFile();
  ~TextFile();  // an open file is discarded (replace-on-close) or closed quietly
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool IsOpen() const;
  /// The path as the caller named it (Windows form, CP1252).
  const std::string& Name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend Impl& TextFileImpl(TextFile&);
};

/// How Rewrite opens the file.
enum class RewriteMode {
  /// Creates the file or empties it at once.
  kTruncate,
  /// Writes a temporary file beside the file; CloseFile flushes it, syncs it
  /// (when there is a former file: a new one is left to the system's cache)
  /// and renames it over the file, so the file is replaced whole or not at
  /// all. DiscardFile (or a failure) removes the temporary file and leaves
  /// the former file as it was. Rewrite first checks what CheckReplaceOnClose
  /// checks. A link of the user, of root or of its folder's owner is written
  /// through: the file it leads to is replaced (its temporary file beside
  /// it), and the link stays; only a regular file is ever written. In a
  /// folder that takes no new files, a file the user may write is emptied
  /// and written in place instead (its former lines lost on a failure). The new file keeps
  /// the former one's mode, and its owner and group where the user may set
  /// them. The temporary file has no name until the close where the folder
  /// allows that, so a process killed while writing leaves nothing; else it
  /// is ".NAME.XXXXXX.tmp", locked while it is written.
  kReplaceOnClose,
};

/// Raises EInOutError as Rewrite with kReplaceOnClose would before it writes
/// anything, touching nothing: naming the file when its name is taken by a
/// folder, a device, pipe or socket, a link of another user, or the user may
/// not write it ("open"), naming the folder when it is missing, no folder or
/// takes no new files while the file is missing ("create a file in"). So a caller
/// that replaces several files can check them all before it replaces one.
PLATFORM_API void CheckReplaceOnClose(std::string_view path);

/// Removes the temporary files that replace-on-close writers killed before
/// their close left in `folder` (Windows form): names ".NAME.XXXXXX.tmp"
/// whose NAME `ours` accepts, that are regular files of this user and that no
/// writer holds locked. Touches nothing else; never raises. Returns how many
/// it removed.
PLATFORM_API int RemoveReplaceLeftovers(std::string_view folder,
                                        const std::function<bool(const std::string& name)>& ours);

/// Binds the file to a path (Windows form, mapped through MapPath). Raises
/// EInOutError when the file is open.
PLATFORM_API void AssignFile(TextFile& f, std::string_view path);
/// Opens for writing: creates, or empties the file when it exists.
PLATFORM_API void Rewrite(TextFile& f, RewriteMode mode = RewriteMode::kTruncate);
/// Opens for writing at the end; creates the file when missing.
PLATFORM_API void Append(TextFile& f);
/// Writes the bytes as they are.
PLATFORM_API void Write(TextFile& f, std::string_view text);
/// Writes CR LF (after `text`).
PLATFORM_API void WriteLn(TextFile& f);
PLATFORM_API void WriteLn(TextFile& f, std::string_view text);
/// The most ReserveWrite hands out at once.
constexpr size_t kMaxReserve = 64 * 1024;
/// Room for up to `max` bytes (at most kMaxReserve) at the end of the file's
/// buffer, for a caller that formats straight into it; nothing counts as
/// written until CommitWrite. Flushes first when the buffer has less room, so
/// it raises EInOutError as Write does (and when the file is not open or
/// `max` is too large). The pointer is good until the next call on the file.
PLATFORM_API char* ReserveWrite(TextFile& f, size_t max);
/// Keeps the first `n` bytes (n <= the last ReserveWrite's max) as written.
PLATFORM_API void CommitWrite(TextFile& f, size_t n);
/// Flushes the buffer and, for kReplaceOnClose over a former file, syncs what was written, so
/// the CloseFile after it has only the rename left; the file stays open.
/// Raises EInOutError as CloseFile does for these steps.
PLATFORM_API void SyncFile(TextFile& f);
/// Flushes and closes (and, for kReplaceOnClose, syncs and renames).
PLATFORM_API void CloseFile(TextFile& f);
/// Closes without keeping what was written when the file was opened with
/// kReplaceOnClose (the temporary file is removed); otherwise flushes and
/// closes, reporting nothing. Never raises; does nothing when not open.
PLATFORM_API void DiscardFile(TextFile& f);

}  // namespace rtl
