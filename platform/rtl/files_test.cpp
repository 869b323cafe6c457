/*
 * Checks path mapping, drive folders and the file functions against real folders on disk. Most
 * tests hold a ScratchDrive, whose root is what drive C maps to, so a file made through its plain
 * path can be looked up again through its Windows path. The drive folder tests change the
 * environment with ScopedEnv, which also resets the drive map: mappings are kept between calls and
 * would otherwise leak into later tests.
 */
#include "rtl/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "rtl/exceptions.h"
#include "testing/drive.h"

namespace rtl {
namespace {

using testing_support::ScratchDrive;

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, as the pointer from getenv may not survive setenv
    // or unsetenv.
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    // The map reads the environment when first used, so it must be forgotten for the new value to
    // count.
    ResetDriveMap();
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
    // Also drops folders given to SetDriveFolder while the object lived.
    ResetDriveMap();
  }

 private:
  // Held as a pointer and read again in the destructor, so the name must outlive the object; a
  // literal does.
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one set to an empty text.
  bool had_ = false;
};

TEST(MapPath, DriveLetterBecomesItsFolder) {
  ScratchDrive drive;
  const std::string& c = drive.root();
  // The literals with an accent are split because the 'd' of "dito" is a hex digit and would be
  // taken into the escape before it.
  struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"C:\\Credito\\Filial", c + "/Credito/Filial"},
      {"c:\\Credito\\x.txt", c + "/Credito/x.txt"},
      {"C:", c},
      {"C:\\", c + "/"},
      {"C:a\\b", c + "/a/b"},
      {"rel\\dir\\f.txt", "rel/dir/f.txt"},
      {"/abs/path", "/abs/path"},
      {"C:\\Cr\xE9"
       "dito",
       c + "/Cr\xC3\xA9"
           "dito"},  // CP1252 to UTF-8
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(k.want, MapPath(k.path));
  }
}

TEST(MapPath, NamesAreFoundRegardlessOfCaseAsOnTheDrive) {
  ScratchDrive drive;
  const std::string& c = drive.root();
  mkdir((c + "/credito").c_str(), 0777);
  mkdir((c + "/credito/Filial").c_str(), 0777);
  std::ofstream(c + "/credito/Filial/credito_vnd_20080301.txt") << "x";
  // Two names that differ only in case, so the tests need a file system that tells them apart.
  std::ofstream(c + "/credito/Filial/Exact.txt") << "x";
  std::ofstream(c + "/credito/Filial/EXACT.txt") << "x";
  std::ofstream(c + "/credito/Filial/a\xC3\xA7\xC3\xA3o.txt") << "x";  // "ação" in UTF-8
  struct {
    const char* path;
    std::string want;
  } cases[] = {
      {"C:\\Credito\\Filial\\CREDITO_VND_20080301.txt", c + "/credito/Filial/credito_vnd_20080301.txt"},
      {"C:\\CREDITO\\FILIAL\\credito_vnd_20080301.TXT", c + "/credito/Filial/credito_vnd_20080301.txt"},
      {"C:\\Credito\\Filial\\EXACT.txt", c + "/credito/Filial/EXACT.txt"},  // as written, when there
      {"C:\\Credito\\Filial\\A\xC7\xC3O.TXT", c + "/credito/Filial/a\xC3\xA7\xC3\xA3o.txt"},
      {"C:\\Credito\\Filial\\CREDITO_VND_20080302.txt", c + "/credito/Filial/CREDITO_VND_20080302.txt"},
      {"C:\\Credito\\Outra\\New.txt", c + "/credito/Outra/New.txt"},  // missing parts as written
      {"/abs/CREDITO", "/abs/CREDITO"},                               // no drive: as written
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(k.want, MapPath(k.path));
  }
  EXPECT_TRUE(FileExists("C:\\Credito\\Filial\\CREDITO_VND_20080301.txt"));
  EXPECT_TRUE(DirectoryExists("C:\\CREDITO"));

  // A file made right after the folder's names were looked at is found.
  EXPECT_FALSE(FileExists("C:\\Credito\\Filial\\LATER.TXT"));
  // The failed lookup above has read the folder's names; the new file must make that kept list
  // count as stale.
  std::ofstream(c + "/credito/Filial/later.txt") << "x";
  EXPECT_TRUE(FileExists("C:\\Credito\\Filial\\LATER.TXT"));
}

