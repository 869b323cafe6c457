// The main of test binaries that need a QApplication. gtest_discover_tests
// runs the binary with --gtest_list_tests and without the test environment,
// so no QApplication is built then; otherwise the offscreen platform is the
// default, so tests never need a display.
//
// Every such program also builds each form class it holds from its
// definitions: a misspelt property, component or handler in a .form fails
// here, before a test of its screen is written.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forms/application.h"
#include "forms/form.h"

namespace {

class FormClassesTest : public ::testing::Test {
 public:
  void TestBody() override { EXPECT_EQ(std::vector<std::string>{}, forms::CheckFormClasses()); }
};

// Named after the program ("FormClasses.forms_test"): every test program has one.
void RegisterFormClassesTest(const char* argv0) {
  std::string program = argv0;
  program = program.substr(program.rfind('/') + 1);
  ::testing::RegisterTest("FormClasses", program.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new FormClassesTest; });
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  ::testing::InitGoogleTest(&argc, argv);
  RegisterFormClassesTest(argv[0]);
  if (listing) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int result = RUN_ALL_TESTS();
  forms::Application->DestroyForms();  // before Qt goes
  return result;
}
