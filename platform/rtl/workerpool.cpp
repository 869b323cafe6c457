/*
 * Worker threads take jobs from one queue under a mutex and pass each job the slot of the thread
 * it runs on. RunAll shares a batch between its caller and helper jobs posted to that queue; an
 * atomic counter deals out the batch's jobs, and the caller waits for the count of ended jobs, not
 * for the helpers. Thread-local values tell a worker that calls RunAll from an outside thread,
 * which borrows a slot above the workers' own. Once shutdown has begun, queued jobs are dropped
 * and new ones ignored.
 */
#include "rtl/workerpool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace rtl {

namespace {

// The pool and slot of the worker running on this thread, if any.
thread_local const WorkerPool* tl_pool = nullptr;
// Valid only while tl_pool is the pool being asked: a worker of another pool counts as an outside
// thread.
thread_local size_t tl_slot = 0;

}  // namespace

// The jobs of one RunAll: whoever comes takes the next one not taken.
struct WorkerPool::Batch {
  std::vector<Job> jobs;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  size_t done = 0;
  std::exception_ptr error;

  // A helper that starts late finds next at or past the size and returns at once. The job is moved
  // into the try block so that its captures are destroyed before it counts as done, while what
  // they refer to in RunAll's caller still exists.
  void Work(size_t slot) {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      std::exception_ptr failed;
      try {
        Job job = std::move(jobs[i]);
        job(slot);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (failed && !error) error = failed;
      if (++done == jobs.size()) all_done.notify_all();
    }
  }
};

WorkerPool::WorkerPool(int threads) {
  try {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this, i] { Loop(static_cast<size_t>(i)); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the process, so the started threads are joined here.
    Shutdown();
    throw;
  }
}

size_t WorkerPool::CountFor(size_t most) {
  // hardware_concurrency may return 0 when the number is unknown. With 4 processors, most = 8
  // gives 4 and most = 0 gives 1.
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min(most, cores));
}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

std::future<void> WorkerPool::Submit(Job job) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. If the
  // job is dropped, the last owner goes and the future reports a broken promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  Post([done, job = std::move(job)](size_t slot) {
    try {
      job(slot);
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return ended;
}

void WorkerPool::RunAll(std::vector<Job> jobs) {
  if (jobs.empty()) return;
  auto batch = std::make_shared<Batch>();
  batch->jobs = std::move(jobs);
  const size_t n = batch->jobs.size();
  // The caller takes one; helpers for the rest, as many as there are workers.
  const size_t helpers = std::min(n - 1, threads_.size());
  for (size_t i = 0; i < helpers; ++i) Post([batch](size_t slot) { batch->Work(slot); });
  const bool worker = tl_pool == this;
  const size_t slot = worker ? tl_slot : TakeOutsideSlot();
  batch->Work(slot);
  if (!worker) GiveBackOutsideSlot(slot);
  std::unique_lock<std::mutex> lock(batch->mutex);
  // Helpers may still be queued or have been dropped, so only the jobs are counted; the shared
  // pointer keeps the batch alive for latecomers.
  batch->all_done.wait(lock, [&] { return batch->done == n; });
  if (batch->error) std::rethrow_exception(batch->error);
}

// May be called again, since joined threads are skipped, but not from a job of this pool: a thread
// cannot join itself.
void WorkerPool::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::Loop(size_t worker) {
  tl_pool = this;
  tl_slot = worker;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock so that other workers can take jobs. Nothing here catches, so a job
    // given to Post directly must handle its own exceptions.
    job(worker);
  }
}

// Takes the lowest free place and grows the list only when all are held: with 4 workers, two
// outside callers at once get slots 4 and 5.
size_t WorkerPool::TakeOutsideSlot() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto free = std::find(outside_busy_.begin(), outside_busy_.end(), false);
  size_t i = static_cast<size_t>(free - outside_busy_.begin());
  if (free == outside_busy_.end()) {
    outside_busy_.push_back(true);
  } else {
    *free = true;
  }
  return threads_.size() + i;
}

void WorkerPool::GiveBackOutsideSlot(size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  outside_busy_[slot - threads_.size()] = false;
}

}  // namespace rtl