TEST(DriveFolder, EnvironmentWinsOverSettingWhichWinsOverDefault) {
  ScopedEnv no_d("DESK_DRIVE_D", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ("/data/home/desk/drive_d", DriveFolder('d'));
  // The trailing slash is dropped, so "d:\x\y" gives "/srv/d/x/y" without a double slash.
  SetDriveFolder('d', "/srv/d/");
  EXPECT_EQ("/srv/d", DriveFolder('D'));
  EXPECT_EQ("/srv/d/x/y", MapPath("d:\\x\\y"));
  // Set directly, without a reset: the variable must win even over a folder set after it.
  setenv("DESK_DRIVE_D", "/env/d", 1);
  SetDriveFolder('D', "/srv/other");
  EXPECT_EQ("/env/d", DriveFolder('D'));
  ResetDriveMap();
  unsetenv("DESK_DRIVE_D");
  // Forgets both "/env/d" and the "/srv/other" setting, which leaves the default.
  ResetDriveMap();
  EXPECT_EQ("/data/home/desk/drive_d", DriveFolder('D'));
}

TEST(DriveFolder, DefaultWithoutXdgIsUnderHome) {
  ScopedEnv no_d("DESK_DRIVE_D", nullptr);
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ("/home/op/.local/share/desk/drive_d", DriveFolder('D'));
}

TEST(DriveFolder, DriveCIsCreatedWhenMissing) {
  ScratchDrive scratch;
  const std::string folder = scratch.root() + "/deep/drive_c";
  // Declared after the scratch drive, so it is destroyed first and the variable is restored while
  // that drive still exists.
  ScopedEnv env("DESK_DRIVE_C", folder.c_str());
  EXPECT_EQ(folder, DriveFolder('C'));
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(DirectoryExists("C:\\"));
}

TEST(Folders, CreateDirMakesOneLevelOnly) {
  ScratchDrive drive;
  EXPECT_FALSE(DirectoryExists("C:\\Credito"));
  EXPECT_FALSE(CreateDir("C:\\Credito\\Filial"));  // parent missing
  EXPECT_TRUE(CreateDir("C:\\Credito"));
  EXPECT_FALSE(CreateDir("C:\\Credito"));  // exists already
  EXPECT_TRUE(CreateDir("C:\\Credito\\Filial"));
  EXPECT_TRUE(DirectoryExists("C:\\Credito\\Filial"));
  EXPECT_TRUE(DirectoryExists("c:\\Credito\\Filial\\"));
  EXPECT_FALSE(FileExists("C:\\Credito\\Filial"));
}

TEST(Folders, ForceDirectoriesMakesParentsAndRaisesOnFailure) {
  ScratchDrive drive;
  ForceDirectories("C:\\a\\b\\c");
  EXPECT_TRUE(DirectoryExists("C:\\a\\b\\c"));
  ForceDirectories("C:\\a\\b\\c");  // existing: nothing to do
  std::ofstream(drive.root() + "/file") << "x";
  try {
    ForceDirectories("C:\\file\\sub");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    // The exception carries the Windows path as the caller gave it, not the mapped one.
    EXPECT_EQ("C:\\file\\sub", e.Path());
    EXPECT_EQ(ENOTDIR, e.Code());
    EXPECT_NE(std::string::npos, e.Message().find("C:\\file\\sub")) << e.Message();
  }
  // An existing name is enough only when it is a folder.
  EXPECT_THROW(ForceDirectories("C:\\file"), EInOutError);
}

TEST(Files, ExistsAndDelete) {
  ScratchDrive drive;
  std::ofstream(drive.root() + "/f.txt") << "x";
  EXPECT_TRUE(FileExists("C:\\f.txt"));
  EXPECT_FALSE(DirectoryExists("C:\\f.txt"));
  EXPECT_FALSE(FileExists("C:\\g.txt"));
  EXPECT_TRUE(DeleteFile("C:\\f.txt"));
  EXPECT_FALSE(FileExists("C:\\f.txt"));
  EXPECT_FALSE(DeleteFile("C:\\f.txt"));
  ASSERT_TRUE(CreateDir("C:\\d"));
  // Even an empty folder is refused, and it stays in place.
  EXPECT_FALSE(DeleteFile("C:\\d"));
  EXPECT_TRUE(DirectoryExists("C:\\d"));
}

}  // namespace
}  // namespace rtl
