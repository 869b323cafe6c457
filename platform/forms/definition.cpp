/*
 * Converts definition values to C++ types and keeps the tables of registered form definitions and
 * component factories. The As functions return a value when its kind fits and otherwise raise
 * EPropertyError with wording from Describe, leaving file and line to the caller. Registration and
 * lookup share one mutex, and lookups hand out copies, so nothing refers into a map once the lock
 * is released. Registering a name again replaces its earlier entry.
 */
#include "forms/definition.h"

#include <map>
#include <mutex>

#include "forms/detail/registry.h"

namespace forms {

EDefinitionError::~EDefinitionError() = default;
EPropertyError::~EPropertyError() = default;

std::string DefValue::Describe() const {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kNumber:
      return "the number " + std::to_string(number);
    case Kind::kIdent:
      return "the identifier " + text;
    case Kind::kList:
      return "a list";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

const std::string& DefValue::AsString() const {
  if (kind != Kind::kString) throw EPropertyError("expected a string, got " + Describe());
  return text;
}

int DefValue::AsInt() const {
  if (kind != Kind::kNumber) throw EPropertyError("expected a number, got " + Describe());
  return static_cast<int>(number);
}

bool DefValue::AsBool() const {
  if (kind == Kind::kIdent && text == "True") return true;
  if (kind == Kind::kIdent && text == "False") return false;
  throw EPropertyError("expected True or False, got " + Describe());
}

const std::string& DefValue::AsIdent() const {
  if (kind != Kind::kIdent) throw EPropertyError("expected an identifier, got " + Describe());
  return text;
}

std::vector<std::string> DefValue::AsStringList() const {
  if (kind != Kind::kList) throw EPropertyError("expected a list of strings, got " + Describe());
  std::vector<std::string> out;
  // A wrong item raises its own error, so a 3 in the list reads "expected a string, got the number
  // 3".
  for (const auto& item : items) out.push_back(item.AsString());
  return out;
}

TColor DefValue::AsColor() const {
  if (kind == Kind::kNumber) return static_cast<TColor>(number);
  TColor c;
  // An identifier that names no colour falls through to the error, which quotes it.
  if (kind == Kind::kIdent && ColorFromName(text, c)) return c;
  throw EPropertyError("expected a colour, got " + Describe());
}

std::vector<int> DefValue::AsIntList(size_t count) const {
  // The count is checked before any item is read, so callers can index the result up to count - 1.
  if (kind != Kind::kList || items.size() != count)
    throw EPropertyError("expected a list of " + std::to_string(count) + " numbers, got " + Describe());
  std::vector<int> out;
  for (const auto& item : items) out.push_back(item.AsInt());
  return out;
}

int DefValue::AsEnum(const std::vector<const char*>& names) const {
  if (kind == Kind::kIdent) {
    // The index equals the enum's value only if the caller lists the names in enum order from 0:
    // with {"fsNormal", "fsMDIChild"}, "fsMDIChild" gives 1. Case matters.
    int i = 0;
    for (const char* n : names) {
      if (text == n) return i;
      ++i;
    }
  }
  std::string want;
  for (const char* n : names) want += (want.empty() ? "" : ", ") + std::string(n);
  throw EPropertyError("expected one of " + want + ", got " + Describe());
}

namespace {

// Function-local statics are built on first use, so registrars that run during static
// initialisation find the mutex and both maps ready.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, detail::RegisteredDefinition>& Definitions() {
  static std::map<std::string, detail::RegisteredDefinition> defs;
  return defs;
}
std::map<std::string, ComponentFactory>& Factories() {
  static std::map<std::string, ComponentFactory> f;
  return f;
}

}  // namespace

void RegisterFormDefinition(const char* class_name, const char* file_name, const char* text, size_t size) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // The text is copied by its length, so it needs no terminating zero and the caller's buffer is
  // not kept.
  Definitions()[class_name] = detail::RegisteredDefinition{file_name, std::string(text, size)};
}

bool HasFormDefinition(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Definitions().count(class_name) != 0;
}

void RegisterComponentClass(const std::string& class_name, ComponentFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Factories()[class_name] = std::move(factory);
}

namespace detail {

bool FindFormDefinition(const std::string& class_name, RegisteredDefinition& out) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Definitions().find(class_name);
  if (it == Definitions().end()) return false;
  out = it->second;
  return true;
}

ComponentFactory FindComponentClass(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Factories().find(class_name);
  // An unknown class gives an empty function, which the caller must test before calling. The
  // factory runs after the lock is released, so it may use the registry itself.
  return it == Factories().end() ? ComponentFactory() : it->second;
}

}  // namespace detail

}  // namespace forms
