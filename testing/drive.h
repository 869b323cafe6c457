// Test support: drive C: mapped to a fresh folder.
#pragma once

#include <stdlib.h>

#include <string>

#include "rtl/files.h"
#include "testing/files.h"

namespace testing_support {

/// A fresh folder under the system's temporary folder, removed afterwards;
/// drive C maps to it while the object lives.
class ScratchDrive {
 public:
  ScratchDrive() : dir_("desk-drive") {
    setenv("DESK_DRIVE_C", dir_.path().c_str(), 1);
    rtl::ResetDriveMap();
  }
  ~ScratchDrive() {
    unsetenv("DESK_DRIVE_C");
    rtl::ResetDriveMap();
  }
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace testing_support
