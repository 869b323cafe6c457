// The frame of a run-time package (a loadable module): its unit table, whose
// initializations Initialize runs in order and whose finalizations Finalize
// runs in reverse, and the shared libraries it requires, read from the
// module's own dynamic section so that the link line is their one statement.
// A module keeps one PackageFrame and exports GetPackageInfoTable,
// Initialize and Finalize over it; the hosts' loader calls Initialize after
// loading the module and Finalize before unloading it.
#pragma once

#include <string>
#include <vector>

#include "rtl/export.h"

extern "C" {

struct PackageUnit {
  const char* name;
  void (*initialization)();  // nullptr: the unit has nothing to set up
  void (*finalization)();    // nullptr: nothing to undo
};

struct PackageInfoTable {
  int unit_count;
  const PackageUnit* units;  // the units of required packages first, the module's own last
  int requires_count;
  const char* const* requires;  // the shared libraries the module requires (its DT_NEEDED)
};
}

namespace rtl {

/// The shared libraries that the dynamic section (DT_NEEDED) of the loaded
/// object holding `address` names, in its order ("libdesk_rtl.so", ...).
/// Raises Exception when no loaded object holds the address.
PLATFORM_API std::vector<std::string> NeededLibraries(const void* address);

class PLATFORM_API PackageFrame {
 public:
  /// `units`: the module's unit table, kept by the module for its lifetime.
  /// `anchor`: an address inside the module (one of its own objects).
  PackageFrame(const PackageUnit* units, int unit_count, const void* anchor);
  PackageFrame(const PackageFrame&) = delete;
  PackageFrame& operator=(const PackageFrame&) = delete;

  /// The table, its requires read from the module's dynamic section once.
  const PackageInfoTable* Table();
  /// Runs the units' initialization in table order, once per load. When one
  /// raises, the units initialized before it are finalized in reverse and
  /// the exception passes on; a later Initialize tries again.
  void Initialize();
  /// Runs the finalization of the initialized units in reverse order; only
  /// after Initialize, once.
  void Finalize();

 private:
  const PackageUnit* units_;
  int unit_count_;
  const void* anchor_;
  int initialized_ = 0;  // how many units of the table have been initialized
  bool table_read_ = false;
  std::vector<std::string> requires_;
  std::vector<const char*> requires_ptrs_;
  PackageInfoTable table_{};
};

}  // namespace rtl
