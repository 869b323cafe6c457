// One writer at a time in a folder, whether the other is a thread of this
// process or another process.
#include "rtl/folderlock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "rtl/exceptions.h"
#include "testing/drive.h"

namespace rtl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(FolderLock, ASecondWriterWaitsThenStopsSayingAnotherIsWriting) {
  testing_support::ScratchDrive drive;
  fs::create_directory(drive.root() + "/Filial");
  FolderLock first = LockFolder("C:\\Filial");
  ASSERT_TRUE(first.Held());

  int ticks = 0;
  try {
    LockFolder("C:\\Filial", milliseconds(200), [&] { ++ticks; });
    ADD_FAILURE() << "the folder was taken twice";
  } catch (const EInOutError& e) {
    EXPECT_EQ("Cannot write in 'C:\\Filial': another export is writing in this folder", e.Message());
    EXPECT_EQ("C:\\Filial", e.Path());
  }
  EXPECT_GT(ticks, 2);

  // Let go while the second waits: it goes on.
  bool second = false;
  std::thread waiter([&] { second = LockFolder("C:\\Filial", milliseconds(5000)).Held(); });
  std::this_thread::sleep_for(milliseconds(100));
  first.Release();
  waiter.join();
  EXPECT_TRUE(second);

  // Held by another process, as by another export: this one waits in vain.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    try {
      FolderLock theirs = LockFolder("C:\\Filial", milliseconds(0));
      (void)!write(ready[1], "x", 1);
      pause();
    } catch (...) {
    }
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  EXPECT_THROW(LockFolder("C:\\Filial", milliseconds(100)), EInOutError);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(LockFolder("C:\\Filial", milliseconds(100)).Held());

  EXPECT_THROW(LockFolder("C:\\Missing"), EInOutError);
}

}  // namespace
}  // namespace rtl
