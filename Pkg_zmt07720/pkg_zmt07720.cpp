#include "Pkg_zmt07720/pkg_zmt07720.h"

#include "Cli_zmt07720/cli_zmt07720.h"

namespace {

// None of the units has work of its own: loading the module creates no
// screen and opens no connection; unloading neither frees the screen nor
// resets boIdCriado. The screen's definition is registered when the loader
// maps the module.
const PackageUnit kUnits[] = {
    {"rtl", nullptr, nullptr},       {"data", nullptr, nullptr},
    {"net", nullptr, nullptr},       {"forms", nullptr, nullptr},
    {"clientpkg", nullptr, nullptr}, {"Cli_zmt07720", nullptr, nullptr},
};

const char* const kRequires[] = {"libdesk_rtl.so", "libdesk_data.so", "libdesk_net.so",
                                 "libdesk_forms.so", "libclientpkg.so"};

const PackageInfoTable kTable = {sizeof kUnits / sizeof kUnits[0], kUnits,
                                 sizeof kRequires / sizeof kRequires[0], kRequires};

bool initialized = false;

}  // namespace

const PackageInfoTable* GetPackageInfoTable() { return &kTable; }

void Initialize() {
  if (initialized) return;
  initialized = true;
  for (const PackageUnit& u : kUnits)
    if (u.initialization) u.initialization();
}

void Finalize() {
  if (!initialized) return;
  initialized = false;
  for (int i = kTable.unit_count - 1; i >= 0; --i)
    if (kUnits[i].finalization) kUnits[i].finalization();
}
