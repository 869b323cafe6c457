// Replacing a file as an operator would meet it: files and folders they may
// not write, owners and groups, links, and writers killed before the close.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "rtl/detail/replace.h"
#include "rtl/exceptions.h"
#include "rtl/textfile.h"
#include "testing/drive.h"

namespace rtl {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDrive;

using testing_support::Entries;
using testing_support::ReadFile;

// Goes through the public text file calls, so a test meets the check, the temporary file and the
// rename as a program does. Nothing takes the day's name before CloseFile, except where the file
// is written in place. WriteLn ends the line with CR LF, so "new" is read back as "new\r\n".
void Replace(const std::string& name, const std::string& line) {
  TextFile f;
  AssignFile(f, name);
  Rewrite(f, RewriteMode::kReplaceOnClose);
  WriteLn(f, line);
  CloseFile(f);
}

// The effective user and groups of an unprivileged operator while the object
// lives; the real and saved ids stay root's, so they come back. Root bypasses
// permission bits, so only this shows what an operator meets.
class AsOperator {
 public:
  // The first getgroups call only asks for the count, the second fills the list. The effective
  // user changes last: once it is no longer root, setgroups and setegid would be refused.
  AsOperator(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
    saved_.resize(static_cast<size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(saved_.size()), saved_.data());
    if (setgroups(groups.size(), groups.data()) != 0 || setegid(gid) != 0 || seteuid(uid) != 0) Restore();
  }
  ~AsOperator() { Restore(); }

 private:
  // The reverse order of the constructor: the effective user comes back first, since setting the
  // groups needs root's rights. A process left with mixed ids would make the later tests
  // meaningless, and a destructor cannot report the failure, hence the abort.
  void Restore() {
    if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(saved_.size(), saved_.data()) != 0) std::abort();
  }
  std::vector<gid_t> saved_;
};

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Passed as a supplementary group, which is what lets an unprivileged owner give a file to it.
constexpr gid_t kUsers = 100;  // a group the operator is in besides their own

struct Operator : ::testing::Test {
  // Changing owners and ids needs root, and a skip here keeps the test body from running at all.
  // Both folders go to the operator, so that only the modes a test sets stand in the way.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as an operator";
    dir = drive.root() + "/Filial";
    fs::create_directory(dir);
    // The operator's own folder.
    chown(drive.root().c_str(), kNobody, kNogroup);
    chown(dir.c_str(), kNobody, kNogroup);
  }
  // To be called as root, outside an AsOperator. The mode comes last, so that neither the umask at
  // creation nor the change of owner alters it.
  void Put(const std::string& file, const std::string& bytes, mode_t mode, uid_t uid, gid_t gid) {
    std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
    chown((dir + "/" + file).c_str(), uid, gid);
    chmod((dir + "/" + file).c_str(), mode);
  }
  ScratchDrive drive;
  std::string dir;
};

TEST_F(Operator, WhatTheOperatorMayNotWriteIsRefusedAndStaysAsItWas) {
  struct {
    const char* what;
    mode_t file_mode;  // 0: no file there
    mode_t folder_mode;
    // CheckTarget looks at the file before the folder, which decides the name reported. The
    // read-only file is named even when its folder is closed too; the folder is named only when
    // the file is missing, because then there is nothing to write in place.
    const char* names;  // the file or the folder the error names
    const char* operation;
  } cases[] = {
      {"a read-only file", 0444, 0755, "C:\\Filial\\day.txt", "open"},
      {"a folder that takes no new files, the file missing", 0, 0555, "C:\\Filial", "create a file in"},
      {"a folder that takes no new files, the file read-only", 0444, 0555, "C:\\Filial\\day.txt", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir + "/day.txt");
    if (c.file_mode) Put("day.txt", "former\r\n", c.file_mode, kNobody, kNogroup);
    chmod(dir.c_str(), c.folder_mode);
    {
      AsOperator op(kNobody, kNogroup, {});
      // The check alone and the whole replacing must fail with the same code, path and operation,
      // so that a caller can ask beforehand and get the true answer.
      for (bool check_only : {true, false}) {
        try {
          if (check_only)
            CheckReplaceOnClose("C:\\Filial\\day.txt");
          else
            Replace("C:\\Filial\\day.txt", "new");
          ADD_FAILURE() << "no EInOutError";
        } catch (const EInOutError& e) {
          EXPECT_EQ(EACCES, e.Code());
          EXPECT_EQ(c.names, e.Path());
          EXPECT_EQ(c.operation, e.Operation());
        }
      }
    }
    chmod(dir.c_str(), 0755);
    if (c.file_mode) {
      EXPECT_EQ("former\r\n", ReadFile(dir + "/day.txt"));
      // The exact list of entries also shows that no temporary file stayed behind.
      EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(dir));
    } else {
      EXPECT_TRUE(Entries(dir).empty());
    }
  }
}

