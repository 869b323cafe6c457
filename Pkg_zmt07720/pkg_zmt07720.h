// The run-time package frame of the loadable module: its unit table (run in
// order by Initialize, in reverse by Finalize) and the packages it requires.
// The shared libraries it requires are loaded by the dynamic loader before
// the module, and their own set-up has run by the time Initialize is called.
#pragma once

#include "rtl/export.h"

extern "C" {

struct PackageUnit {
  const char* name;
  void (*initialization)();  // nullptr: the unit has nothing to set up
  void (*finalization)();
};

struct PackageInfoTable {
  int unit_count;
  const PackageUnit* units;  // the units of required packages first, the screen unit last
  int requires_count;
  const char* const* requires;  // the shared libraries the module requires
};

PLATFORM_API const PackageInfoTable* GetPackageInfoTable();
/// Runs the units' initialization in table order; once per load.
PLATFORM_API void Initialize();
/// Runs the units' finalization in reverse order; only after Initialize.
PLATFORM_API void Finalize();
}
