// The forms layer's resource strings (forms/formsconsts.def) and its
// resource module (libdesk_forms.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace forms::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "forms/formsconsts.def"
#undef DESK_RES

inline constexpr const rtl::ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "forms/formsconsts.def"
#undef DESK_RES
};

}  // namespace forms::res
