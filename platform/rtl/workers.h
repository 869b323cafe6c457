// A few threads that run one task side by side, for work that splits into
// independent pieces (the daily files of an export, each formatted apart).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "rtl/export.h"

namespace rtl {

class PLATFORM_API WorkerThreads {
 public:
  /// Runs `work(i)` on `count` threads, i = 0 .. count - 1. `work` must not
  /// raise: a task catches its failures and hands them to its caller. The
  /// tasks should share their work out among themselves (take pieces from a
  /// common list until none is left): when the system refuses a thread,
  /// only the ones started run (Started() tells how many); raises
  /// std::system_error when not one can be started.
  WorkerThreads(size_t count, const std::function<void(size_t)>& work);
  /// Waits for the threads that are still running.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  size_t Started() const { return started_; }

  /// Waits for every thread to return.
  void Join();

  /// How many threads to use for work worth `most` of them at the most:
  /// no more than the machine's processors, at least one.
  static size_t CountFor(size_t most);

 private:
  std::vector<std::thread> threads_;
  size_t started_ = 0;
};

}  // namespace rtl
