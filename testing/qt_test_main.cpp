// The main of test binaries that need a QApplication. gtest_discover_tests
// runs the binary with --gtest_list_tests and without the test environment,
// so no QApplication is built then; otherwise the offscreen platform is the
// default, so tests never need a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "forms/application.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int result = RUN_ALL_TESTS();
  forms::Application->DestroyForms();  // before Qt goes
  return result;
}
