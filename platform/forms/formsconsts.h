// The forms layer's resource strings (forms/formsconsts.def) and its
// resource module (libdesk_forms.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace forms::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RESOURCE_LIST "forms/formsconsts.def"
#include "rtl/resourcelist.inc"

}  // namespace forms::res
