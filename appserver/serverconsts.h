// The server's resource strings (appserver/serverconsts.def) and its
// resource module (appserver.<language>.res beside the program): the
// failure texts a client shows, in the language of the server's locale.
#pragma once

#include "rtl/resources.h"

namespace appserver::res {

rtl::ResourceModule& Resources();

#define DESK_RES(id, text) inline constexpr ::rtl::ResString id{&Resources, #id, text};
#include "appserver/serverconsts.def"
#undef DESK_RES

inline constexpr const rtl::ResString* kAllResources[] = {
#define DESK_RES(id, text) &id,
#include "appserver/serverconsts.def"
#undef DESK_RES
};

}  // namespace appserver::res
