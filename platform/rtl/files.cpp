/*
 * Turns Windows-style paths into paths of this machine and runs the basic file and folder calls on
 * the result. The public file functions pass their argument through MapPath, which asks
 * DriveFolder for the folder behind a drive letter. Answers are cached in one process-wide map
 * under a mutex, so a changed environment variable is noticed only after SetDriveFolder for that
 * letter or ResetDriveMap.
 */
#include "rtl/files.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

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
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    out = DriveFolder(path[0]);
    rest = Cp1252ToUtf8(path.substr(2));
    // "C:a\b" is taken from the drive's root, as there is no current folder per drive.
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') out += '/';
  } else {
    rest = Cp1252ToUtf8(path);
  }
  // Safe after the conversion: the bytes of a multi-byte UTF-8 character are 0x80 or above and
  // never equal '\'.
  for (char& c : rest)
    if (c == '\\') c = '/';
  // With a drive mapped to "/", "C:\x" would otherwise become "//x".
  if (out == "/" && !rest.empty() && rest[0] == '/') out.clear();
  return out + rest;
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
