#include "rtl/detail/replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>

#include "rtl/cp1252.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/rtlconsts.h"
#include "rtl/textfile.h"

namespace rtl {

namespace detail {

namespace {

constexpr const char* kInFolder = "create a file in";
constexpr size_t kTagLength = 6;
constexpr std::string_view kTempEnd = ".tmp";
constexpr char kTagChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::atomic<bool> unnamed_allowed{true};

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of a name as the caller gave it ("C:\Credito\Filial\x.txt").
std::string FolderName(const std::string& name) {
  const size_t sep = name.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  if (sep == 0 || (sep == 2 && name[1] == ':')) return name.substr(0, sep + 1);
  return name.substr(0, sep);
}

// Where `path` leads when its last part is a link (and so on). A link that
// leads nowhere gives the file it would create. Each link is followed only
// when it is the user's own or root's (which no other user can make): a
// user who may add names to the folder, its owner too (a folder handed
// over), cannot send the writing into a file of their choosing. Stricter
// than the kernel's rule for sticky folders, which also follows the folder
// owner's links.
int ResolveLinks(const std::string& name, const std::string& start, std::string& out) {
  std::string p = start;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return 0;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0)
      throw EInOutError(EACCES, name, "open", FmtLoadStr(res::SLinkOfOtherUser, {name}));
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
    const ssize_t n = readlink(p.c_str(), link.data(), link.size());
    if (n < 0) {
      out = p;  // the steps after report what is wrong with it
      return 0;
    }
    link.resize(static_cast<size_t>(n));
    p = !link.empty() && link[0] == '/' ? link : DirOf(p) + "/" + link;
  }
  return ELOOP;
}

[[noreturn]] void NotRegular(const std::string& name) {
  throw EInOutError(EINVAL, name, "open", FmtLoadStr(res::SNotRegularFile, {name}));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string ProcFd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::string TempName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string tag;
  for (size_t i = 0; i < kTagLength; ++i) {
    x ^= x >> 29, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 32;
    tag += kTagChars[x % 62];
  }
  return dir + "." + base + "." + tag + std::string(kTempEnd);
}

bool IsTempName(std::string_view name, std::string& target) {
  // "." NAME "." TAG ".tmp", NAME not empty.
  const size_t fixed = 1 + 1 + kTagLength + kTempEnd.size();
  if (name.size() <= fixed || name[0] != '.' || name.substr(name.size() - kTempEnd.size()) != kTempEnd) return false;
  const std::string_view tag = name.substr(name.size() - kTempEnd.size() - kTagLength, kTagLength);
  for (char c : tag)
    if (std::string_view(kTagChars).find(c) == std::string_view::npos) return false;
  if (name[name.size() - fixed + 1] != '.') return false;
  target = std::string(name.substr(1, name.size() - fixed));
  return true;
}

ReplaceTarget CheckTarget(const std::string& name, const std::string& mapped) {
  ReplaceTarget t;
  t.name = name;
  if (int code = ResolveLinks(name, mapped, t.path)) throw EInOutError(code, name, "open");
  t.folder = DirOf(t.path);
  t.base = t.path.substr(t.path.rfind('/') + 1);
  t.folder_name = FolderName(name);
  if (t.folder != DirOf(mapped)) {
    // A link into another folder: that folder is the one written.
    try {
      t.folder_name = Utf8ToCp1252(t.folder);
    } catch (const EConvertError&) {
    }
  }
  if (lstat(t.path.c_str(), &t.former) == 0) {
    t.exists = true;
    if (S_ISDIR(t.former.st_mode)) throw EInOutError(EISDIR, name, "open");
    // A device, pipe or socket is no day's file: writing would feed it, and
    // the rename would put a file in its place.
    if (!S_ISREG(t.former.st_mode)) NotRegular(name);
    // Renaming over a file needs only its folder; a file the user may not
    // write is not theirs to replace either.
    if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0) throw EInOutError(errno, name, "open");
  }
  if (stat(t.folder.c_str(), &t.dir) != 0) throw EInOutError(errno, t.folder_name, kInFolder);
  if (!S_ISDIR(t.dir.st_mode)) throw EInOutError(ENOTDIR, t.folder_name, kInFolder);
  if (faccessat(AT_FDCWD, t.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int code = errno;
    // A folder the user may not add files to, holding the file they may
    // write: the file is written where it is. Not a file with other names
    // too: a hard link put there could lead to anyone's file.
    if (code != EACCES || !t.exists || t.former.st_nlink != 1 ||
        faccessat(AT_FDCWD, t.folder.c_str(), X_OK, AT_EACCESS) != 0)
      throw EInOutError(code, t.folder_name, kInFolder);
    t.in_place = true;
  }
  return t;
}

namespace {

// The file itself, emptied, for a folder that takes no new files. Its former
// lines are gone from here on: a failure before the close leaves the file
// with what was written until then.
int OpenInPlace(const ReplaceTarget& t, int dir_fd) {
  const std::string& name = t.name;
  // Not through a link put there since the check, not waiting on a pipe.
  const int fd = openat(dir_fd, t.base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP) throw EInOutError(EACCES, name, "open", FmtLoadStr(res::SLinkOfOtherUser, {name}));
    throw EInOutError(code, name, "open");
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SameFile(st, t.former) || st.st_nlink != 1) {
    close(fd);
    NotRegular(name);
  }
  if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    const int code = errno;
    close(fd);
    throw EInOutError(code, name, "open");
  }
  return fd;
}

}  // namespace

