/*
 * Tests the settings readers against real INI files in a temporary folder, with DESK_SETTINGS or
 * the XDG variables pointing at them. A test writes a file, calls the public functions and
 * compares values or message text, often rewriting the file midway to show that nothing is cached.
 * The environment, the drive map and the server cursor belong to the process, so tests put back
 * the first two and make no assumption about where the cursor stands.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clientpkg/pkgconsts.h"
#include "clientpkg/settings.h"
#include "net/socketconnection.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "testing/files.h"
#include "rtl/formatsettings.h"
#include "testing/resources.h"
#include "testing/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Sets the path without creating the file, so a test begins in the state where no settings
  // exist.
  void SetUp() override { setenv("DESK_SETTINGS", path_.c_str(), 1); }
  void TearDown() override {
    unsetenv("DESK_SETTINGS");
    rtl::ResetDriveMap();
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next reader opens it; what the file held before is replaced.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  testing_support::TempDir dir_{"desk-settings"};
  // Built from dir_, so it has to stay declared after it.
  const std::string path_ = dir_ / "desk.ini";
};

}  // namespace

TEST_F(SettingsTest, ServerAddressComesFromTheFileAtEveryCall) {
  EXPECT_EQ(path_, SettingsPath());
  EXPECT_EQ(7720, WebPort()) << "no file: the defaults";
  EXPECT_EQ("127.0.0.1", WebURL());
  Write("[Server]\nHost=srv.example\nPort=7900\n");
  EXPECT_EQ(7900, WebPort());
  EXPECT_EQ("srv.example", WebURL());
  // The blanks around the values must be trimmed, or the port would not convert and the host would
  // carry a space.
  Write("[Server]\nHost = 10.0.0.5 \nPort= 7001\n");
  EXPECT_EQ(7001, WebPort()) << "read afresh";
  EXPECT_EQ("10.0.0.5", WebURL());
  Write("[Server]\nHost=\n");
  EXPECT_EQ("127.0.0.1", WebURL());
  EXPECT_EQ(7720, WebPort());
}

// Without DESK_SETTINGS: the user's file, else the machine's, as a whole.
TEST(SettingsPath, TheUsersFileElseTheMachines) {
  testing_support::TempDir dir{"desk-settings"};
  std::string user = dir / "home/desk/desk.ini", machine = dir / "xdg2/desk/desk.ini";
  setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
  // xdg1 never gets a file, so finding the machine's file in xdg2 shows that the search goes on
  // past a folder without one.
  setenv("XDG_CONFIG_DIRS", (dir / "xdg1:" + dir / "xdg2").c_str(), 1);
  EXPECT_EQ(user, SettingsPath()) << "neither: the user's, for the message";
  testing_support::WriteFile(machine, "[Server]\nHost=branch-server\nPort=7801\n");
  EXPECT_EQ(machine, SettingsPath());
  EXPECT_EQ("branch-server", WebURL());
  testing_support::WriteFile(user, "[Server]\nPort=7900\n");
  EXPECT_EQ(user, SettingsPath());
  EXPECT_EQ("127.0.0.1", WebURL()) << "the user's file whole, none of the machine's keys";
  EXPECT_EQ(7900, WebPort());
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CONFIG_DIRS");
}

TEST_F(SettingsTest, APortThatIsNoNumberIsAClearError) {
  // One value that does not convert, two below 1 and one above 65535.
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
  // A folder from the environment wins over the file's, so one set where the test runs would hide
  // the result.
  unsetenv("DESK_DRIVE_Q");
  // The comma makes QSettings read the value as a list of two, which has to come back joined as
  // one folder. The second key is longer than a letter and must be ignored.
  Write("[Drives]\nQ=" + dir_.path() + "/q,1\nnot_a_drive=x\n");
  ApplyDriveSettings();
  EXPECT_EQ(dir_.path() + "/q,1", rtl::DriveFolder('Q'));
}

// Under a month-first locale the file's [Regional] Locale keeps the dates
// day first; without it the regional settings stay as they are.
TEST_F(SettingsTest, TheRegionalSettingsPinnedByTheFile) {
  testing_support::ScopedSettings us('.', rtl::DateOrder::kMDY, '/');
  Write("[Server]\nPort=7720\n");
  EXPECT_EQ("", ApplyRegionalSettings());
  EXPECT_EQ(rtl::DateOrder::kMDY, rtl::GetFormatSettings().date_order);
  Write("[Regional]\nLocale=pt_BR.UTF-8\n");
  EXPECT_EQ("pt_BR.UTF-8", ApplyRegionalSettings());
  EXPECT_EQ(rtl::DateOrder::kDMY, rtl::GetFormatSettings().date_order);
  EXPECT_EQ('/', rtl::GetFormatSettings().date_separator);
  EXPECT_EQ(',', rtl::GetFormatSettings().decimal_separator);
}

TEST_F(SettingsTest, ServersAreAListTakenInTurn) {
  // Covers blanks around entries, a bracketed IPv6 address, a missing port that becomes 7720 and a
  // trailing comma that adds no entry. Host and Port are there to be overruled by the list.
  Write("[Server]\nServers=alpha:7001, [::1]:7002 ,beta,\nHost=ignored\nPort=9\n");
  ConnectionSettings c = ReadConnectionSettings();
  std::vector<std::pair<std::string, int>> want = {{"alpha", 7001}, {"::1", 7002}, {"beta", 7720}};
  std::vector<std::pair<std::string, int>> got;
  for (const ServerAddress& a : c.servers) got.emplace_back(a.host, a.port);
  EXPECT_EQ(want, got);

  // WebPort and WebURL name one server of the list until NextServer; as many
  // turns as servers go round the list once.
  using Server = std::pair<std::string, int>;
  // A set, because the process starts at a random server: beginning at beta, the turn is beta,
  // alpha, ::1. Three moves over three servers also lead back to the first.
  std::set<Server> seen;
  const Server first{WebURL(), WebPort()};
  for (size_t i = 0; i < want.size(); ++i) {
    int port = WebPort();
    std::string host = WebURL();
    EXPECT_EQ(port, WebPort()) << "no move without NextServer";
    seen.emplace(host, port);
    NextServer();
  }
  EXPECT_EQ(std::set<Server>(want.begin(), want.end()), seen);
  EXPECT_EQ(first, std::make_pair(WebURL(), WebPort()));

  Write("[Server]\nHost=gamma\nPort=7003\n");
  c = ReadConnectionSettings();
  ASSERT_EQ(1u, c.servers.size()) << "Host and Port: a list of one";
  EXPECT_EQ("gamma", c.servers[0].host);
  EXPECT_EQ(7003, c.servers[0].port);
  // The cursor has moved on by now, but any number modulo a list of one is 0.
  EXPECT_EQ("gamma", WebURL());
}

TEST_F(SettingsTest, DeadlinesAndWhereTheServersCameFrom) {
  ConnectionSettings c = ReadConnectionSettings();
  EXPECT_EQ(net::kDefaultConnectTimeoutSeconds, c.connect_timeout_seconds);
  EXPECT_EQ(net::kDefaultAnswerTimeoutSeconds, c.answer_timeout_seconds);
  EXPECT_EQ("no settings file " + path_, c.source);

  // The file exists and has a [Server] section, yet none of the three keys that name a server, so
  // the default is taken and the source says why.
  Write("[Drives]\nC=/tmp\n[Server]\nConnectTimeout=2\nAnswerTimeout = 600\n");
  c = ReadConnectionSettings();
  EXPECT_EQ(2, c.connect_timeout_seconds);
  EXPECT_EQ(600, c.answer_timeout_seconds);
  EXPECT_EQ("settings file " + path_ + " has no [Server] Servers, Host or Port", c.source);
  ASSERT_EQ(1u, c.servers.size());
  EXPECT_EQ("127.0.0.1", c.servers[0].host);
  EXPECT_EQ(7720, c.servers[0].port);

  // Port alone counts as naming the server, although the host is still the default.
  Write("[Server]\nPort=7004\n");
  EXPECT_EQ("settings file " + path_, ReadConnectionSettings().source);
}

TEST_F(SettingsTest, AServerSettingThatIsWrongIsAClearError) {
  // The entries fail in turn for a port that is no number, a missing host, a colon without a port,
  // an unclosed bracket and a port past 65535. The timeouts fail below 1, as text, and one second
  // over the limit of 86400.
  struct {
    const char* line;
    const char* names;
  } cases[] = {
      {"Servers=alpha:7001, beta:x", "Servers entry 'beta:x'"},
      {"Servers=:7001", "Servers entry ':7001'"},
      {"Servers=alpha:", "Servers entry 'alpha:'"},
      {"Servers=[::1:7001", "Servers entry '[::1:7001'"},
      {"Servers=alpha:70000", "Servers entry 'alpha:70000'"},
      {"ConnectTimeout=0", "ConnectTimeout '0'"},
      {"AnswerTimeout=abc", "AnswerTimeout 'abc'"},
      {"AnswerTimeout=86401", "AnswerTimeout '86401'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Write(std::string("[Server]\n") + c.line + "\n");
    try {
      ReadConnectionSettings();
      ADD_FAILURE() << "accepted";
    } catch (const rtl::Exception& e) {
      // Matching from the path onwards pins the file, section, key and quoted value together,
      // which is what a user needs to find the line.
      EXPECT_NE(std::string::npos, e.Message().find(path_ + ": [Server] " + c.names)) << e.Message();
    }
  }
}

// Qt reads a settings file whole: one over the bound, or no regular file,
// is not read at all; the defaults hold, and the connection error says why.
TEST_F(SettingsTest, AFileOverTheBoundIsNotReadAndTheDefaultsHold) {
  const std::string settings = "[Server]\nHost=srv.example\nPort=7900\n[Drives]\nC=/elsewhere\n";
  // The filler of the first case is an INI comment, so its settings would be valid if read;
  // defaults therefore show that the file was left alone.
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"over 1 MB", [&] { Write(settings + ";" + std::string(kMaxSettingsFileBytes, 'x') + "\n"); },
       "is larger than 1 MB and was not read"},
      {"a folder", [&] { std::filesystem::create_directory(path_); }, "is not a regular file"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the former case left, since a folder cannot be created where a file stands.
    std::filesystem::remove_all(path_);
    c.make();
    EXPECT_EQ(7720, WebPort());
    EXPECT_EQ("127.0.0.1", WebURL());
    ConnectionSettings got = ReadConnectionSettings();
    EXPECT_EQ(1u, got.servers.size());
    EXPECT_NE(std::string::npos, got.source.find(path_ + " " + c.why)) << got.source;
    ApplyDriveSettings();
    EXPECT_NE(rtl::DriveFolder('C'), "/elsewhere");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find(path_ + " is larger than 1 MB")) << err;
  // The first line break is also the last character, so two refused files and several reads gave a
  // single line, the one about the first case.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one warning in all: " << err;
  // Within the bound it is read as before.
  std::filesystem::remove_all(path_);
  // The filler leaves room for the semicolon and the line break, making the file exactly
  // kMaxSettingsFileBytes long: the bound itself is still accepted.
  Write(settings + ";" + std::string(kMaxSettingsFileBytes - settings.size() - 2, 'x') + "\n");
  EXPECT_EQ(7900, WebPort());
}

TEST(ClientPackageResources, EveryTextHasItsTranslation) {
  // Compared with an empty list rather than tested for emptiness, so a failure prints the problems
  // found.
  EXPECT_EQ(testing_support::ResourceFileProblems(clientpkg::res::kAllResources, "clientpkg/pt_BR.res"),
            std::vector<std::string>{});
}
