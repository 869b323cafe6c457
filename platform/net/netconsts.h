// The connection's resource strings (net/netconsts.def) and its library's
// resource module (libdesk_net.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace net::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "net/netconsts.def"
#undef DESK_RES

inline constexpr const rtl::ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "net/netconsts.def"
#undef DESK_RES
};

}  // namespace net::res
