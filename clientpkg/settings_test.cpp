#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "clientpkg/settings.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/desk-settings-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/desk.ini";
    setenv("DESK_SETTINGS", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DESK_SETTINGS");
    std::remove(path_.c_str());
    std::remove(dir_.c_str());
    rtl::ResetDriveMap();
  }
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string dir_, path_;
};

}  // namespace

TEST_F(SettingsTest, ServerAddressComesFromTheFileAtEveryCall) {
  EXPECT_EQ(path_, SettingsPath());
  EXPECT_EQ(7720, WebPort()) << "no file: the defaults";
  EXPECT_EQ("127.0.0.1", WebURL());
  Write("[Server]\nHost=srv.example\nPort=7900\n");
  EXPECT_EQ(7900, WebPort());
  EXPECT_EQ("srv.example", WebURL());
  Write("[Server]\nHost = 10.0.0.5 \nPort= 7001\n");
  EXPECT_EQ(7001, WebPort()) << "read afresh";
  EXPECT_EQ("10.0.0.5", WebURL());
  Write("[Server]\nHost=\n");
  EXPECT_EQ("127.0.0.1", WebURL());
  EXPECT_EQ(7720, WebPort());
}

TEST_F(SettingsTest, APortThatIsNoNumberIsAClearError) {
  for (const char* bad : {"abc", "0", "70000", "-1"}) {
    Write(std::string("[Server]\nPort=") + bad + "\n");
    try {
      WebPort();
      ADD_FAILURE() << bad;
    } catch (const rtl::Exception& e) {
      EXPECT_NE(std::string::npos, e.Message().find(path_)) << e.Message();
      EXPECT_NE(std::string::npos, e.Message().find(std::string("'") + bad + "'")) << e.Message();
    }
  }
}

TEST_F(SettingsTest, DrivesGoToTheDriveMap) {
  unsetenv("DESK_DRIVE_Q");
  Write("[Drives]\nQ=" + dir_ + "/q,1\nnot_a_drive=x\n");
  ApplyDriveSettings();
  EXPECT_EQ(dir_ + "/q,1", rtl::DriveFolder('Q'));
}
