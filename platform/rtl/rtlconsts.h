// The run-time library's resource strings (rtl/rtlconsts.def) and its
// resource module. Another library declares its own the same way (see
// rtl/resourcelist.inc).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace rtl::res {

/// The run-time library's resources (libdesk_rtl.<language>.res).
PLATFORM_API ResourceModule& Resources();

#define DESK_RESOURCE_LIST "rtl/rtlconsts.def"
#include "rtl/resourcelist.inc"

}  // namespace rtl::res
