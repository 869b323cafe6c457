// The host library's exported API (see rtl/export.h).
#pragma once

#include "rtl/export.h"

#define HOST_API DESK_EXPORT
