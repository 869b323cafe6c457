/*
 * Starts threads one by one until the count is reached or the system refuses one, and joins them
 * at destruction at the latest.
 */
#include "rtl/workers.h"

#include <algorithm>
#include <system_error>

namespace rtl {

WorkerThreads::WorkerThreads(size_t count, const std::function<void(size_t)>& work) {
  threads_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back(work, i);
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      break;
    }
  }
  // Kept apart from the vector, which Join empties.
  started_ = threads_.size();
}

WorkerThreads::~WorkerThreads() { Join(); }

void WorkerThreads::Join() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

size_t WorkerThreads::CountFor(size_t most) {
  // hardware_concurrency returns 0 when the number is unknown, which counts as 1 here.
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min(most, cores));
}

}  // namespace rtl
