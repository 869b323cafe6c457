// Helpers shared by the run-time library's tests.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/files.h"
#include "rtl/formatsettings.h"
#include "rtl/resources.h"

namespace rtl::testing {

/// Puts regional settings in force for the lifetime of the object.
class ScopedSettings {
 public:
  explicit ScopedSettings(char decimal, DateOrder order = DateOrder::kDMY, char date_sep = '/')
      : saved_(GetFormatSettings()) {
    FormatSettings s;
    s.decimal_separator = decimal;
    s.thousand_separator = decimal == ',' ? '.' : ',';
    s.date_order = order;
    s.date_separator = date_sep;
    SetFormatSettings(s);
  }
  ~ScopedSettings() { SetFormatSettings(saved_); }

 private:
  FormatSettings saved_;
};

/// A fresh folder under the system's temporary folder, removed afterwards;
/// drive C maps to it while the object lives.
class ScratchDrive {
 public:
  ScratchDrive() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rtl_test.XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    setenv("DESK_DRIVE_C", root_.c_str(), 1);
    ResetDriveMap();
  }
  ~ScratchDrive() {
    unsetenv("DESK_DRIVE_C");
    ResetDriveMap();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

/// The whole content of a file.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The names in a folder, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// Puts a locale for messages in force (LC_ALL; "C" for English) for the
/// lifetime of the object, and makes the resources follow it.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lc_all) {
    if (const char* v = getenv("LC_ALL")) saved_ = v, had_ = true;
    setenv("LC_ALL", lc_all, 1);
    ResetResources();
  }
  ~ScopedLanguage() {
    if (had_) setenv("LC_ALL", saved_.c_str(), 1);
    else unsetenv("LC_ALL");
    ResetResources();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

/// What is wrong with a library's resource file in the tree (relative to
/// $DESK_SOURCE_DIR) against its declared texts: a text it lacks, one it has
/// that is not declared, or one whose %-directives differ from the English.
/// Empty when it matches.
template <size_t N>
std::vector<std::string> ResourceFileProblems(const ResString* const (&declared)[N], const std::string& file) {
  auto directives = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '%') out.push_back(text[++i]);
    }
    return out;
  };
  const char* top = getenv("DESK_SOURCE_DIR");
  std::string path = std::string(top ? top : ".") + "/" + file;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::vector<std::string> problems;
  if (!in) return {path + ": cannot be read"};
  auto texts = ParseResourceText(all.str(), path);
  for (const ResString* r : declared) {
    auto it = texts.find(r->id);
    if (it == texts.end()) {
      problems.push_back(std::string(r->id) + ": no translation");
      continue;
    }
    if (directives(it->second) != directives(r->text))
      problems.push_back(std::string(r->id) + ": directives differ from '" + r->text + "'");
    texts.erase(it);
  }
  for (const auto& [id, text] : texts) problems.push_back(id + ": not a declared text");
  return problems;
}

}  // namespace rtl::testing
