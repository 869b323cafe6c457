// Advice to the system about large buffers, and the heap's policy: the one
// place that tells the C library how to hand memory back.
#pragma once

#include <cstddef>

#include "rtl/export.h"

namespace rtl {

/// Asks for huge pages for a large buffer before it is first touched: a
/// hundred megabytes then take a few dozen page faults, not tens of
/// thousands. Only the whole huge pages inside [data, data + size) are
/// advised; a hint, which the system may ignore.
PLATFORM_API void AdviseHugePages(char* data, size_t size);

/// Has the system map the pages of a large buffer that is about to be
/// written, on a few threads at once: a hundred megabytes faulted in page by
/// page by the thread that fills them cost that thread more than the filling.
/// Only whole pages inside [data, data + size) are mapped; their contents
/// stay as they are (fresh memory reads as zeros). A hint: where the system
/// cannot, or no thread is to be had, the pages are faulted in as they are
/// written.
PLATFORM_API void MapInAdvance(char* data, size_t size);

/// Has every allocation of a megabyte or more take a mapping of its own,
/// which goes back to the system when it is freed. For a program that makes
/// answers of megabytes on many threads: from the threads' heaps they would
/// not go back, and the memory would stay at its peak, one heap per thread.
/// Call once at start, before any thread.
PLATFORM_API void UseOwnMappingsForLargeBlocks();

/// After a piece of work that made `made_bytes` on several threads: when that
/// is a large piece (16 MB or more), the memory its makings left freed in the
/// threads' heaps goes back to the system, where it would otherwise stay.
PLATFORM_API void GiveBackFreedMemoryAfter(size_t made_bytes);

/// Gives back to the system what the heaps hold freed, whatever the size.
PLATFORM_API void GiveBackFreedMemory();

}  // namespace rtl
