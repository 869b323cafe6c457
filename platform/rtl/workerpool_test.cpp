#include "rtl/workerpool.h"

#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace rtl {
namespace {

// Every worker inside a RunAll of its own, and a thread outside the pool
// too: all of them end, no slot ever serves two jobs at once, and each job
// runs once.
TEST(WorkerPool, RunAllFromEveryWorkerAtOnceEndsWithEachSlotUsedAloneAndEachJobOnce) {
  constexpr int kThreads = 4;
  WorkerPool pool(kThreads);
  std::atomic<int> in_slot[kThreads + 4] = {};
  std::atomic<bool> shared_slot{false};
  std::atomic<int> runs{0};
  auto jobs = [&] {
    std::vector<WorkerPool::Job> out;
    for (int i = 0; i < 50; ++i) {
      out.push_back([&](size_t slot) {
        ASSERT_LT(slot, std::size(in_slot));
        if (in_slot[slot].fetch_add(1) != 0) shared_slot = true;
        std::this_thread::yield();
        in_slot[slot].fetch_sub(1);
        runs.fetch_add(1);
      });
    }
    return out;
  };
  std::vector<std::promise<void>> done(kThreads);
  for (int i = 0; i < kThreads; ++i)
    pool.Post([&, i](size_t) {
      pool.RunAll(jobs());
      done[static_cast<size_t>(i)].set_value();
    });
  pool.RunAll(jobs());
  for (auto& d : done) d.get_future().wait();
  EXPECT_FALSE(shared_slot);
  EXPECT_EQ(50 * (kThreads + 1), runs.load());
}

TEST(WorkerPool, RunAllRethrowsAFailureAfterTheOtherJobsAndRunsAloneAfterShutdown) {
  WorkerPool pool(3);
  std::atomic<int> runs{0};
  std::vector<WorkerPool::Job> jobs;
  for (int i = 0; i < 10; ++i)
    jobs.push_back([&, i](size_t) {
      runs.fetch_add(1);
      if (i == 3) throw std::runtime_error("job 3");
    });
  EXPECT_THROW(pool.RunAll(std::move(jobs)), std::runtime_error);
  EXPECT_EQ(10, runs.load());

  pool.Shutdown();
  pool.Post([&](size_t) { runs.fetch_add(100); });  // dropped
  jobs.clear();
  for (int i = 0; i < 5; ++i) jobs.push_back([&](size_t) { runs.fetch_add(1); });
  pool.RunAll(std::move(jobs));
  EXPECT_EQ(15, runs.load());
}

}  // namespace
}  // namespace rtl
