#include "rtl/parallel.h"

#include <algorithm>

#include "rtl/workerpool.h"

namespace rtl {

namespace {

// Threads of one step at the most, whatever the machine: past sixteen, the
// daily files, the walks and the store's reads gained nothing measurable.
constexpr size_t kMostThreads = 16;

struct Policy {
  size_t least_work;  // work below this is not worth a thread of its own
  size_t most;        // threads at the most
};

Policy PolicyOf(ParallelStep kind) {
  switch (kind) {
    case ParallelStep::kRowWalk:
      return {16384, kMostThreads};
    case ParallelStep::kFileWrite:
    case ParallelStep::kStoreScan:
    case ParallelStep::kStoreHelpers:
      return {1, kMostThreads};
    case ParallelStep::kPageMapping:
      // Four threads took a hundred megabytes in a quarter of the time of
      // one; more gained nothing. Stretches of a few megabytes are not
      // worth a thread.
      return {size_t{8} << 20, 4};
    case ParallelStep::kServerIo:
      // Handshakes and encryption: a few threads keep TLS near plain TCP,
      // and leave the processors to the calls' workers.
      return {1, 8};
  }
  return {1, 1};
}

}  // namespace

size_t ParallelWidth(ParallelStep kind, size_t work) {
  const Policy p = PolicyOf(kind);
  return WorkerPool::CountFor(std::min(p.most, std::max<size_t>(1, work / p.least_work)));
}

}  // namespace rtl
