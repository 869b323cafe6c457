/*
 * Names objects by their demangled C++ type and keeps the tree of owned components. The child's
 * owner pointer and the owner's list change together, so a component stands in one list at a time.
 * The class name cache has a lock; the tree has none.
 */
#include "forms/object.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "forms/properties.h"

namespace forms {

TObject::~TObject() = default;

std::string TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

std::string ClassNameOf(const std::type_info& info) {
  static std::mutex mutex;
  // Keyed by the mangled name, not the type_info: a module's type infos go
  // away when the host unloads it.
  static std::unordered_map<std::string, std::string> names;
  std::string type = info.name();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names.find(type);
  if (it != names.end()) return it->second;
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status);
  // When demangling fails the mangled name stands in.
  std::string name = status == 0 && demangled ? demangled : type;
  std::free(demangled);
  // Drop the namespaces: forms::TLabel is "TLabel".
  auto colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  names.emplace(type, name);
  return name;
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The derived parts are already gone here, so a class whose children need them calls
  // DestroyComponents from its own destructor.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!owned_.empty()) {
    // Taken off the list and detached first, so the child's destructor finds no owner and does not
    // search this list.
    TComponent* c = owned_.back();
    owned_.pop_back();
    c->owner_ = nullptr;
    delete c;
  }
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components hold an empty name and would match.
  if (name.empty()) return nullptr;
  for (TComponent* c : owned_)
    if (c->name_ == name) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  if (c->owner_ == this) return;
  // Left in both lists, it would be deleted twice.
  if (c->owner_) c->owner_->RemoveComponent(c);
  c->owner_ = this;
  owned_.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(owned_.begin(), owned_.end(), c);
  if (it == owned_.end()) return;
  owned_.erase(it);
  c->owner_ = nullptr;
}

const PropertyTable& TComponent::Properties() const {
  static const PropertyTable table(nullptr, {});
  return table;
}

}  // namespace forms
