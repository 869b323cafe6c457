// The registries of form definitions and component classes, as the
// definitions' applier reads them.
#pragma once

#include <string>

#include "forms/definition.h"

namespace forms::detail {

struct RegisteredDefinition {
  std::string file;  // "expconssite.form", for messages
  std::string text;
};

/// The definition registered for `class_name`; false when there is none.
bool FindFormDefinition(const std::string& class_name, RegisteredDefinition& out);
/// The factory of a component class named in definitions; empty when unknown.
ComponentFactory FindComponentClass(const std::string& class_name);

}  // namespace forms::detail
