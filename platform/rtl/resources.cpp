#include "rtl/resources.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "rtl/cp1252.h"
#include "rtl/exceptions.h"

namespace rtl {

namespace {

// Every module, so that ResetResources reaches them all.
std::mutex registry_mutex;
// A function-local static is built at first use, so modules that are globals of other source files
// can register during start-up in whatever order they are constructed. Callers hold
// registry_mutex.
std::vector<ResourceModule*>& Registry() {
  static std::vector<ResourceModule*> modules;
  return modules;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The file this object's code lives in: a shared library, or the program.
std::string OwnFile(const void* address) {
  // dladdr knows only addresses inside loaded objects, so a module in static storage leads to its
  // own library. Links are resolved, so the resource file is looked for beside the real file.
  Dl_info info{};
  if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real)) return real;
  }
  char exe[PATH_MAX];
  // readlink writes no terminating zero; the length it returns bounds the text.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

// "/x/lib/libdesk_rtl.so.1" -> "/x/lib/libdesk_rtl"
std::string Stem(const std::string& file) {
  size_t slash = file.rfind('/');
  // Searching from the last slash keeps a folder such as "/x/a.so.d/prog" from being cut at its
  // own ".so".
  size_t so = file.find(".so", slash == std::string::npos ? 0 : slash);
  if (so != std::string::npos && (so + 3 == file.size() || file[so + 3] == '.')) return file.substr(0, so);
  return file;
}

// An open file descriptor, closed on every way out.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// The text of a resource file, or why it is not to be used. The checks are
// made on the open file, so that they hold for the bytes read.
bool ReadResourceFile(int fd, std::string& text, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot be examined: ") + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "writable by group or others";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    why = "owned by user " + std::to_string(st.st_uid) + ", neither root nor this program's";
    return false;
  }
  const std::string too_large = "larger than " + std::to_string(kMaxResourceFileBytes >> 20) + " MB";
  if (static_cast<uint64_t>(st.st_size) > kMaxResourceFileBytes) {
    why = too_large;
    return false;
  }
  // Read up to one byte past the bound: the file may have grown since.
  text.resize(kMaxResourceFileBytes + 1);
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxResourceFileBytes) {
    why = too_large;
    return false;
  }
  text.resize(got);
  return true;
}

// An unknown escape yields its second character, which is also how a doubled backslash becomes
// one. A lone backslash at the end stays.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    switch (text[++i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      default:
        out.push_back(text[i]);
        break;
    }
  }
  return out;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The C library's messages for a language, or null when its locale is not
// installed. Made once per language and kept: locale objects are small.
struct Locales {
  ~Locales() {
    // Failed lookups are cached as null, and those must not reach freelocale.
    for (auto& [name, loc] : made)
      if (loc != static_cast<locale_t>(0)) freelocale(loc);
  }
  std::mutex mutex;
  std::map<std::string, locale_t> made;
};

// An empty language means the C locale. The cache owns the result, so callers must not free it; a
// language that failed once is not tried again in this process.
locale_t MessagesLocale(const std::string& language) {
  static Locales locales;
  std::lock_guard<std::mutex> lock(locales.mutex);
  auto& made = locales.made;
  auto it = made.find(language);
  if (it != made.end()) return it->second;
  locale_t loc = static_cast<locale_t>(0);
  if (language.empty()) {
    loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  } else {
    for (const std::string& name : {language + ".UTF-8", language + ".utf8"}) {
      // LC_CTYPE goes with LC_MESSAGES because the C library converts its messages to the
      // character set of LC_CTYPE; without it the text would not come out as UTF-8.
      loc = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
      if (loc != static_cast<locale_t>(0)) break;
    }
  }
  made.emplace(language, loc);
  return loc;
}

// A text of the C library in the locale `loc` (UTF-8 there) as CP1252;
// `english` when it cannot be had or held.
template <typename Get>
std::string InLanguage(Get get, const std::string& english) {
  std::string language = UiLanguage();
  if (language.empty()) return english;
  locale_t loc = MessagesLocale(language);
  if (loc == static_cast<locale_t>(0)) return english;
  // uselocale affects the calling thread only. `get` must return its own copy of the text, since
  // the former locale is back before the text is used.
  locale_t old = uselocale(loc);
  std::string text = get();
  uselocale(old);
  try {
    return Utf8ToCp1252(text);
  } catch (const EConvertError&) {
    return english;
  }
}

std::string EnglishError(int code) {
  locale_t c = MessagesLocale("");
  if (c != static_cast<locale_t>(0)) return strerror_l(code, c);
  char buf[256];
  // This is the GNU strerror_r, which may return a fixed string and leave buf untouched, so only
  // its result counts.
  return strerror_r(code, buf, sizeof buf);
}

}  // namespace

ResourceModule::ResourceModule(const char* name) : name_(name) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  Registry().push_back(this);
}

