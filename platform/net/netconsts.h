// The connection's resource strings (net/netconsts.def) and its library's
// resource module (libdesk_net.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace net::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RESOURCE_LIST "net/netconsts.def"
#include "rtl/resourcelist.inc"

}  // namespace net::res
