/*
 * Registers the TButtonFlat component class under its name through a static object.
 */
#include "clientpkg/buttonflat.h"

#include "forms/definition.h"

namespace {
const forms::ComponentClassRegistrar<TButtonFlat> kButtonFlat("TButtonFlat");
}
