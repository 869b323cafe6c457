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

}  // namespace rtl::testing
