// Work made side by side and used in order: items handed out to workers in
// order, a few at a time, and taken one after another on the calling thread
// as the oldest is done. The shape of every step that makes its results on
// several threads but must use them in order: the export's daily files, put
// in place in day order; the pieces of a server's answer, counted against
// its memory bound before more are made. The threads are a WorkerPool's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "rtl/export.h"
#include "rtl/workerpool.h"

namespace rtl {

/// What RunInOrder does with each item; only `make` is required. Everything
/// but `make` runs on the calling thread.
struct InOrderSteps {
  /// Makes one item on a worker; `slot` as WorkerPool::Job's, never used by
  /// two items at once. A failure stops the run (see RunInOrder).
  std::function<void(size_t item, size_t slot)> make;
  /// Takes one item once it and every item before it are made, in order.
  /// May wait: the items under way go on, and no more is handed out until it
  /// returns. A failure stops the run as a failure of making that item does.
  std::function<void(size_t item)> take;
  /// Runs just before `item` is handed out, the items done by then taken
  /// first. May wait (for room in a memory bound). False hands out no more:
  /// the items under way are finished and taken, and the run ends normally.
  /// A failure is rethrown once the items under way ended, none more taken.
  std::function<bool(size_t item)> before;
  /// How many items may be under way (handed out, not yet taken) when the
  /// next is handed out; asked each time, held to 1 .. the window. Unset:
  /// the window. (One at a time until a first result shows their size.)
  std::function<size_t()> width;
  /// Runs about every `tick_every` while the caller waits for an item, so a
  /// window can repaint.
  std::function<void()> tick;
  std::chrono::milliseconds tick_every{20};
};

/// Items under way at the most for `threads` workers: two each, so a worker
/// done with one need not wait for an older one to be taken.
PLATFORM_API size_t InOrderWindow(size_t threads);

/// Hands items 0 .. count-1 in order to `pool`, at most `window` (at least
/// one) under way at a time, and takes them in order on the calling thread.
/// On the first failure, of making an item or of taking one, no more is
/// handed out; the items before the failed one are still taken in order;
/// then, once every item under way has ended, the failure of the first item
/// in order that failed is rethrown. No item after it is taken. Returns once
/// every item handed out has ended, so the steps may use what the caller's
/// frame holds.
PLATFORM_API void RunInOrder(WorkerPool& pool, size_t count, size_t window, const InOrderSteps& steps);

/// The same on workers of its own, as many as `threads` (no more than the
/// window or the items), started for the run and ended before it returns.
/// Where the system gives no thread, the items are made and taken one after
/// another on the calling thread (slot 0), with the same order and failures.
PLATFORM_API void RunInOrder(size_t threads, size_t count, size_t window, const InOrderSteps& steps);

}  // namespace rtl
