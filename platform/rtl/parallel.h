// How many threads a step that works side by side uses: one rule for the
// whole program, from the machine's processors, so the bounds are tuned in
// one place and not in each step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/export.h"

namespace rtl {

/// The kinds of work done side by side; each has its own share of work that
/// is worth a thread and its own bound.
enum class ParallelStep {
  kRowWalk,       // a dataset's rows walked in stretches; work: rows
  kFileWrite,     // files written side by side; work: files
  kStoreScan,     // a store's scanners of a period's pieces; work: pieces
  kStoreHelpers,  // a store's helper connections, each with its thread
  kPageMapping,   // a large buffer's pages mapped ahead; work: bytes
  kServerIo,      // the server's I/O threads (TLS, reads, writes); work: threads wanted
};

/// Threads for `work` units of a step of this kind (unset: as many as the
/// kind may have): no more than the machine's processors, the kind's bound,
/// or one per share of work worth a thread; at least one.
PLATFORM_API size_t ParallelWidth(ParallelStep kind, size_t work = SIZE_MAX);

}  // namespace rtl
