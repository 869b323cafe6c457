// Results made on other threads, gathered for one thread to take: the
// stretches of rows a connection's row work walks while an answer arrives,
// put together once the answer is whole.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace rtl {

template <typename T>
class Gathered {
 public:
  /// From any thread.
  void Add(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(value));
  }
  /// What was added so far, in the order it came; leaves none.
  std::vector<T> Take() {
    std::vector<T> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(items_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
};

}  // namespace rtl
