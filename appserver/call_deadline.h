// The deadline of one call on the database (StoreLimits::call_timeout),
// which counts the database's time only: while the call waits for room in
// the server's memory bound for answers, which has its own limit, the
// deadline stands still. Read from any thread of the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace appserver {

class CallDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  void Start(Clock::duration limit) { at_ = (Clock::now() + limit).time_since_epoch().count(); }

  /// Runs `wait` (a wait for room in the memory bound) with the deadline
  /// held still for as long as it takes.
  template <class F>
  void Paused(F&& wait) {
    paused_since_ = Clock::now().time_since_epoch().count();
    struct Resume {
      CallDeadline& d;
      ~Resume() {
        const Clock::rep since = d.paused_since_.load();
        d.at_ += Clock::now().time_since_epoch().count() - since;
        d.paused_since_ = 0;
      }
    } resume{*this};
    wait();
  }

  /// The deadline as it stands now.
  Clock::time_point At() const {
    // The pause first: Resume moves the deadline on before it ends the
    // pause, so a read between the two counts the wait twice (a deadline
    // later than it is, for a moment) and never not at all.
    const Clock::rep since = paused_since_.load();
    Clock::rep at = at_.load();
    if (since != 0) at += Clock::now().time_since_epoch().count() - since;
    return Clock::time_point(Clock::duration(at));
  }
  bool Passed() const { return Clock::now() >= At(); }
  std::chrono::milliseconds Left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(At() - Clock::now());
  }

 private:
  std::atomic<Clock::rep> at_{0};
  std::atomic<Clock::rep> paused_since_{0};  // 0: not paused
};

/// What bounds one call, shared by the threads that work for it.
struct CallBounds {
  CallDeadline deadline;
  size_t max_bytes = 0;
  std::atomic<size_t> bytes{0};      // packet bytes the pieces have made so far
  std::atomic<bool> stopped{false};  // a piece failed: the others need not go on
};

}  // namespace appserver
