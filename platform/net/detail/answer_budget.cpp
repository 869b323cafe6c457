#include "net/detail/answer_budget.h"

#include <algorithm>
#include <string>

namespace net {

AnswerReservation::~AnswerReservation() = default;

EAnswerMemoryFull::EAnswerMemoryFull(int seconds)
    : Exception("the server's memory for answers stayed full for " + std::to_string(seconds) + " s"),
      seconds_(seconds) {}
EAnswerMemoryFull::~EAnswerMemoryFull() = default;

namespace detail {

AnswerBudget::AnswerBudget(size_t limit, int wait_seconds)
    : limit_(std::max<size_t>(1, limit)), wait_seconds_(std::max(1, wait_seconds)) {}

bool AnswerBudget::Start(Call& call, AnswerSizing sizing) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Until a first answer shows their size, estimated calls take the whole
  // bound: one at a time. A reported call starts from nothing, so it needs
  // only some room. (Asked afresh as it waits: the first answer changes it.)
  auto estimate = [&] { return sizing == AnswerSizing::kReported ? 0 : (largest_ ? largest_ : limit_); };
  auto can_start = [&] { return stop_ || (growing_ == 0 && (Alone() || Fits(std::max<size_t>(estimate(), 1)))); };
  // Waiting for a first answer to show the size is no overload: no warning.
  // A reported call waits no longer than the memory wait: then it starts,
  // and its first report that finds no room fails at once, with its text.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds_);
  for (bool warned = false; !can_start();) {
    if (!warned && largest_ > 0) {
      WarnWaiting();
      warned = true;
    }
    if (sizing != AnswerSizing::kReported) {
      room_.wait(lock);
    } else if (room_.wait_until(lock, until) == std::cv_status::timeout && !can_start()) {
      call.starved_ = true;
      break;
    }
  }
  if (stop_) return false;
  size_t counted = estimate();
  call.order_ = next_order_++;
  call.counted_ = counted;
  counted_ += counted;
  making_.insert(call.order_);
  return true;
}

void AnswerBudget::Grow(Call& call, size_t bytes, bool more) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Asked afresh after a wait: another thread may have added meanwhile.
  auto target = [&] { return more ? call.counted_ + bytes : bytes; };
  if (target() <= call.counted_) {
    counted_ -= call.counted_ - target();
    call.counted_ = target();
    lock.unlock();
    room_.notify_all();
    return;
  }
  // The first call being made may pass the limit once no made answer is
  // left: the others being made grew within it, so the bound holds to the
  // limit plus this one answer. Every other call waits for room, and calls
  // that have not started wait behind them.
  auto can_grow = [&] {
    return stop_ || Fits(target() - call.counted_) || (held_ == 0 && *making_.begin() == call.order_);
  };
  if (!can_grow() && call.starved_) throw EAnswerMemoryFull(wait_seconds_);
  call.starved_ = false;
  if (!can_grow()) {
    WarnWaiting();
    ++growing_;
    // A wait of its own: the answers ahead are bounded by their readers'
    // rate, and a call that finds no room in that time says so.
    bool room = room_.wait_for(lock, std::chrono::seconds(wait_seconds_), can_grow);
    --growing_;
    if (!room) {
      lock.unlock();
      room_.notify_all();  // calls waiting behind this one may start
      throw EAnswerMemoryFull(wait_seconds_);
    }
  }
  if (stop_) throw rtl::Exception("the server is stopping");
  size_t to = target();
  counted_ += to - call.counted_;
  call.counted_ = to;
  lock.unlock();
  room_.notify_all();
}

void AnswerBudget::Made(Call& call, size_t bytes, bool error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_ -= call.counted_;
    call.counted_ = 0;
    making_.erase(call.order_);
    held_ += bytes;
    if (!error) largest_ = std::max(largest_, bytes);
  }
  room_.notify_all();
}

void AnswerBudget::Release(size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  room_.notify_all();
}

void AnswerBudget::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
}

void AnswerBudget::WarnWaiting() {
  if (stop_) return;
  auto now = std::chrono::steady_clock::now();
  if (warned_ && now - last_warning_ < std::chrono::minutes(1)) return;
  warned_ = true;
  last_warning_ = now;
  ServerLog("answers in memory reach " + std::to_string(held_ + counted_) + " of " + std::to_string(limit_) +
            " bytes: later calls wait");
}

}  // namespace detail
}  // namespace net