TEST_F(Operator, AFolderThatTakesNoNewFilesHasTheFileWrittenInPlace) {
  // The former text is longer than the new one on purpose: without the ftruncate of OpenInPlace
  // its tail would still follow "new\r\n".
  Put("day.txt", "former lines, longer than the new\r\n", 0640, kNobody, kNogroup);
  struct stat before, after;
  ASSERT_EQ(0, stat((dir + "/day.txt").c_str(), &before));
  // Mode 0555 lets the operator enter the folder but not add names. With a writable file of a
  // single name, that is the case in which CheckTarget sets in_place.
  chmod(dir.c_str(), 0555);
  {
    AsOperator op(kNobody, kNogroup, {});
    Replace("C:\\Filial\\day.txt", "new");
    EXPECT_EQ("new\r\n", ReadFile(dir + "/day.txt"));
    // Dropped while written: in place, the former lines are gone already.
    TextFile f;
    AssignFile(f, "C:\\Filial\\day.txt");
    Rewrite(f, RewriteMode::kReplaceOnClose);
    WriteLn(f, "half");
    SyncFile(f);
    DiscardFile(f);
  }
  chmod(dir.c_str(), 0755);
  ASSERT_EQ(0, stat((dir + "/day.txt").c_str(), &after));
  // The same inode shows that the file itself was rewritten; a rename would have brought a new
  // one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(0640u, after.st_mode & 07777);
  EXPECT_EQ("half\r\n", ReadFile(dir + "/day.txt"));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(dir));

  // A day's file with a second name is not written in place: the folder's
  // error, and both names keep their lines.
  ASSERT_EQ(0, link((dir + "/day.txt").c_str(), (dir + "/other.txt").c_str()));
  chmod(dir.c_str(), 0555);
  {
    AsOperator op(kNobody, kNogroup, {});
    try {
      Replace("C:\\Filial\\day.txt", "new");
      ADD_FAILURE() << "no EInOutError";
    } catch (const EInOutError& e) {
      // Two names make st_nlink 2, so CheckTarget does not choose in_place and throws the folder's
      // EACCES.
      EXPECT_EQ(EACCES, e.Code());
    }
  }
  chmod(dir.c_str(), 0755);
  // Both names lead to one inode, so reading either shows whether the lines were touched.
  EXPECT_EQ("half\r\n", ReadFile(dir + "/other.txt"));
}

TEST_F(Operator, TheNewFileKeepsModeOwnerAndGroupWhereTheyMaySetThem) {
  // A new file is created with 0666 less the umask, for example 0644 under 022. Neither 0640 nor
  // 0604 comes out of that, so a match shows that fchmod was applied. The operator may pass on the
  // group only as a member of it; giving a file to another user takes root.
  struct {
    const char* what;
    bool as_operator;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"the operator's file of their other group", true, 0640, kNobody, kUsers},
      {"another user's file replaced by root", false, 0604, kNobody, kUsers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("day.txt", "former\r\n", c.mode, c.uid, c.gid);
    {
      std::unique_ptr<AsOperator> op;
      if (c.as_operator) op = std::make_unique<AsOperator>(kNobody, kNogroup, std::vector<gid_t>{kUsers});
      Replace("C:\\Filial\\day.txt", "new");
    }
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/day.txt").c_str(), &st));
    EXPECT_EQ("new\r\n", ReadFile(dir + "/day.txt"));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    EXPECT_EQ(c.uid, st.st_uid);
    EXPECT_EQ(c.gid, st.st_gid);
  }
}

