// The run-time package frame of the loadable module: its unit table, run in
// order by Initialize and in reverse by Finalize, and the shared libraries it
// requires, read from its own dynamic section. Those libraries are loaded by
// the dynamic loader before the module, and their own set-up has run by the
// time Initialize is called.
#pragma once

#include "Cli_zmt07720/export.h"
#include "rtl/package.h"

extern "C" {
ZMT07720_API const PackageInfoTable* GetPackageInfoTable();
/// Runs the units' initialization in table order; once per load.
ZMT07720_API void Initialize();
/// Runs the units' finalization in reverse order; only after Initialize.
ZMT07720_API void Finalize();
}
