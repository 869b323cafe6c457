// Symbol visibility for the shared libraries: everything is hidden unless
// marked, so a module sees one class library with one set of exception
// classes and type infos. Each library marks its own API with its own name
// (PLATFORM_API here; CLIENTPKG_API, HOST_API, ZMT07720_API above), all
// meaning DESK_EXPORT.
#pragma once

#define DESK_EXPORT __attribute__((visibility("default")))
#define PLATFORM_API DESK_EXPORT