TEST(ReplaceOnClose, ALinkIsWrittenThroughAndStays) {
  ScratchDrive drive;
  const std::string dir = drive.root() + "/Filial", elsewhere = drive.root() + "/elsewhere";
  fs::create_directory(dir);
  fs::create_directory(elsewhere);
  struct {
    const char* what;
    std::string link_to;  // what the link holds
    std::string target;   // the file it leads to
  } cases[] = {
      {"absolute", elsewhere + "/a.txt", elsewhere + "/a.txt"},
      {"relative", "../elsewhere/b.txt", elsewhere + "/b.txt"},
      {"a link to a link", dir + "/hop.txt", elsewhere + "/c.txt"},
      {"leading to no file yet", "../elsewhere/d.txt", elsewhere + "/d.txt"},
  };
  // The second hop for the case of a link to a link: day.txt leads to hop.txt, and that to c.txt.
  fs::create_symlink(elsewhere + "/c.txt", dir + "/hop.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case gets no former file, so ResolveLinks stops at a name that does not exist and
    // the close creates it there.
    if (std::string(c.what) != "leading to no file yet") std::ofstream(c.target) << "former\r\n";
    fs::remove(dir + "/day.txt");
    fs::create_symlink(c.link_to, dir + "/day.txt");
    Replace("C:\\Filial\\day.txt", "new");
    EXPECT_TRUE(fs::is_symlink(dir + "/day.txt"));
    // The rename happens in the folder the link leads to, so the link keeps its text, relative or
    // absolute.
    EXPECT_EQ(c.link_to, fs::read_symlink(dir + "/day.txt").string());
    EXPECT_EQ("new\r\n", ReadFile(c.target));
  }
  EXPECT_EQ((std::vector<std::string>{"day.txt", "hop.txt"}), Entries(dir));
  // The temporary file is made beside the target, so both folders are checked for leftovers.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}), Entries(elsewhere));

  // A link that leads round in a circle is no file to write.
  fs::remove(dir + "/day.txt");
  // The relative text is joined to the link's own folder and gives the same path at each hop,
  // until ResolveLinks gives up after 40 with ELOOP.
  fs::create_symlink("day.txt", dir + "/day.txt");
  EXPECT_THROW(Replace("C:\\Filial\\day.txt", "new"), EInOutError);
}

// What lies at the day's name, as its type and the link it holds, so a test
// can tell that nothing there was touched.
std::string Describe(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would describe what it leads to and hide a replaced link.
  if (lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) return "file " + ReadFile(path);
  return S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "pipe" : S_ISSOCK(st.st_mode) ? "socket" : "device";
}

