// The client package's resource strings (clientpkg/pkgconsts.def) and its
// resource module (libclientpkg.<language>.res).
#pragma once

#include "clientpkg/export.h"
#include "rtl/resources.h"

namespace clientpkg::res {

CLIENTPKG_API rtl::ResourceModule& Resources();

#define DESK_RESOURCE_LIST "clientpkg/pkgconsts.def"
#include "rtl/resourcelist.inc"

}  // namespace clientpkg::res
