/*
 * Drives the buffered text file through its free functions and compares the bytes that reach the
 * disk with the bytes handed in. Files on the scratch drive are named in Windows form and read
 * back under the drive's root, so the path mapping is exercised as well. The failure tests rest on
 * the 256 KiB buffer: a small write succeeds in memory, and the error comes out at the call that
 * flushes. After such a failure the file must be closed and, when replacing, the former file must
 * be unchanged with no temporary file beside it.
 */
#include "rtl/textfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "rtl/exceptions.h"
#include "testing/drive.h"
#include "testing/file_size_limit.h"

namespace rtl {
namespace {

using testing_support::FileSizeLimit;
using testing_support::ScratchDrive;

using testing_support::Entries;
using testing_support::ReadFile;

// The long line holds each byte value but 0, so CR, LF and bytes above 127 inside a text must pass
// through as they are. An empty text still gets its CR LF.
TEST(TextFile, WritesBytesUnchangedWithCrLf) {
  ScratchDrive drive;
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  TextFile f;
  AssignFile(f, "C:\\out.txt");
  Rewrite(f);
  EXPECT_TRUE(f.IsOpen());
  Write(f, "1001;LOJA;");
  Write(f, "25,50");
  WriteLn(f);
  WriteLn(f, all);
  WriteLn(f, "");
  CloseFile(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ("C:\\out.txt", f.Name());
  EXPECT_EQ("1001;LOJA;25,50\r\n" + all + "\r\n\r\n", ReadFile(drive.root() + "/out.txt"));
}

// The 20000 lines come to 228,890 bytes, less than the 262,144 of the buffer, so it is the huge
// write that forces a flush midway. WriteSlow has to empty the buffer before it sends the 716,800
// bytes directly; otherwise the lines up to 777 would land behind them.
TEST(TextFile, LargeWritesAndManyLinesArriveInOrder) {
  ScratchDrive drive;
  std::string expected;
  TextFile f;
  AssignFile(f, "C:\\big.txt");
  Rewrite(f);
  const std::string huge(700 * 1024, 'h');  // bigger than the buffer
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i);
    WriteLn(f, line);
    expected += line + "\r\n";
    if (i == 777) {
      Write(f, huge);
      expected += huge;
    }
  }
  CloseFile(f);
  EXPECT_EQ(expected, ReadFile(drive.root() + "/big.txt"));
}

// Lines and "w;" add up to 428,890 bytes, more than the buffer holds, so reservations also have to
// work across a flush before the close.
TEST(TextFile, ReservedRoomKeepsOnlyWhatIsCommittedInOrderWithWrites) {
  ScratchDrive drive;
  std::string expected;
  TextFile f;
  AssignFile(f, "C:\\direct.txt");
  Rewrite(f);
  // Enough lines, some reserving the most, that the buffer fills and is
  // flushed both by a reservation and by a write.
  for (int i = 0; i < 30000; ++i) {
    const std::string line = "direct " + std::to_string(i) + "\r\n";
    // The room is larger than the line in both cases, so the '#' behind the line stays inside the
    // reservation. Since the commit leaves it out, the next text takes its place or a flush passes
    // it over.
    const size_t max = i % 1000 == 0 ? kMaxReserve : line.size() + 7;
    char* p = ReserveWrite(f, max);
    std::memcpy(p, line.data(), line.size());
    p[line.size()] = '#';  // formatted but not committed
    CommitWrite(f, line.size());
    expected += line;
    if (i % 3 == 0) {
      Write(f, "w;");
      expected += "w;";
    }
  }
  // A reservation with nothing committed must add nothing, even as the last step before the close.
  ReserveWrite(f, 10);
  CommitWrite(f, 0);
  CloseFile(f);
  EXPECT_EQ(expected, ReadFile(drive.root() + "/direct.txt"));
}

// The former content is longer than the new, so a tail left by a missing truncation would show in
// the comparison.
TEST(TextFile, RewriteEmptiesAndAppendAdds) {
  ScratchDrive drive;
  const std::string path = drive.root() + "/f.txt";
  std::ofstream(path) << "former content that is longer";
  TextFile f;
  AssignFile(f, "C:\\f.txt");
  Rewrite(f);
  EXPECT_EQ("", ReadFile(path));  // emptied at once
  WriteLn(f, "a");
  CloseFile(f);
  // No new AssignFile is needed: closing keeps the name, so Append opens the same path again.
  Append(f);
  WriteLn(f, "b");
  CloseFile(f);
  EXPECT_EQ("a\r\nb\r\n", ReadFile(path));
  AssignFile(f, "C:\\new.txt");
  Append(f);  // creates
  WriteLn(f, "c");
  CloseFile(f);
  EXPECT_EQ("c\r\n", ReadFile(drive.root() + "/new.txt"));
}

TEST(TextFile, OpenFailureNamesThePath) {
  ScratchDrive drive;
  std::ofstream(drive.root() + "/plain") << "x";
  // Replacing names the folder when the folder is the cause: the file could
  // be written if the folder were there and took it.
  struct {
    const char* path;
    int code;
    const char* replace_names;
  } cases[] = {
      {"C:\\plain\\under.txt", ENOTDIR, "C:\\plain"},  // a folder that is a file
      {"C:\\missing\\f.txt", ENOENT, "C:\\missing"},
      {"C:\\", EISDIR, "C:\\"},
  };
  for (RewriteMode mode : {RewriteMode::kTruncate, RewriteMode::kReplaceOnClose}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      // When the name itself is taken by a folder, replacing reports "open" just as truncating
      // does. For C:\missing\f.txt the two modes differ: truncating reports "open" on the full
      // path, replacing reports "create a file in" on C:\missing.
      const bool folder = mode == RewriteMode::kReplaceOnClose && c.code != EISDIR;
      const std::string named = mode == RewriteMode::kReplaceOnClose ? c.replace_names : c.path;
      TextFile f;
      AssignFile(f, c.path);
      try {
        Rewrite(f, mode);
        ADD_FAILURE() << "no exception";
      } catch (const EInOutError& e) {
        EXPECT_EQ(c.code, e.Code());
        EXPECT_EQ(named, e.Path());
        EXPECT_EQ(folder ? "create a file in" : "open", e.Operation());
        EXPECT_NE(std::string::npos, e.Message().find("'" + named + "'"));
        EXPECT_NE(std::string::npos, e.Message().find(strerror(c.code)));
      }
      EXPECT_FALSE(f.IsOpen());
      // A failed open leaves no descriptor, so a write has to raise instead of gathering text that
      // no flush would ever deliver.
      EXPECT_THROW(WriteLn(f, "x"), EInOutError);
    }
  }
}