ResourceModule::ResourceModule(const char* name, std::string stem) : name_(name), stem_(std::move(stem)) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  Registry().push_back(this);
}

void ResourceModule::LoadLocked() {
  texts_.clear();
  path_.clear();
  std::string language = UiLanguage();
  if (language.empty()) return;
  std::string stem = stem_.empty() ? Stem(OwnFile(this)) : stem_;
  if (stem.empty()) return;
  std::vector<std::string> tries{stem + "." + language + ".res"};
  size_t underscore = language.find('_');
  if (underscore != std::string::npos) tries.push_back(stem + "." + language.substr(0, underscore) + ".res");
  for (const std::string& path : tries) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) continue;
    // A broken or doubtful translation must not cost the operator the
    // message itself: the English texts stay.
    std::string text, why;
    if (!ReadResourceFile(file.fd, text, why)) {
      std::fprintf(stderr, "%s: resource file %s ignored: %s\n", name_, path.c_str(), why.c_str());
      return;
    }
    try {
      texts_ = ParseResourceText(text, path);
      path_ = path;
    } catch (const EConvertError& e) {
      std::fprintf(stderr, "%s: resource file ignored: %s\n", name_, e.what());
      texts_.clear();
    }
    return;
  }
}

void ResourceModule::LoadOnce() {
  if (loaded_) return;
  // Marked first: reading the file raises texts of this library itself
  // (a bad byte), which then come in English.
  loaded_ = true;
  LoadLocked();
}

const std::string* ResourceModule::Find(std::string_view id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LoadOnce();
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : &it->second;
}

const std::string* ResourceModule::Find(const ResString& r) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LoadOnce();
  auto it = texts_.find(std::string_view(r.id));
  if (it == texts_.end()) return nullptr;
  // Format is given the English text's arguments: a translation that takes
  // others would fail (or be filled wrongly) at every use.
  std::string want, got;
  if (FormatArgKinds(r.text, want) && (!FormatArgKinds(it->second, got) || got != want)) {
    std::fprintf(stderr, "%s: text %s of resource file %s ignored: its %%-directives do not match \"%s\"\n", name_,
                 r.id, path_.c_str(), r.text);
    texts_.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::string ResourceModule::FilePath() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LoadOnce();
  return path_;
}

// The old texts stay until the next lookup, where LoadLocked clears them.
void ResourceModule::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  loaded_ = false;
}

std::string LoadResString(const ResString& r) {
  ResourceModule& m = r.module();
  if (const std::string* text = m.Find(r)) return *text;
  return r.text;
}

// The same args serve the English and the translated template, so a translation must keep
// placeholders that fit them.
std::string FmtLoadStr(const ResString& r, std::initializer_list<FormatArg> args) {
  return Format(LoadResString(r), args);
}

std::string UiLanguage() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = Env(name);
    if (!value.empty()) break;
  }
  // "pt_BR.UTF-8@euro" becomes "pt_BR", and "C.UTF-8" becomes "C", which then counts as no
  // language.
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return "";
  return value;
}

std::string SysErrorMessage(int code) {
  std::string english = EnglishError(code);
  return InLanguage(
      [code] {
        char buf[256];
        return std::string(strerror_r(code, buf, sizeof buf));
      },
      english);
}

std::string ResolverErrorMessage(int code) {
  std::string english;
  {
    locale_t c = MessagesLocale("");
    // gai_strerror takes no locale argument, so the thread is switched to C for the English text.
    // A null `old` means nothing was switched and nothing is put back.
    locale_t old = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
    english = ::gai_strerror(code);
    if (old != static_cast<locale_t>(0)) uselocale(old);
  }
  return InLanguage([code] { return std::string(::gai_strerror(code)); }, english);
}

std::map<std::string, std::string, std::less<>> ParseResourceText(std::string_view utf8, const std::string& source) {
  std::map<std::string, std::string, std::less<>> out;
  size_t line_no = 0;
  while (!utf8.empty()) {
    size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A text keeps its blanks at the end: some templates end with one.
    std::string_view t = TrimLeft(line);
    if (t.empty() || t.front() == '#') continue;
    // The first '=' splits the line, so a text may itself contain '='.
    size_t eq = t.find('=');
    std::string_view id = eq == std::string_view::npos ? std::string_view() : Trim(t.substr(0, eq));
    if (id.empty()) throw EConvertError(source + ":" + std::to_string(line_no) + ": expected Identifier=text");
    try {
      // Escapes are resolved before conversion, which is sound because no byte of a multi-byte
      // UTF-8 character equals a backslash. A repeated identifier takes its last text.
      out[std::string(id)] = Utf8ToCp1252(Unescape(t.substr(eq + 1)));
    } catch (const EConvertError& e) {
      throw EConvertError(source + ":" + std::to_string(line_no) + ": " + e.Message());
    }
  }
  return out;
}

void ResetResources() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (ResourceModule* m : Registry()) m->Reset();
}

}  // namespace rtl
