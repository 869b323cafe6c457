// A test module with the run-time package frame: three units that append
// "init NAME" and "fin NAME" to the file named by DESK_TEST_UNIT_LOG, so a
// test reads the order after the module is gone. DESK_TEST_UNIT_FAIL names a
// unit whose initialization raises.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/export.h"
#include "rtl/package.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("DESK_TEST_UNIT_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

template <char kName>
void Init() {
  const char name[] = {'U', 'n', 'i', 't', kName, '\0'};
  const char* fail = std::getenv("DESK_TEST_UNIT_FAIL");
  if (fail && std::strcmp(fail, name) == 0) throw rtl::Exception(std::string(name) + " cannot start");
  Log(std::string("init ") + name);
}

template <char kName>
void Fin() {
  Log(std::string("fin Unit") + kName);
}

// UnitB has nothing to undo.
const PackageUnit kUnits[] = {
    {"UnitA", Init<'A'>, Fin<'A'>}, {"UnitB", Init<'B'>, nullptr}, {"UnitC", Init<'C'>, Fin<'C'>}};
rtl::PackageFrame frame(kUnits, 3, kUnits);

}  // namespace

extern "C" {
DESK_EXPORT const PackageInfoTable* GetPackageInfoTable() { return frame.Table(); }
DESK_EXPORT void Initialize() { frame.Initialize(); }
DESK_EXPORT void Finalize() { frame.Finalize(); }
DESK_EXPORT void IniProc() { Log("IniProc"); }
}
