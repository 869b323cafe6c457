// The answers in memory across all sessions: those made and not yet written
// to their clients, and those being made. A call being made counts as its
// method's AnswerSizing says: at what its handler reports, or at the largest
// answer made so far.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "net/rpcserver.h"

namespace net::detail {

class AnswerBudget {
 public:
  /// `wait_seconds`: the longest a call waits to grow (EAnswerMemoryFull).
  AnswerBudget(size_t limit, int wait_seconds);

  /// One call being made: its share of the budget.
  class Call : public AnswerReservation {
   public:
    explicit Call(AnswerBudget& budget) : budget_(budget) {}
    void GrowTo(size_t bytes) override { budget_.Grow(*this, bytes, false); }
    void Add(size_t bytes) override { budget_.Grow(*this, bytes, true); }
    size_t Bound() const override { return budget_.limit_; }

   private:
    friend class AnswerBudget;
    AnswerBudget& budget_;
    uint64_t order_ = 0;  // when it started, among the calls being made
    size_t counted_ = 0;
    bool starved_ = false;  // it started after waiting the whole memory wait
  };

  /// Waits until the answers in memory leave room for `call` (counted as
  /// `sizing` says), then counts it as being made. A call always starts when
  /// nothing else is in memory. False when the server stops.
  bool Start(Call& call, AnswerSizing sizing);
  /// `call` is made: its answer of `bytes` is held until Release. An error
  /// answer tells nothing of the size of answers to come.
  void Made(Call& call, size_t bytes, bool error);
  void Release(size_t bytes);
  /// Ends every wait; a call waiting to grow raises.
  void Stop();

 private:
  // To `bytes`, or by them when `more`.
  void Grow(Call& call, size_t bytes, bool more);
  bool Alone() const { return held_ == 0 && making_.empty(); }
  bool Fits(size_t more) const { return held_ + counted_ + more <= limit_; }
  // Said once a minute at most: under a steady overload the log would fill.
  void WarnWaiting();

  const size_t limit_;
  const int wait_seconds_;
  std::mutex mutex_;
  std::condition_variable room_;
  size_t held_ = 0;            // made, not yet written
  size_t counted_ = 0;         // the calls being made, as counted
  std::set<uint64_t> making_;  // their start order: the first may pass the limit
  uint64_t next_order_ = 1;
  size_t largest_ = 0;  // the largest answer made so far (errors aside)
  int growing_ = 0;     // calls waiting to grow: new calls wait behind them
  bool stop_ = false;
  bool warned_ = false;
  std::chrono::steady_clock::time_point last_warning_;
};

}  // namespace net::detail
