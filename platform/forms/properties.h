// What a component class takes from definitions, by name: its properties,
// each set from a definition's value and, where it reads back, written as a
// definition would write it, and its events. A class's table holds its own
// names over its base's table, so a definition error can list every name the
// class knows, and a form can be written out as its definitions made it.
//
//   const PropertyTable& TLabel::Properties() const {
//     static const PropertyTable table(&TControl::Properties(), {
//         props::Bool<TLabel>("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize),
//         props::Ignored("Transparent", &DefValue::AsBool)});
//     return table;
//   }
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/definition.h"
#include "forms/types.h"
#include "rtl/export.h"

namespace forms {

class TBitmap;
class TComponent;

class PLATFORM_API PropertyTable {
 public:
  struct Property {
    std::string name;
    /// Raises EPropertyError (or rtl::EConvertError) for a value it cannot take.
    std::function<void(TComponent&, const DefValue&)> set;
    /// The value as a definition writes it; empty when the property does not
    /// read back (a setting given to Qt, or one the settings file gives).
    std::function<std::string(const TComponent&)> get;
  };
  struct Event {
    std::string name;
    std::function<TEvent&(TComponent&)> of;
  };

  /// `base`: the table of the base class, nullptr for the root.
  PropertyTable(const PropertyTable* base, std::vector<Property> properties, std::vector<Event> events = {});
  PropertyTable(const PropertyTable&) = delete;
  PropertyTable& operator=(const PropertyTable&) = delete;

  /// The class's own entry of that name, else its base's; nullptr when none.
  const Property* FindProperty(std::string_view name) const;
  const Event* FindEvent(std::string_view name) const;
  /// Every name the class knows, its bases' included, sorted.
  std::vector<std::string> PropertyNames() const;
  std::vector<std::string> EventNames() const;

 private:
  const PropertyTable* base_;
  std::vector<Property> properties_;
  std::vector<Event> events_;
};

/// What the definitions made of `root` (a form) and of each component it
/// owns, in creation order: its class and name, its parent, every property
/// that reads back and every bound event, one a line, sorted by name. Texts
/// are UTF-8; a picture shows as its size. For review and golden tests.
PLATFORM_API std::string DumpComponents(const TComponent& root);

/// Entries of a table for a class T, from its getter and setter.
namespace props {

/// Values as a definition writes them.
PLATFORM_API std::string ShowBool(bool v);
PLATFORM_API std::string ShowInt(int v);
/// A CP1252 string as a quoted UTF-8 string, with the reader's escapes.
PLATFORM_API std::string ShowString(const std::string& cp1252);
PLATFORM_API std::string ShowStringList(const std::vector<std::string>& cp1252);
PLATFORM_API std::string ShowColor(TColor c);
PLATFORM_API std::string ShowFont(const TFont& f);
PLATFORM_API std::string ShowPicture(const TBitmap& b);

/// A property read from a value with `read` (a DefValue member such as
/// &DefValue::AsInt) and shown with `show`.
template <class T, class Get, class Set, class Read, class Show>
PropertyTable::Property Typed(const char* name, Get get, Set set, Read read, Show show) {
  return {name, [set, read](TComponent& c, const DefValue& v) { (static_cast<T&>(c).*set)((v.*read)()); },
          [get, show](const TComponent& c) { return show((static_cast<const T&>(c).*get)()); }};
}
template <class T, class Get, class Set>
PropertyTable::Property Bool(const char* name, Get get, Set set) {
  return Typed<T>(name, get, set, &DefValue::AsBool, &ShowBool);
}
template <class T, class Get, class Set>
PropertyTable::Property Int(const char* name, Get get, Set set) {
  return Typed<T>(name, get, set, &DefValue::AsInt, &ShowInt);
}
template <class T, class Get, class Set>
PropertyTable::Property String(const char* name, Get get, Set set) {
  return Typed<T>(name, get, set, &DefValue::AsString, &ShowString);
}
template <class T, class Get, class Set>
PropertyTable::Property StringList(const char* name, Get get, Set set) {
  return Typed<T>(name, get, set, &DefValue::AsStringList, &ShowStringList);
}
template <class T, class Get, class Set>
PropertyTable::Property Color(const char* name, Get get, Set set) {
  return Typed<T>(name, get, set, &DefValue::AsColor, &ShowColor);
}
/// An enumeration whose values are `names`, in order.
template <class T, class E, class Get, class Set>
PropertyTable::Property Enum(const char* name, Get get, Set set, std::vector<const char*> names) {
  return {
      name,
      [set, names](TComponent& c, const DefValue& v) { (static_cast<T&>(c).*set)(static_cast<E>(v.AsEnum(names))); },
      [get, names](const TComponent& c) {
        size_t i = static_cast<size_t>((static_cast<const T&>(c).*get)());
        return i < names.size() ? std::string(names[i]) : std::to_string(i);
      }};
}
/// A property set and shown by functions of its own; `get` may be nullptr.
template <class T>
PropertyTable::Property Custom(const char* name, void (*set)(T&, const DefValue&),
                               std::string (*get)(const T&) = nullptr) {
  PropertyTable::Property p{name, [set](TComponent& c, const DefValue& v) { set(static_cast<T&>(c), v); }, {}};
  if (get) p.get = [get](const TComponent& c) { return get(static_cast<const T&>(c)); };
  return p;
}
/// A property a definition may give that changes nothing here: its value is
/// checked (`check`, e.g. &DefValue::AsBool) and dropped.
template <class Check>
PropertyTable::Property Ignored(const char* name, Check check) {
  return {name, [check](TComponent&, const DefValue& v) { (v.*check)(); }, {}};
}
template <class T>
PropertyTable::Event EventOf(const char* name, TEvent T::*member) {
  return {name, [member](TComponent& c) -> TEvent& { return static_cast<T&>(c).*member; }};
}

}  // namespace props
}  // namespace forms
