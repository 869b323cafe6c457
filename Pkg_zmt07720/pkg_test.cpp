// The loadable module as a host loads it: its entries by plain name, and
// loading (and the package's Initialize) creating no screen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  for (const char* name : {"IniProc", "CriaExpConsSite", "frmExpConsSite", "boIdCriado", "ArquivoTXT", "Initialize",
                           "Finalize", "GetPackageInfoTable"}) {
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

// The shared libraries the module file names in its dynamic section, as
// binutils reads them.
std::vector<std::string> NeededByTheFile(const std::string& path) {
  std::vector<std::string> needed;
  FILE* out = popen(("readelf -d '" + path + "'").c_str(), "r");
  if (!out) return needed;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string l = line;
    size_t open = l.find("(NEEDED)") == std::string::npos ? std::string::npos : l.find('[');
    if (open != std::string::npos) needed.push_back(l.substr(open + 1, l.find(']') - open - 1));
  }
  pclose(out);
  return needed;
}

TEST(Package, TheRequiredPackagesAreWhatTheModuleFileNeeds) {
  void* lib = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto info = reinterpret_cast<const PackageInfoTable* (*)()>(dlsym(lib, "GetPackageInfoTable"))();
  std::vector<std::string> required(info->requires, info->requires + info->requires_count);
  std::vector<std::string> needed = NeededByTheFile(ModulePath());
  ASSERT_FALSE(needed.empty()) << "readelf found nothing in " << ModulePath();
  EXPECT_EQ(needed, required);
  for (const char* ours : {"libdesk_rtl.so", "libdesk_forms.so", "libclientpkg.so"})
    EXPECT_NE(std::find(required.begin(), required.end(), ours), required.end()) << ours;
}

}  // namespace
