// A test module whose entry fails.
#include "rtl/exceptions.h"

extern "C" __attribute__((visibility("default"))) void IniProc() {
  throw rtl::Exception(
      "falha no m\xF3"
      "dulo de teste");
}