TEST(ReplaceOnClose, AnotherUsersLinkOrWhatIsNoRegularFileStopsItBeforeAnyWrite) {
  ScratchDrive drive;
  const std::string dir = drive.root() + "/Filial", elsewhere = drive.root() + "/elsewhere";
  fs::create_directory(dir);
  fs::create_directory(elsewhere);
  const std::string secret = elsewhere + "/secret.txt", pipe = elsewhere + "/pipe", day = dir + "/day.txt";
  std::ofstream(secret) << "root's\r\n";
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0666));
  const bool root = geteuid() == 0;
  constexpr uid_t kOther = 1234;
  auto link = [&](const std::string& to, uid_t owner) {
    fs::create_symlink(to, day);
    if (owner != geteuid()) {
      // lchown changes the owner of the link, not of its target. It is the link's owner that
      // ResolveLinks compares with the effective user and root.
      ASSERT_EQ(0, lchown(day.c_str(), owner, owner));
    }
  };
  // The messages are compared whole, so they hold only while the English texts are in use, with no
  // translation loaded.
  const std::string kLink = "Cannot write 'C:\\Filial\\day.txt': it is a symbolic link of another user";
  const std::string kSpecial = "Cannot write 'C:\\Filial\\day.txt': it is not a regular file";
  struct {
    const char* what;
    bool needs_root;  // to give a link another owner
    std::function<void()> make;
    std::string says;  // "" : written
  } cases[] = {
      {"another user's link to root's file", true, [&] { link(secret, kOther); }, kLink},
      {"another user's link to a device", true, [&] { link("/dev/null", kOther); }, kLink},
      {"another user's link to a pipe", true, [&] { link(pipe, kOther); }, kLink},
      {"another user's link leading nowhere", true, [&] { link(elsewhere + "/new.txt", kOther); }, kLink},
      {"a pipe at the day's name", false, [&] { ASSERT_EQ(0, mkfifo(day.c_str(), 0666)); }, kSpecial},
      {"a socket at the day's name", false,
       [&] {
         // bind creates the socket's entry in the folder, and closing the descriptor does not
         // remove it. The path has to fit in sun_path, or snprintf cuts it and the socket lands
         // under another name.
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", day.c_str());
         ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
         close(fd);
       },
       kSpecial},
      {"a folder at the day's name", false, [&] { fs::create_directory(day); },
       "Cannot open 'C:\\Filial\\day.txt': Is a directory"},
      {"one's own link to a device", false, [&] { link("/dev/null", geteuid()); }, kSpecial},
      {"one's own link to a pipe", false, [&] { link(pipe, geteuid()); }, kSpecial},
      {"one's own link, followed", false, [&] { link(elsewhere + "/own.txt", geteuid()); }, ""},
      {"the folder owner's link (a folder handed over)", true,
       [&] {
         // The link and the folder have the same owner here, and that is still no reason to follow
         // it: only the writer's own links and root's count.
         chown(dir.c_str(), kOther, kOther);
         link(elsewhere + "/theirs.txt", kOther);
       },
       kLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    // remove_all deletes a link itself and not its target, so the secret and the pipe outlast each
    // round. The folder's owner is set back because the handed over case changes it.
    fs::remove_all(day);
    chown(dir.c_str(), geteuid(), getegid());
    c.make();
    const std::string there = Describe(day);
    const std::vector<std::string> others = Entries(elsewhere);
    for (bool check_only : {true, false}) {
      try {
        if (check_only)
          CheckReplaceOnClose("C:\\Filial\\day.txt");
        else
          Replace("C:\\Filial\\day.txt", "new");
        // Reached only when nothing was thrown, which is right only for the case that expects no
        // message.
        EXPECT_EQ("", c.says);
      } catch (const EInOutError& e) {
        EXPECT_EQ(c.says, e.Message());
        EXPECT_EQ("C:\\Filial\\day.txt", e.Path());
      }
    }
    EXPECT_EQ(there, Describe(day));
    EXPECT_EQ("file root's\r\n", Describe(secret));
    EXPECT_EQ("pipe", Describe(pipe));
    if (c.says.empty()) {
      EXPECT_EQ("file new\r\n", Describe(fs::read_symlink(day)));
    } else {
      // Shows that a refused link leading nowhere did not get its target created.
      EXPECT_EQ(others, Entries(elsewhere));
    }
  }
}

// A child process that opens the file for replacing, writes a few megabytes,
// says so and waits to be killed.
pid_t WriterThatWaits(const std::string& name) {
  // The pipe tells the parent when the child has written its lines. Each is 40 characters and CR
  // LF, so 100000 of them make 4,200,000 bytes.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    TextFile f;
    AssignFile(f, name);
    Rewrite(f, RewriteMode::kReplaceOnClose);
    for (int i = 0; i < 100000; ++i) WriteLn(f, std::string(40, 'x'));
    (void)!write(ready[1], "w", 1);
    // The child must not return into the test runner: it waits here for the signal, and _exit
    // would end it without running destructors or exit handlers.
    pause();
    _exit(0);
  }
  // With the parent's own writing end closed, the read below returns at once if the child dies
  // early, instead of waiting for ever. A failed fork comes back as -1 the same way.
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  return pid;
}

