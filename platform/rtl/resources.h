// Texts an operator may read, as resources: each has an identifier and its
// built-in English text, and a library may be given a resource file in the
// operator's language, looked for beside the library's own file:
//   libdesk_rtl.so  ->  libdesk_rtl.pt_BR.res (then libdesk_rtl.pt.res)
// A resource file is UTF-8 text, one `Identifier=text` a line ('#' starts a
// comment, \n \r \t \\ are escapes); a text missing from it keeps its English.
// The language is the locale's for messages (LC_ALL, else LC_MESSAGES, else
// LANG); under C or POSIX, or without a file, the English texts stay.
//
// A resource file is outside input: one larger than kMaxResourceFileBytes,
// writable by group or others, or owned by neither root nor the program's
// user is ignored with a warning on standard error, and so is a text whose
// %-directives take other arguments than its English (FormatArgKinds): the
// English texts stand in, and the program goes on.
//
// A library declares its texts in a list file, one DESK_RES(Id, "English")
// a line, which its header turns into ResString constants and the list
// kAllResources (rtl/rtlconsts.h shows how).
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "rtl/export.h"
#include "rtl/sysutils.h"

namespace rtl {

struct ResString;

/// The largest resource file read; a larger one is ignored.
inline constexpr size_t kMaxResourceFileBytes = 1 << 20;

/// The resources of one library (or program): where its resource file is,
/// and its texts once read. The file is read at the first lookup.
class PLATFORM_API ResourceModule {
 public:
  /// `name` is for messages; the file is found from the address of this
  /// object, which lives in the library it serves.
  explicit ResourceModule(const char* name);
  /// Looks for STEM.LANGUAGE.res (tests).
  ResourceModule(const char* name, std::string stem);
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  /// The translated text (CP1252) of `id`, or nullptr when there is none.
  const std::string* Find(std::string_view id);
  /// The translated text of `r`, or nullptr when there is none or its
  /// %-directives differ from the English (then it is dropped with a
  /// warning, once).
  const std::string* Find(const ResString& r);
  /// The resource file in use; empty when none was found.
  std::string FilePath();
  /// Forgets what was read, so the next lookup reads the file for the
  /// language in force then (tests change the locale).
  void Reset();

 private:
  void LoadLocked();
  void LoadOnce();

  const char* name_;
  std::string stem_;  // empty: beside the library
  std::recursive_mutex mutex_;
  bool loaded_ = false;
  std::string path_;
  std::map<std::string, std::string, std::less<>> texts_;
};

/// One text: its library's resources, its identifier and its English.
struct ResString {
  ResourceModule& (*module)();
  const char* id;
  const char* text;
};

/// The text of `r` in the operator's language (CP1252).
PLATFORM_API std::string LoadResString(const ResString& r);
/// LoadResString, then Format with `args`.
PLATFORM_API std::string FmtLoadStr(const ResString& r, std::initializer_list<FormatArg> args);

/// The operator's language from the locale: "pt_BR", "en_US", ... or ""
/// for C, POSIX or nothing set.
PLATFORM_API std::string UiLanguage();
/// Makes every resource module read its file again (after the locale
/// changed), and the OS texts follow the new language.
PLATFORM_API void ResetResources();

/// The OS's text of an error code (errno) in the operator's language, as
/// CP1252; English when the language has no translation installed.
PLATFORM_API std::string SysErrorMessage(int code);
/// The same for a resolver error (getaddrinfo's result).
PLATFORM_API std::string ResolverErrorMessage(int code);

/// Reads resource file text (for tests and checks): identifier -> CP1252
/// text. Raises EConvertError naming the line for a line that is neither
/// blank, a comment nor `Id=text`, or a text CP1252 cannot hold.
PLATFORM_API std::map<std::string, std::string, std::less<>> ParseResourceText(std::string_view utf8,
                                                                               const std::string& source);

}  // namespace rtl
