// The server's resource strings (appserver/serverconsts.def) and its
// resource module (appserver.<language>.res beside the program): the
// failure texts a client shows, in the language of the server's locale.
#pragma once

#include "rtl/resources.h"

namespace appserver::res {

rtl::ResourceModule& Resources();

#define DESK_RESOURCE_LIST "appserver/serverconsts.def"
#include "rtl/resourcelist.inc"

}  // namespace appserver::res