TEST(ReplaceOnClose, AKilledWriterLeavesNothingOrWhatTheNextRunRemoves) {
  ScratchDrive drive;
  const std::string dir = drive.root();
  std::ofstream(dir + "/day.txt") << "former\r\n";
  auto ours = [](const std::string& name) { return name == "day.txt" || name == "other.txt"; };
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    // The setting belongs to the process and the child inherits it through fork, so it is set
    // before the writer starts.
    detail::SetUnnamedTemporaryFiles(unnamed);
    const pid_t killed = WriterThatWaits("C:\\day.txt");
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    // Once the child is gone its descriptors are closed and its lock with them, so the cleanup
    // below can lock the file it left.
    waitpid(killed, nullptr, 0);
    std::vector<std::string> left = Entries(dir);
    // Unnamed, only day.txt remains; named, the temporary file lies beside it. The first count
    // needs a file system with O_TMPFILE and a usable /proc, since CreateTemporary otherwise falls
    // back to a named file.
    EXPECT_EQ(unnamed ? 1u : 2u, left.size());

    // What the next run removes: the killed writer's file, and no other.
    const pid_t alive = WriterThatWaits("C:\\other.txt");  // still writing: held locked
    // Names near the pattern, and the pattern for a file not ours.
    std::vector<std::string> decoys = {".day.txt.AbC123.tmp.bak", ".day.txt.AbC12.tmp",  "day.txt.AbC123.tmp",
                                       ".day.txt-AbC123.tmp",     ".day.txt.AbC-23.tmp", "..AbC123.tmp",
                                       ".unknown.txt.AbC123.tmp"};
    // Each name fails at a different point of IsTempName: the end, a tag of five characters, the
    // first dot, the dot before the tag, a character outside the tag's set. "..AbC123.tmp" has 12
    // characters, just the fixed part, so its NAME is empty. The last fits the pattern but is
    // turned down by `ours`.
    for (const std::string& d : decoys) std::ofstream(dir + "/" + d) << "keep";
    // These tags have six valid characters, so the names pass and the later checks must refuse
    // them: the folder is no regular file, the link fails to open under O_NOFOLLOW, and the last
    // belongs to another user.
    fs::create_directory(dir + "/.day.txt.Folder.tmp");
    fs::create_symlink("day.txt", dir + "/.day.txt.SymLnk.tmp");
    if (geteuid() == 0) {
      std::ofstream(dir + "/.day.txt.Others.tmp") << "another user's";
      chown((dir + "/.day.txt.Others.tmp").c_str(), kNobody, kNogroup);
    }
    const std::vector<std::string> before = Entries(dir);
    // The living writer's named file counts in `before` but not here: its lock makes the LOCK_NB
    // attempt fail.
    EXPECT_EQ(unnamed ? 0 : 1, RemoveReplaceLeftovers("C:\\", ours));
    std::vector<std::string> after = Entries(dir);
    for (const std::string& name : left) {
      if (name != "day.txt") {
        EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), name)) << name;
      }
    }
    EXPECT_EQ(before.size() - (unnamed ? 0 : 1), after.size());
    EXPECT_EQ("former\r\n", ReadFile(dir + "/day.txt"));

    // With its lock gone, the second writer's file can now be removed; the decoys are then deleted
    // by hand, so the next round starts with day.txt alone.
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
    RemoveReplaceLeftovers("C:\\", ours);
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "day.txt") fs::remove_all(e.path());
  }
  // Put back for the whole process, so that later tests run with the default.
  detail::SetUnnamedTemporaryFiles(true);

  // The writer that is not killed puts its file in place and leaves nothing.
  Replace("C:\\day.txt", "new");
  EXPECT_EQ("new\r\n", ReadFile(dir + "/day.txt"));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(dir));
}

}  // namespace
}  // namespace rtl
