#include "rtl/orderedwindow.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <system_error>

namespace rtl {

namespace {

// A worker done with one item takes up the next while the oldest is waited on.
constexpr size_t kItemsPerThread = 2;

using Clock = std::chrono::steady_clock;

bool Done(const std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

}  // namespace

size_t InOrderWindow(size_t threads) { return kItemsPerThread * std::max<size_t>(1, threads); }

void RunInOrder(WorkerPool& pool, size_t count, size_t window, const InOrderSteps& steps) {
  window = std::max<size_t>(1, window);
  std::atomic<bool> failed{false};     // an item's making failed: hand out no more
  std::deque<std::future<void>> busy;  // items taken .. next - 1
  size_t next = 0;                     // the first item not handed out
  size_t taken = 0;                    // items taken
  bool stop = false;
  auto last_tick = Clock::now();

  // The oldest item under way: waited for (ticking), then taken. A failure
  // of its making comes out of get().
  auto take_oldest = [&] {
    std::future<void>& oldest = busy.front();
    if (steps.tick) {
      for (;;) {
        const auto due = last_tick + steps.tick_every;
        if (oldest.wait_until(due) == std::future_status::ready) break;
        last_tick = Clock::now();
        steps.tick();
      }
    }
    oldest.get();
    busy.pop_front();
    if (steps.take) steps.take(taken);
    ++taken;
  };
  auto width = [&] { return steps.width ? std::clamp<size_t>(steps.width(), 1, window) : window; };

  try {
    while (taken < count) {
      while (!stop && next < count) {
        while (!busy.empty() && Done(busy.front())) take_oldest();
        if (busy.size() >= width()) break;
        if (failed || (steps.before && !steps.before(next))) {
          stop = true;
          break;
        }
        busy.push_back(pool.Submit([&steps, &failed, item = next](size_t slot) {
          try {
            steps.make(item, slot);
          } catch (...) {
            failed = true;
            throw;
          }
        }));
        ++next;
      }
      if (busy.empty()) break;  // stopped with everything handed out taken
      take_oldest();
    }
  } catch (...) {
    // The items under way use what the caller's frame holds.
    for (auto& f : busy)
      if (f.valid()) f.wait();
    throw;
  }
}

void RunInOrder(size_t threads, size_t count, size_t window, const InOrderSteps& steps) {
  if (count == 0) return;
  window = std::max<size_t>(1, window);
  threads = std::clamp<size_t>(threads, 1, std::min(window, count));
  std::optional<WorkerPool> pool;
  try {
    pool.emplace(static_cast<int>(threads));
  } catch (const std::system_error&) {
    // Not one thread to be had: the items one after another, here.
    for (size_t i = 0; i < count; ++i) {
      if (steps.before && !steps.before(i)) return;
      steps.make(i, 0);
      if (steps.take) steps.take(i);
      if (steps.tick) steps.tick();
    }
    return;
  }
  RunInOrder(*pool, count, window, steps);
}

}  // namespace rtl