// The device can be opened but refuses written bytes with ENOSPC. CloseFile flushes before it
// closes the descriptor, so the operation named is "flush", and the failure path has already
// dropped the descriptor when the later calls come.
TEST(TextFile, FullDiskSurfacesAtCloseAndLaterCallsRaise) {
  TextFile f;
  AssignFile(f, "/dev/full");
  Rewrite(f);
  WriteLn(f, "fits in the buffer");  // nothing reaches the device yet
  try {
    CloseFile(f);
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(ENOSPC, e.Code());
    EXPECT_EQ("flush", e.Operation());
    EXPECT_NE(std::string::npos, e.Message().find("/dev/full"));
  }
  EXPECT_FALSE(f.IsOpen());
  EXPECT_THROW(WriteLn(f, "x"), EInOutError);
  EXPECT_THROW(Write(f, "x"), EInOutError);
  EXPECT_THROW(CloseFile(f), EInOutError);
  DiscardFile(f);  // never raises
}

TEST(TextFile, WriteFailureSurfacesAtTheWriteThatFlushes) {
  ScratchDrive drive;
  const std::string line(90, 'x');
  for (bool reserve : {false, true}) {  // a line written, a line formatted in place
    SCOPED_TRACE(reserve ? "ReserveWrite" : "WriteLn");
    TextFile f;
    AssignFile(f, "C:\\limited.txt");
    Rewrite(f);
    FileSizeLimit limit(100 * 1024);
    int failed_at = -1;
    int code = 0;
    // The count only bounds the loop should no failure come; in that case code stays 0 and the
    // check for EFBIG fails.
    for (int i = 0; i < 100000 && failed_at < 0; ++i) {
      try {
        if (reserve) {
          std::memcpy(ReserveWrite(f, line.size()), line.data(), line.size());
          CommitWrite(f, line.size());
        } else {
          WriteLn(f, line);
        }
      } catch (const EInOutError& e) {
        failed_at = i;
        code = e.Code();
        EXPECT_EQ("write", e.Operation());
      }
    }
    EXPECT_EQ(EFBIG, code);
    // A WriteLn takes 92 bytes, so 2849 lines fit the buffer and the call with i = 2849 flushes
    // and fails. Reserved lines take 90 bytes without CR LF, so there it is i = 2912.
    EXPECT_GT(failed_at, 1000);  // the buffer took the first lines without a system call
    EXPECT_FALSE(f.IsOpen());
    EXPECT_THROW(CloseFile(f), EInOutError);
  }
}

