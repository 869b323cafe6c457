// The run-time library's resource strings (rtl/rtlconsts.def) and its
// resource module. Another library declares its own the same way:
//   #define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
//   #include "its/consts.def"
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace rtl::res {

/// The run-time library's resources (libdesk_rtl.<language>.res).
PLATFORM_API ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "rtl/rtlconsts.def"
#undef DESK_RES

inline constexpr const ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "rtl/rtlconsts.def"
#undef DESK_RES
};

}  // namespace rtl::res
