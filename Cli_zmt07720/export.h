// The entries and variables PKG_ZMT07720.so exports (see rtl/export.h and
// Pkg_zmt07720/exports.map).
#pragma once

#include "rtl/export.h"

#define ZMT07720_API DESK_EXPORT