// The former mode 0640 must carry over to the new file, and the folder must list nothing but
// day.txt, so the temporary file may not outlive the close.
TEST(TextFile, ReplaceOnCloseSwapsTheFileWhole) {
  ScratchDrive drive;
  const std::string path = drive.root() + "/day.txt";
  std::ofstream(path) << "old\r\n";
  chmod(path.c_str(), 0640);
  TextFile f;
  AssignFile(f, "C:\\day.txt");
  Rewrite(f, RewriteMode::kReplaceOnClose);
  WriteLn(f, "new");
  EXPECT_EQ("old\r\n", ReadFile(path));  // untouched until the close
  CloseFile(f);
  EXPECT_EQ("new\r\n", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(drive.root()));
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(0640u, st.st_mode & 0777);

  // With no former file there is nothing to protect, so the close skips the sync; the name must
  // still appear only at the close.
  AssignFile(f, "C:\\fresh.txt");  // a file that did not exist
  Rewrite(f, RewriteMode::kReplaceOnClose);
  EXPECT_FALSE(FileExists("C:\\fresh.txt"));
  WriteLn(f, "x");
  CloseFile(f);
  EXPECT_EQ("x\r\n", ReadFile(drive.root() + "/fresh.txt"));
}

// Covers three ways a replacement can end without taking effect: an explicit discard, the
// destructor, and a failed flush inside CloseFile.
TEST(TextFile, ReplaceOnCloseKeepsTheFormerFileOnDiscardOrFailure) {
  ScratchDrive drive;
  const std::string path = drive.root() + "/day.txt";
  std::ofstream(path) << "old\r\n";
  {
    TextFile f;
    AssignFile(f, "C:\\day.txt");
    Rewrite(f, RewriteMode::kReplaceOnClose);
    WriteLn(f, "discarded");
    DiscardFile(f);
    EXPECT_FALSE(f.IsOpen());
    // A discard resets the replace state and the temporary name but keeps the path, so the same
    // object can start over.
    Rewrite(f, RewriteMode::kReplaceOnClose);
    WriteLn(f, "dropped by the destructor");
  }
  EXPECT_EQ("old\r\n", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(drive.root()));

  TextFile f;
  AssignFile(f, "C:\\day.txt");
  Rewrite(f, RewriteMode::kReplaceOnClose);
  {
    FileSizeLimit limit(1000);
    WriteLn(f, std::string(5000, 'y'));  // waits in the buffer
    // The flush fails before PutInPlace is reached, so the rename never happens and Abandon
    // removes the temporary file.
    EXPECT_THROW(CloseFile(f), EInOutError);
  }
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ("old\r\n", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(drive.root()));
}

// SyncFile writes and syncs the temporary file but does not rename it, so the old content stays
// visible and writing may go on. Text already flushed must not be written a second time by the
// close.
TEST(TextFile, SyncFileLeavesTheReplaceToTheClose) {
  ScratchDrive drive;
  const std::string path = drive.root() + "/day.txt";
  std::ofstream(path) << "old\r\n";
  TextFile f;
  AssignFile(f, "C:\\day.txt");
  Rewrite(f, RewriteMode::kReplaceOnClose);
  WriteLn(f, "new");
  SyncFile(f);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ("old\r\n", ReadFile(path));
  WriteLn(f, "more");
  CloseFile(f);
  EXPECT_EQ("new\r\nmore\r\n", ReadFile(path));

  // A failure in the flush drops the file whole, as at the close.
  Rewrite(f, RewriteMode::kReplaceOnClose);
  {
    FileSizeLimit limit(1000);
    WriteLn(f, std::string(5000, 'y'));
    EXPECT_THROW(SyncFile(f), EInOutError);
  }
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ("new\r\nmore\r\n", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"day.txt"}, Entries(drive.root()));
  EXPECT_THROW(SyncFile(f), EInOutError);  // not open
}

TEST(TextFile, MisuseRaises) {
  ScratchDrive drive;
  TextFile f;
  EXPECT_THROW(WriteLn(f, "never opened"), EInOutError);
  EXPECT_THROW(ReserveWrite(f, 1), EInOutError);
  EXPECT_THROW(CloseFile(f), EInOutError);
  AssignFile(f, "C:\\a.txt");
  Rewrite(f);
  // Too large a reservation raises without abandoning the file, unlike a failed write. The file
  // stays open, which the refused AssignFile and the successful CloseFile below depend on.
  EXPECT_THROW(ReserveWrite(f, kMaxReserve + 1), EInOutError);
  EXPECT_THROW(AssignFile(f, "C:\\b.txt"), EInOutError);
  EXPECT_EQ("C:\\a.txt", f.Name());
  CloseFile(f);
  EXPECT_THROW(CloseFile(f), EInOutError);
}

}  // namespace
}  // namespace rtl
