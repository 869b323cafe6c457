// Form definitions: a declarative text per form class, applied on top of its
// base class's definition when a form is created. The text names components
// with their classes, their properties and the handler names of their events:
//
//   // frmfoo.form: a comment
//   @TfrmFoo : TfrmBase {              the class, and the base whose definition comes first
//     Caption: "Título"                a property: string, number, identifier,
//     Font: { Height: -11  Style: [fsBold] }    list [a, b] or object { ... }
//     OnClose: "FormClose"             an event: the handler name, resolved at creation
//     @TGroupBox { Name: "grpA"  Bounds: [4, 8, 100, 50]   a new component, parent the block around it
//       @TLabel { Name: "lblA"  Caption: "A" } }
//     sbtOk { OnClick: "sbtOkClick" }  changes a component made by a base definition
//   }
//
// Files are UTF-8; strings become CP1252 when the text is read. Every fault
// (syntax, unknown class, property, parent, component or handler, a value of
// the wrong kind) raises EDefinitionError "file.form:LINE: what".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "forms/types.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace forms {

class TComponent;

/// A definition that cannot be read or applied; the message names file and line.
class PLATFORM_API EDefinitionError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EDefinitionError() override;
};

/// A property value of the wrong kind; the definition reader adds file and line.
class PLATFORM_API EPropertyError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EPropertyError() override;
};

/// One value of a definition.
class PLATFORM_API DefValue {
 public:
  enum class Kind { kString, kNumber, kIdent, kList, kObject };
  Kind kind = Kind::kIdent;
  std::string text;  // kString: CP1252 bytes; kIdent: the identifier
  int64_t number = 0;
  std::vector<DefValue> items;                           // kList
  std::vector<std::pair<std::string, DefValue>> fields;  // kObject
  int line = 0;

  /// Each raises EPropertyError saying what was expected.
  const std::string& AsString() const;
  int AsInt() const;
  bool AsBool() const;  // True / False
  const std::string& AsIdent() const;
  std::vector<std::string> AsStringList() const;   // [ "a", "b" ]
  TColor AsColor() const;                          // clBlue or a number
  std::vector<int> AsIntList(size_t count) const;  // exactly `count` numbers
  /// An identifier from `names`; its index.
  int AsEnum(const std::vector<const char*>& names) const;
  std::string Describe() const;  // "a string", "the identifier X" ... for messages
};

/// Registers the definition of a form class (done by the generated code of
/// desk_add_form_definitions, at load of the library that owns the class).
PLATFORM_API void RegisterFormDefinition(const char* class_name, const char* file_name, const char* text, size_t size);
struct FormDefinitionRegistrar {
  FormDefinitionRegistrar(const char* class_name, const char* file_name, const char* text, size_t size) {
    RegisterFormDefinition(class_name, file_name, text, size);
  }
};
/// True when a definition of the class is registered.
PLATFORM_API bool HasFormDefinition(const std::string& class_name);

/// Makes a component of a class named in definitions, owned by `owner`.
using ComponentFactory = std::function<TComponent*(TComponent* owner)>;
PLATFORM_API void RegisterComponentClass(const std::string& class_name, ComponentFactory factory);
template <class T>
struct ComponentClassRegistrar {
  explicit ComponentClassRegistrar(const char* class_name) {
    RegisterComponentClass(class_name, [](TComponent* owner) { return new T(owner); });
  }
};

}  // namespace forms
