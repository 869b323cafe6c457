// Test support: a full disk, as the kernel makes one.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace testing_support {

/// While the object lives the kernel refuses bytes past `bytes` in any file
/// this process (or a program it starts) writes, and a write past it fails
/// with EFBIG instead of raising SIGXFSZ, which would end the process. The
/// former limit and the former SIGXFSZ handling come back afterwards, also
/// when an assertion ends the test early.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace testing_support
