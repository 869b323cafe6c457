#include "rtl/files.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rtl/cp1252.h"
#include "rtl/exceptions.h"

namespace rtl {

namespace {

// The mutex guards both maps. They are kept apart so that dropping a cached answer does not lose
// the host's setting.
struct DriveMap {
  std::mutex mutex;
  std::map<char, std::string> set;       // from SetDriveFolder
  std::map<char, std::string> resolved;  // what DriveFolder answered, environment read
};

DriveMap& Drives() {
  static DriveMap map;
  return map;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty HOME counts as unset; the user database is asked next, and /tmp is the last resort.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

std::string DefaultFolder(char letter) {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, since the result would change with the working directory.
  if (xdg != nullptr && xdg[0] == '/')
    base = xdg;
  else
    base = HomeFolder() + "/.local/share";
  return base + "/desk/drive_" + Lower(letter);
}

// mkdir -p; true when the folder exists afterwards. Sets errno otherwise.
bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  // An existing folder ends the work here, so no mkdir is tried on parents the user may not write
  // to.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
    return false;
  }
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the root slash: "/a/b" gives "/a", then "/a/b". The last round
    // has pos at npos and takes the whole path.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    // Doubled or trailing slashes give a part ending in '/', whose folder was handled in an
    // earlier round.
    if (part.empty() || part.back() == '/') continue;
    // EEXIST is normal for parents, and also when another process makes the folder first.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  // EEXIST above may also have meant a file, so the end result is checked again.
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// ---- Names regardless of case, as on the drive the mapping stands for ----

// A name folded for comparing without case: ASCII and the letters of
// CP1252 (what a module's names can hold) in their capital form; bytes that
// are no UTF-8 kept as they are, so such a name matches only itself.
std::u32string Folded(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!NextUtf8(utf8, i, cp)) {
      out.push_back(0x110000 + static_cast<unsigned char>(utf8[i++]));
      continue;
    }
    if (cp >= 'a' && cp <= 'z')
      cp -= 32;
    else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
      cp -= 32;
    else if (cp == 0xFF)
      cp = 0x178;
    else if (cp == 0x161 || cp == 0x153 || cp == 0x17E)
      cp -= 1;  // s, oe, z with their marks
    out.push_back(cp);
  }
  return out;
}

// What was read of one folder: its names, folded, and when. A later lookup
// takes them again only while the folder's modification time is the one
// read, and that time lies well before the reading: a change made in the
// same tick of the file system's clock would leave the time as it was.
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {};
  timespec read_at = {};
  std::vector<std::pair<std::u32string, std::string>> names;  // sorted
};

constexpr time_t kClockMarginSeconds = 2;
constexpr size_t kMostListings = 64;

struct Listings {
  std::mutex mutex;
  std::map<std::string, Listing> by_folder;
};

Listings& Cache() {
  static Listings cache;
  return cache;
}

bool Trusted(const Listing& l, const struct stat& now) {
  return l.dev == now.st_dev && l.ino == now.st_ino && l.mtime.tv_sec == now.st_mtim.tv_sec &&
         l.mtime.tv_nsec == now.st_mtim.tv_nsec && l.mtime.tv_sec + kClockMarginSeconds < l.read_at.tv_sec;
}

// The name of an entry of `folder` equal to `name` but for case; "" when none.
std::string FindRegardlessOfCase(const std::string& folder, std::string_view name) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const std::u32string want = Folded(name);
  Listings& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.by_folder.find(folder);
  if (found == cache.by_folder.end() || !Trusted(found->second, st)) {
    Listing l;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    clock_gettime(CLOCK_REALTIME, &l.read_at);
    DIR* d = opendir(folder.c_str());
    if (!d) return {};
    while (const dirent* e = readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") l.names.emplace_back(Folded(n), std::string(n));
    }
    closedir(d);
    std::sort(l.names.begin(), l.names.end());
    if (cache.by_folder.size() >= kMostListings) cache.by_folder.clear();
    found = cache.by_folder.insert_or_assign(folder, std::move(l)).first;
  }
  const auto& names = found->second.names;
  auto it = std::lower_bound(names.begin(), names.end(), want,
                             [](const auto& entry, const std::u32string& key) { return entry.first < key; });
  return it != names.end() && it->first == want ? it->second : std::string();
}

