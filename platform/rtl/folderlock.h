// One writer at a time in a folder: an advisory lock (flock) on the folder
// itself, not on a file in it, so it needs no right to add files there and
// offers no name that another user could put a link at. Every writer that
// takes it before it looks at the folder's files and keeps it until its last
// file is in place leaves the folder whole from one of them.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "rtl/export.h"

namespace rtl {

/// The lock held on one folder; released by Release or the destructor.
class PLATFORM_API FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd) : fd_(fd) {}
  ~FolderLock() { Release(); }
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

/// How long LockFolder waits for another writer by default.
constexpr std::chrono::milliseconds kFolderLockWait{5000};

/// Takes the folder `folder` (Windows form) for this writer, waiting up to
/// `wait` while another writer holds it; `tick` (when set) runs every few
/// dozen milliseconds while it waits, so a window can repaint. Raises
/// EInOutError naming the folder when another writer still holds it then
/// ("another export is writing in this folder") or when it is missing or no
/// folder. A folder the user may not read, or a file system without locks,
/// gives a lock not held: the writing goes on as without one.
PLATFORM_API FolderLock LockFolder(std::string_view folder, std::chrono::milliseconds wait = kFolderLockWait,
                                   const std::function<void()>& tick = {});

}  // namespace rtl
