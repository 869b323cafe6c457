// The client package's resource strings (clientpkg/pkgconsts.def) and its
// resource module (libclientpkg.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace clientpkg::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "clientpkg/pkgconsts.def"
#undef DESK_RES

inline constexpr const rtl::ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "clientpkg/pkgconsts.def"
#undef DESK_RES
};

}  // namespace clientpkg::res
