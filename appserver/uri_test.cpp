#include "appserver/uri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "appserver/generator.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/server_process.h"

namespace appserver {
namespace {

using testing_support::AppServerPath;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(RedactUri, HidesPasswordsAndNothingElse) {
  struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://app:s3cret@db.local:5432/desk", "postgresql://app:***@db.local:5432/desk"},
      {"postgresql://app@db.local/desk?password=s3cret&sslmode=require",
       "postgresql://app@db.local/desk?password=***&sslmode=require"},
      {"postgresql://app@db.local:5432/desk", "postgresql://app@db.local:5432/desk"},
      {"sqlite:/data/a:b@c.sqlite", "sqlite:/data/a:b@c.sqlite"},
      // A raw '@' in the password: hidden up to the last '@' before the host.
      {"postgresql://app:p@ss@127.0.0.1/desk", "postgresql://app:***@127.0.0.1/desk"},
      {"postgres://app:a@b@c@db/desk?sslmode=require", "postgres://app:***@db/desk?sslmode=require"},
      {"postgresql://app:p%40ss@db/desk", "postgresql://app:***@db/desk"},
      // Every parameter that holds a secret, however its key is written.
      {"postgresql://app@db/desk?sslmode=verify-full&sslpassword=k3y&sslkey=/etc/app.key",
       "postgresql://app@db/desk?sslmode=verify-full&sslpassword=***&sslkey=/etc/app.key"},
      {"postgresql://db/desk?%70assword=s3cret&oauth_client_secret=x&application_name=password",
       "postgresql://db/desk?%70assword=***&oauth_client_secret=***&application_name=password"},
      {"postgresql://db/desk?xpassword=shown&password=&password=a",
       "postgresql://db/desk?xpassword=shown&password=***&password=***"},
      {"postgresql://db/desk?PASSWORD=s3cret&Password=s3cret&SslPassword=k",
       "postgresql://db/desk?PASSWORD=***&Password=***&SslPassword=***"},
      // libpq's keyword=value strings, quoted or not.
      {"host=db user=app password=s3cret dbname=desk", "host=db user=app password=*** dbname=desk"},
      {"host=db PASSWORD = s3cret", "host=db PASSWORD = ***"},
      {"host=db password='two words \\' quoted' sslmode=require", "host=db password=*** sslmode=require"},
      {"password=a\\ b host=db", "password=*** host=db"},
      {"host=db application_name=password", "host=db application_name=password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(c.shown, RedactUri(c.uri));
  }
}

TEST(RedactUri, ScrubsThePasswordFromTheDatabasesOwnWords) {
  // libpq ends the password at its first '@' and looks up "ss@127.0.0.1" as
  // a host; its errors quote that name, and an invalid %XX as written.
  KeepSecretsOutOfTexts("postgresql://app:p@ss-word@127.0.0.1/desk");
  KeepSecretsOutOfTexts("host=db password='se cret%zz'");
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"could not translate host name \"ss-word@127.0.0.1\" to address: Name or service not known",
       "could not translate host name \"***@127.0.0.1\" to address: Name or service not known"},
      {"invalid percent-encoded token: \"se cret%zz\"", "invalid percent-encoded token: \"***\""},
      {"password authentication failed for user \"app\"", "password authentication failed for user \"app\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shown, Scrubbed(c.text));
  }
  EXPECT_EQ((std::vector<std::string>{"p@ss-word", "ss-word"}), UriSecrets("postgresql://app:p@ss-word@db/x"));
  EXPECT_EQ(std::vector<std::string>{}, UriSecrets("postgresql://app@db/x?sslmode=require"));
}

TEST(DatabaseFile, OnlyItsOwnerMayReadIt) {
  TempDir dir;
  std::string path = dir / "database";
  WriteFile(path, "# the branch's database\n\n  postgresql://app:s3cret@db/desk  \n");
  ::chmod(path.c_str(), 0644);
  try {
    ReadDatabaseFile(path);
    ADD_FAILURE() << "a file others may read was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("database file " + path +
                  ": may be read by its group or others (mode 0644); it holds the "
                  "database's password: chmod 600 it",
              e.what());
  }
  ::chmod(path.c_str(), 0640);
  EXPECT_THROW(ReadDatabaseFile(path), std::runtime_error);
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ("postgresql://app:s3cret@db/desk", ReadDatabaseFile(path));