int CreateTemporary(const ReplaceTarget& t, int& dir_fd, std::string& temp_name) {
  temp_name.clear();
  // The folder checked, opened once: a folder put in its place since is not
  // written.
  dir_fd = ::open(t.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat now;
  if (dir_fd < 0 || fstat(dir_fd, &now) != 0 || !SameFile(now, t.dir)) {
    const int code = dir_fd < 0 ? errno : ENOENT;
    if (dir_fd >= 0) close(dir_fd);
    dir_fd = -1;
    throw EInOutError(code, t.folder_name, kInFolder);
  }
  try {
    if (t.in_place) return OpenInPlace(t, dir_fd);
  } catch (...) {
    close(dir_fd);
    dir_fd = -1;
    throw;
  }
  int fd = -1;
  if (unnamed_allowed) {
    // Nothing of it is left when the process dies before the close. It can
    // be named at the close only through /proc.
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 && access(ProcFd(fd).c_str(), F_OK) != 0) {
      close(fd);
      fd = -1;
    }
  }
  for (int attempt = 0; fd < 0; ++attempt) {
    std::string temp = TempName(t.base);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp_name = std::move(temp);
    } else if (errno != EEXIST || attempt == 100) {
      const int code = errno;
      close(dir_fd);
      dir_fd = -1;
      throw EInOutError(code, t.folder_name, kInFolder);
    }
  }
  // The lock tells a later run that this file is being written, not left.
  flock(fd, LOCK_EX);
  if (t.exists) {
    // Owner and group where the user may set them (the group alone, else
    // none), then the mode, which a change of owner may have cut.
    if (fchown(fd, t.former.st_uid, t.former.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), t.former.st_gid) != 0) {
    }
    fchmod(fd, t.former.st_mode & 07777);
  }
  return fd;
}

int PutInPlace(int fd, int dir_fd, const ReplaceTarget& t, std::string& temp_name) {
  if (t.in_place) return 0;
  for (int attempt = 0; temp_name.empty(); ++attempt) {
    std::string temp = TempName(t.base);
    if (linkat(AT_FDCWD, ProcFd(fd).c_str(), dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
      temp_name = std::move(temp);
    else if (errno != EEXIST || attempt == 100)
      return errno;
  }
  // Only a regular file (or a link, which the rename replaces, not follows)
  // gives way to the new one.
  struct stat now;
  if (fstatat(dir_fd, t.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode))
    return EINVAL;
  if (renameat(dir_fd, temp_name.c_str(), dir_fd, t.base.c_str()) != 0) return errno;
  temp_name.clear();
  // Make the rename over former lines durable; the data already is.
  if (!t.exists) return 0;
  const int sync_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync_fd >= 0) {
    fsync(sync_fd);
    close(sync_fd);
  }
  return 0;
}

void SetUnnamedTemporaryFiles(bool allowed) { unnamed_allowed = allowed; }

}  // namespace detail

void CheckReplaceOnClose(std::string_view path) {
  const std::string name(path);
  detail::CheckTarget(name, MapPath(name));
}

int RemoveReplaceLeftovers(std::string_view folder, const std::function<bool(const std::string&)>& ours) {
  std::string dir;
  try {
    dir = MapPath(folder);
  } catch (const Exception&) {
    return 0;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  const int dfd = dirfd(d);
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    std::string target;
    if (!detail::IsTempName(e->d_name, target) || !ours(target)) continue;
    // Not following a link, not waiting on a pipe.
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    // A regular file of this user that no open file holds locked, still
    // under the name it was found by.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
        unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(d);
  return removed;
}

}  // namespace rtl
