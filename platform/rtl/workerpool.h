// A fixed set of worker threads taking jobs in order. Its users: the
// application server's call workers (net/detail/server_state.h), the
// scanners of its SQLite store (appserver/sqlite_store.cpp), the helper
// connections of its PostgreSQL store that read a period in slices
// (appserver/pg_store.cpp), and the ordered window (rtl/orderedwindow.h)
// that the export's walks and daily file writers run on. RunAll runs a set
// of jobs with the caller taking part, so a call never waits idle on workers
// that are all busy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rtl/export.h"

namespace rtl {

class PLATFORM_API WorkerPool {
 public:
  /// A job learns its slot: 0 .. Threads()-1 on a worker of the pool, a
  /// higher one on another thread (RunAll's caller), never one that another
  /// job is using at the same time. A slot keeps resources of its own (a
  /// database connection) without locks.
  using Job = std::function<void(size_t slot)>;

  /// The threads start at once. Raises std::system_error when the system
  /// refuses one (the ones started are ended first).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Threads() const { return static_cast<int>(threads_.size()); }

  /// How many threads to use for work worth `most` of them at the most:
  /// no more than the machine's processors, at least one.
  static size_t CountFor(size_t most);

  /// Queued in order; dropped when the pool is shut down before it runs.
  void Post(Job job);
  /// Post, with a future that ends with the job: its failure, or a broken
  /// promise when the pool is shut down before it runs.
  std::future<void> Submit(Job job);

  /// Runs every job, the calling thread taking part, and returns once all
  /// have ended; rethrows the first failure of a job that did not catch its
  /// own. The caller works on its own jobs while it waits, so a job of the
  /// pool may call it even when every other worker is busy (after Shutdown
  /// the caller runs them all).
  void RunAll(std::vector<Job> jobs);

  /// Lets each worker finish the job it runs, drops the rest, joins.
  void Shutdown();

 private:
  struct Batch;
  void Loop(size_t worker);
  size_t TakeOutsideSlot();
  void GiveBackOutsideSlot(size_t slot);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::vector<bool> outside_busy_;  // slots Threads() + i held by other threads
  bool stop_ = false;
};

}  // namespace rtl