  WriteFile(path, "# none yet\n");
  EXPECT_EQ("", ReadDatabaseFile(path));  // the default database
  WriteFile(path, "sqlite:/a\nsqlite:/b\n");
  EXPECT_THROW(ReadDatabaseFile(path), std::runtime_error);
  EXPECT_THROW(ReadDatabaseFile(dir / "missing"), std::runtime_error);
  EXPECT_THROW(ReadDatabaseFile(dir.path()), std::runtime_error);
}

// The server as a process: where it takes its database from, and what its
// log shows of a password.
class DatabaseSource : public ::testing::Test {
 protected:
  void SetUp() override {
    GenerateOptions small;
    small.rows = 5;
    Generate("sqlite:" + dir_ / "small.sqlite", small);
  }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), AppServerPath());
    ::unlink(log_.c_str());
    return testing_support::RunProgram(args, log_, std::chrono::seconds(20));
  }
  std::string Log() const { return ReadFile(log_); }

  TempDir dir_;
  std::string log_ = dir_ / "log";
};

TEST_F(DatabaseSource, ADatabaseFileOthersMayReadIsRefusedAndOneOfTheOwnersServes) {
  std::string file = dir_ / "database";
  WriteFile(file, "sqlite:" + dir_ / "small.sqlite" + "\n");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(1, Run({"--database-file", file, "--listen", "127.0.0.1:0"}));
  EXPECT_NE(std::string::npos, Log().find("may be read by its group or others (mode 0644)")) << Log();

  ::chmod(file.c_str(), 0600);
  testing_support::ServerProcess server({"--database-file", file});
  EXPECT_NE(std::string::npos, server.Log().find("serving sqlite:" + dir_ / "small.sqlite")) << server.Log();
  EXPECT_EQ(std::string::npos, server.Log().find("warning")) << server.Log();

  EXPECT_EQ(2, Run({"--database-file", file, "--database", "sqlite:" + dir_ / "small.sqlite"}));
}

TEST_F(DatabaseSource, APasswordOnTheCommandLineWorksWithAWarningAndNeverShows) {
  // libpq takes "p" for the password and "/nonexistent/tail" for the socket
  // folder of a host: its error names that folder.
  std::string uri = "postgresql://app:p@%2Fnonexistent%2Ftail@localhost/desk";
  EXPECT_EQ(1, Run({"--database", uri, "--listen", "127.0.0.1:0"}));
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("warning: the password on the command line is visible")) << log;
  EXPECT_NE(std::string::npos, log.find("cannot open database postgresql://app:***@localhost/desk")) << log;
  EXPECT_EQ(std::string::npos, log.find("nonexistent")) << log;
  EXPECT_EQ(std::string::npos, log.find("tail")) << log;

  EXPECT_EQ(2, Run({"--database", "host=db password=s3cret"}));
  EXPECT_NE(std::string::npos, Log().find("not 'host=db password=***'")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("s3cret")) << Log();
}

TEST_F(DatabaseSource, TheEnvironmentNamesTheDatabaseWhenTheCommandLineDoesNot) {
  ::setenv("APPSERVER_DATABASE", ("sqlite:" + dir_ / "small.sqlite").c_str(), 1);
  testing_support::ServerProcess server({});
  ::unsetenv("APPSERVER_DATABASE");
  EXPECT_NE(std::string::npos, server.Log().find("serving sqlite:" + dir_ / "small.sqlite")) << server.Log();
  EXPECT_NE(std::string::npos, server.Log().find("appserver " DESK_VERSION)) << server.Log();
}

}  // namespace
}  // namespace appserver
