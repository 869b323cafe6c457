// The client package's exported API (see rtl/export.h).
#pragma once

#include "rtl/export.h"

#define CLIENTPKG_API DESK_EXPORT
