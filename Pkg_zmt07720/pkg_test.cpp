// The loadable module as a host loads it: its entries by plain name, and
// loading (and the package's Initialize) creating no screen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Pkg_zmt07720/pkg_zmt07720.h"
#include "forms/application.h"

namespace {

std::string ModulePath() {
  const char* build = std::getenv("DESK_BUILD_DIR");
  return std::string(build ? build : ".") + "/modules/PKG_ZMT07720.so";
}

TEST(Package, LoadingCreatesNothingAndExportsTheEntries) {
  void* lib = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"IniProc", "CriaExpConsSite", "frmExpConsSite", "boIdCriado", "ArquivoTXT",
                           "Initialize", "Finalize", "GetPackageInfoTable"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  auto info = reinterpret_cast<const PackageInfoTable* (*)()>(dlsym(lib, "GetPackageInfoTable"))();
  ASSERT_GT(info->unit_count, 1);
  EXPECT_STREQ(info->units[info->unit_count - 1].name, "Cli_zmt07720");  // the screen unit last
  EXPECT_GT(info->requires_count, 0);

  reinterpret_cast<void (*)()>(dlsym(lib, "Initialize"))();
  EXPECT_FALSE(*static_cast<bool*>(dlsym(lib, "boIdCriado")));
  EXPECT_EQ(*static_cast<void**>(dlsym(lib, "frmExpConsSite")), nullptr);
  EXPECT_TRUE(forms::Application->Forms().empty());
  reinterpret_cast<void (*)()>(dlsym(lib, "Finalize"))();
  // Kept loaded: the platform keeps the module's form definitions registered.
}

}  // namespace
