// The hosts' resource strings (host/hostconsts.def) and their resource
// module (libdesk_host.<language>.res).
#pragma once

#include "host/export.h"
#include "rtl/resources.h"

namespace host::res {

HOST_API rtl::ResourceModule& Resources();

#define DESK_RESOURCE_LIST "host/hostconsts.def"
#include "rtl/resourcelist.inc"

/// LoadResString / FmtLoadStr as UTF-8, for the console.
HOST_API std::string Utf8Text(const rtl::ResString& r, std::initializer_list<rtl::FormatArg> args = {});

}  // namespace host::res
