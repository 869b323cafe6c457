#include "rtl/orderedwindow.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtl/parallel.h"

namespace rtl {
namespace {

using std::chrono::microseconds;

constexpr size_t kNone = SIZE_MAX;

// A run's record: what each step saw, checked against the promises.
struct Record {
  std::mutex mutex;
  std::vector<size_t> taken;  // in the order take saw them
  std::set<size_t> made;      // items whose making began
  std::atomic<size_t> taken_count{0};
  std::atomic<size_t> making{0};  // makings running now
  size_t most_ahead = 0;          // the most items handed out and not taken, seen by a making
  size_t most_making = 0;         // the most makings at once
  std::atomic<bool> slot_shared{false};
  std::vector<std::atomic<int>> in_slot = std::vector<std::atomic<int>>(64);
};

struct Case {
  const char* name;
  size_t count, threads, window;
  std::set<size_t> fail_make;  // items whose making raises "make N"
  std::set<size_t> slow;       // items that take much longer, later ones longer still
  size_t fail_take;            // the item whose taking raises "take N"
  size_t stop_before;          // the item before which `before` says no more
  const char* error;           // the failure rethrown, or nullptr
  size_t want_taken;           // items taken, 0 .. want_taken - 1
  size_t most_made = kNone;    // the last item that may have been made
};

InOrderSteps StepsFor(const Case& c, Record& r) {
  InOrderSteps s;
  s.make = [&c, &r](size_t item, size_t slot) {
    if (r.in_slot.at(slot).fetch_add(1) != 0) r.slot_shared = true;
    const size_t now = r.making.fetch_add(1) + 1;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.made.insert(item);
      // Items taken_count .. item are all handed out and not taken.
      r.most_ahead = std::max(r.most_ahead, item + 1 - r.taken_count.load());
      r.most_making = std::max(r.most_making, now);
    }
    // Completion times at random, so later items often end first.
    std::mt19937 rng(static_cast<unsigned>(item * 7919 + 17));
    std::this_thread::sleep_for(c.slow.count(item) ? microseconds(20000 + 10000 * item) : microseconds(rng() % 1500));
    r.making.fetch_sub(1);
    r.in_slot.at(slot).fetch_sub(1);
    if (c.fail_make.count(item)) throw std::runtime_error("make " + std::to_string(item));
  };
  s.take = [&c, &r](size_t item) {
    if (item == c.fail_take) throw std::runtime_error("take " + std::to_string(item));
    std::lock_guard<std::mutex> lock(r.mutex);
    r.taken.push_back(item);
    r.taken_count.store(r.taken.size());
  };
  if (c.stop_before != kNone) s.before = [&c](size_t item) { return item != c.stop_before; };
  return s;
}

TEST(RunInOrder, TakesInOrderWithinTheWindowAndStopsAtTheFirstFailureInOrder) {
  const Case cases[] = {
      {"order kept under random times", 60, 4, 8, {}, {}, kNone, kNone, nullptr, 60},
      {"window below the threads", 40, 6, 3, {}, {}, kNone, kNone, nullptr, 40},
      {"one at a time", 12, 1, 1, {}, {}, kNone, kNone, nullptr, 12},
      {"zero items", 0, 4, 8, {}, {}, kNone, kNone, nullptr, 0},
      {"one item", 1, 4, 8, {}, {}, kNone, kNone, nullptr, 1},
      {"a slow oldest holds the window", 30, 4, 6, {}, {2}, kNone, kNone, nullptr, 30},
      {"failure in the middle", 60, 4, 6, {20}, {}, kNone, kNone, "make 20", 20},
      {"failure of the first", 30, 4, 6, {0}, {}, kNone, kNone, "make 0", 0},
      {"failure of the last", 10, 4, 6, {9}, {}, kNone, kNone, "make 9", 9},
      // 7 fails at once, 5 (slow) after it: the first in order is rethrown.
      {"an earlier item fails later", 30, 4, 6, {5, 7}, {5}, kNone, kNone, "make 5", 5},
      // 2 fails while 0 and 1 are made: once 0 is taken nothing more goes out.
      {"a failure stops the handing out", 20, 4, 4, {2}, {0, 1}, kNone, kNone, "make 2", 2, 3},
      // 1 fails at once, 3 takes long: the failure waits for 3 to end.
      {"a failure waits for the items under way", 10, 4, 4, {1}, {3}, kNone, kNone, "make 1", 1},
      {"a consumer that throws", 40, 4, 6, {}, {}, 13, kNone, "take 13", 13},
      {"before says no more", 40, 4, 6, {}, {}, kNone, 25, nullptr, 25},
  };
  // On workers of its own, and on a pool that outlives the run (whose end
  // would not wait for the items under way).
  for (bool given : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(given ? "on a given pool" : "on its own workers");
      Record r;
      std::string error;
      WorkerPool pool(static_cast<int>(c.threads));
      try {
        if (given) {
          RunInOrder(pool, c.count, c.window, StepsFor(c, r));
        } else {
          RunInOrder(c.threads, c.count, c.window, StepsFor(c, r));
        }
      } catch (const std::runtime_error& e) {
        error = e.what();
        // Every item under way ended before the failure came out.
        EXPECT_EQ(0u, r.making.load());
      }
      EXPECT_EQ(c.error ? c.error : "", error);
      std::vector<size_t> want(c.want_taken);
      for (size_t i = 0; i < want.size(); ++i) want[i] = i;
      EXPECT_EQ(want, r.taken);
      EXPECT_LE(r.most_ahead, c.window);
      EXPECT_LE(r.most_making, std::min(c.threads, c.window));
      EXPECT_FALSE(r.slot_shared);
      // A failure stops the handing out: nothing past the window behind the
      // first item that could not be taken was made.
      if (c.error && c.count > 0) {
        const size_t last_made = r.made.empty() ? 0 : *r.made.rbegin();
        EXPECT_LT(last_made, c.want_taken + c.window);
      }
      if (c.most_made != kNone) {
        EXPECT_LE(*r.made.rbegin(), c.most_made);
      }
      if (c.stop_before != kNone) {
        EXPECT_LT(*r.made.rbegin(), c.stop_before);
      }
    }
}

// The first item taken alone, then the window: item 1 is handed out only
// after item 0 is taken.
TEST(RunInOrder, WidthOfOneHandsOutNothingBeforeTheOldestIsTaken) {
  std::atomic<size_t> taken{0};
  std::atomic<bool> early{false};
  InOrderSteps s;
  s.make = [&](size_t item, size_t) {
    if (item == 1 && taken.load() == 0) early = true;
  };
  s.take = [&](size_t) { taken.fetch_add(1); };
  s.width = [&] { return taken.load() == 0 ? size_t{1} : size_t{8}; };
  RunInOrder(4, 20, 8, s);
  EXPECT_FALSE(early);
  EXPECT_EQ(20u, taken.load());
}

// What is done is taken before more is handed out, so a memory bound asked
// in `before` counts it.
TEST(RunInOrder, TakesWhatIsDoneBeforeHandingOutMore) {
  std::vector<size_t> taken;
  std::vector<size_t> taken_at_before;
  std::atomic<bool> made_0{false};
  InOrderSteps s;
  s.make = [&](size_t item, size_t) {
    if (item == 0) made_0 = true;
  };
  s.take = [&](size_t item) { taken.push_back(item); };
  s.before = [&](size_t item) {
    taken_at_before.push_back(taken.size());
    if (item == 1) {  // item 0 ends meanwhile
      for (int i = 0; i < 2000 && !made_0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  RunInOrder(3, 3, 3, s);
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), taken);
  ASSERT_EQ(3u, taken_at_before.size());
  EXPECT_GE(taken_at_before[2], 1u);  // item 0, done before item 2 went out, was taken first
}

// On a pool of the caller's: its slots, and ticks while the oldest is slow.
TEST(RunInOrder, OnAGivenPoolTicksWhileItWaitsAndLeavesThePoolWorking) {
  WorkerPool pool(3);
  std::atomic<int> ticks{0};
  std::vector<size_t> taken;
  InOrderSteps s;
  s.make = [](size_t item, size_t slot) {
    EXPECT_LT(slot, 3u);
    if (item == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  };
  s.take = [&](size_t item) { taken.push_back(item); };
  s.tick = [&] { ticks.fetch_add(1); };
  s.tick_every = std::chrono::milliseconds(5);
  RunInOrder(pool, 10, InOrderWindow(pool.Threads()), s);
  EXPECT_EQ((std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), taken);
  EXPECT_GE(ticks.load(), 3);
  EXPECT_NO_THROW(pool.Submit([](size_t) {}).get());
}

TEST(ParallelWidth, IsBoundedByTheWorkTheKindAndTheProcessors) {
  const size_t cores = WorkerPool::CountFor(SIZE_MAX);
  struct {
    ParallelStep kind;
    size_t work, want;
  } cases[] = {
      {ParallelStep::kRowWalk, 0, 1},
      {ParallelStep::kRowWalk, 16383, 1},
      {ParallelStep::kRowWalk, 3 * 16384, std::min<size_t>(3, cores)},
      {ParallelStep::kRowWalk, 1000000000, std::min<size_t>(16, cores)},
      {ParallelStep::kFileWrite, 1, 1},
      {ParallelStep::kFileWrite, 31, std::min<size_t>(16, cores)},
      {ParallelStep::kStoreHelpers, SIZE_MAX, std::min<size_t>(16, cores)},
      {ParallelStep::kPageMapping, size_t{100} << 20, std::min<size_t>(4, cores)},
      {ParallelStep::kPageMapping, size_t{1} << 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SCOPED_TRACE(c.work);
    EXPECT_EQ(c.want, ParallelWidth(c.kind, c.work));
  }
}

}  // namespace
}  // namespace rtl
