// Applying definitions to a form (used by TForm::Initialize).
#pragma once

#include <string>
#include <vector>

#include "forms/types.h"

namespace forms {
class TComponent;
class TForm;
namespace detail {

/// An event binding read from a definition, resolved once the handlers are known.
struct PendingBinding {
  TComponent* component;
  TEvent* event;
  std::string handler;
  std::string where;  // "file.form:LINE"
};

/// Applies the definition of `class_name` over those of its bases (the root
/// base first) to `form`; collects the event bindings, a later one for the
/// same event replacing the earlier. Raises EDefinitionError.
void ApplyDefinitions(TForm& form, const std::string& class_name, std::vector<PendingBinding>& bindings);

}  // namespace detail
}  // namespace forms
