// The hosts' resource strings (host/hostconsts.def) and their resource
// module (libdesk_host.<language>.res).
#pragma once

#include "rtl/export.h"
#include "rtl/resources.h"

namespace host::res {

PLATFORM_API rtl::ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "host/hostconsts.def"
#undef DESK_RES

inline constexpr const rtl::ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "host/hostconsts.def"
#undef DESK_RES
};

/// LoadResString / FmtLoadStr as UTF-8, for the console.
PLATFORM_API std::string Utf8Text(const rtl::ResString& r, std::initializer_list<rtl::FormatArg> args = {});

}  // namespace host::res
