/*
 * Takes an exclusive flock on the folder itself, so no lock file is made, and hands it out as an
 * object that owns the descriptor. LockFolder polls until it has the lock or the wait is over;
 * Release gives the lock up by closing the descriptor.
 */
#include "rtl/folderlock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/rtlconsts.h"

namespace rtl {

namespace {

constexpr auto kRetryEvery = std::chrono::milliseconds(20);

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    // Leaves one owner, so the descriptor is not closed twice.
    other.fd_ = -1;
  }
  return *this;
}

void FolderLock::Release() {
  if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

FolderLock LockFolder(std::string_view folder, std::chrono::milliseconds wait, const std::function<void()>& tick) {
  const std::string name(folder);
  const int fd = ::open(MapPath(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) return FolderLock();
    throw EInOutError(errno, name, "create a file in");
  }
  FolderLock lock(fd);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FolderLock();  // no locks here
    // Tested after a try, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= until)
      throw EInOutError(EWOULDBLOCK, name, "lock", FmtLoadStr(res::SFolderBusy, {name}));
    if (tick) tick();
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace rtl
