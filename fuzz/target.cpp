// A libFuzzer target: the entry function named by DESK_FUZZ_TARGET. Entries
// that drive widgets get one offscreen QApplication for the whole run.
#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "fuzz/entries.h"

namespace {

const fuzz::NamedEntry* Target() {
  static const fuzz::NamedEntry* found = [] {
    for (size_t i = 0; i < fuzz::kEntryCount; ++i)
      if (std::strcmp(fuzz::kEntries[i].name, DESK_FUZZ_TARGET) == 0) return &fuzz::kEntries[i];
    std::abort();
  }();
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (Target()->needs_qt) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qt_argc = 1;
    static char* qt_argv[] = {(*argv)[0], nullptr};
    new QApplication(qt_argc, qt_argv);  // lives as long as the process
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A FuzzFailure or any other escaping exception ends the run as a crash,
  // with the input saved.
  Target()->entry(data, size);
  return 0;
}
