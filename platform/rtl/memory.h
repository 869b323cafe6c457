// Advice to the system about large buffers.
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

}  // namespace rtl
