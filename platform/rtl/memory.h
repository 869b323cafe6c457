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

}  // namespace rtl
