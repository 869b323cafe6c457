// Symbol visibility for the shared libraries of the platform and the client
// package: everything is hidden unless marked PLATFORM_API, so a module sees
// one class library with one set of exception classes and type infos.
#pragma once

#define PLATFORM_API __attribute__((visibility("default")))