bool Present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The folder part of `path` up to `end` (a '/' or the end), "/" for the top.
std::string FolderOf(const std::string& path, size_t end) {
  std::string folder = path.substr(0, end);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "/" : folder;
}

// `root` + `rest` (the part below a drive's folder) with each part of `rest`
// that is missing as written but present in another case taken under the
// name it has; the parts after the first missing one stay as written. A
// path present as written costs one lstat, a missing file in a present
// folder one look at that folder's names.
std::string MatchCase(const std::string& root, const std::string& rest) {
  const std::string whole = root + rest;
  if (rest.empty() || Present(whole)) return whole;
  const size_t last = whole.rfind('/');
  if (last != std::string::npos && last + 1 < whole.size() && last >= root.size() && Present(FolderOf(whole, last))) {
    const std::string name = FindRegardlessOfCase(FolderOf(whole, last), std::string_view(whole).substr(last + 1));
    return name.empty() ? whole : whole.substr(0, last + 1) + name;
  }
  // A folder on the way is missing as written: part by part.
  std::string out = root;
  size_t pos = root.size();
  while (pos < whole.size()) {
    if (whole[pos] == '/') {
      out += '/';
      ++pos;
      continue;
    }
    size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(pos, end - pos);
    if (part == "." || part == ".." || Present(out + part)) {
      out += part;
    } else {
      const std::string name = FindRegardlessOfCase(FolderOf(out, out.size()), part);
      if (name.empty()) return out + whole.substr(pos);
      out += name;
    }
    pos = end;
  }
  return out;
}

}  // namespace

std::string DriveFolder(char letter) {
  // Upper case first, so that 'd' and 'D' share one cache entry and one variable name.
  letter = Upper(letter);
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  auto found = map.resolved.find(letter);
  if (found != map.resolved.end()) return found->second;
  std::string folder;
  const std::string var = std::string("DESK_DRIVE_") + letter;
  const char* env = std::getenv(var.c_str());
  if (env != nullptr && *env != '\0') {
    folder = env;
  } else if (auto set = map.set.find(letter); set != map.set.end()) {
    folder = set->second;
  } else {
    folder = DefaultFolder(letter);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // C:\ always exists where the module comes from.
  if (letter == 'C') MakeFolders(folder);
  map.resolved[letter] = folder;
  return folder;
}

void SetDriveFolder(char letter, const std::string& folder) {
  letter = Upper(letter);
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  map.set[letter] = folder;
  // Dropping the cached answer makes the next DriveFolder call weigh the environment against the
  // new setting.
  map.resolved.erase(letter);
}

void ResetDriveMap() {
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  map.set.clear();
  map.resolved.clear();
}

std::string MapPath(std::string_view path) {
  std::string rest;
  std::string out;
  const bool drive = path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
  if (drive) {
    out = DriveFolder(path[0]);
    rest = Cp1252ToUtf8(path.substr(2));
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') out += '/';
  } else {
    rest = Cp1252ToUtf8(path);
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (out == "/" && !rest.empty() && rest[0] == '/') out.clear();
  return drive ? MatchCase(out, rest) : out + rest;
}

bool FileExists(std::string_view path) {
  struct stat st;
  return stat(MapPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat st;
  return stat(MapPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(std::string_view path) {
  try {
    return mkdir(MapPath(path).c_str(), 0777) == 0;
  } catch (...) {
    return false;
  }
}

void ForceDirectories(std::string_view path) {
  if (!MakeFolders(MapPath(path))) {
    // Saved at once, because building the exception's strings could change errno.
    const int code = errno;
    throw EInOutError(code, std::string(path), "create folder");
  }
}

bool DeleteFile(std::string_view path) {
  // MapPath builds strings and can throw; the catch turns that into false.
  try {
    return unlink(MapPath(path).c_str()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace rtl
