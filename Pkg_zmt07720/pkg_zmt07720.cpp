#include "Pkg_zmt07720/pkg_zmt07720.h"

#include "Cli_zmt07720/cli_zmt07720.h"

namespace {

// None of the units has work of its own: loading the module creates no
// screen and opens no connection; unloading neither frees the screen nor
// resets boIdCriado. The screen's definition is registered when the loader
// maps the module.
const PackageUnit kUnits[] = {
    {"rtl", nullptr, nullptr},   {"data", nullptr, nullptr},      {"net", nullptr, nullptr},
    {"forms", nullptr, nullptr}, {"clientpkg", nullptr, nullptr}, {"Cli_zmt07720", nullptr, nullptr},
};

rtl::PackageFrame frame(kUnits, sizeof kUnits / sizeof kUnits[0], kUnits);

}  // namespace

const PackageInfoTable* GetPackageInfoTable() { return frame.Table(); }

void Initialize() { frame.Initialize(); }

void Finalize() { frame.Finalize(); }
