// TObject and TComponent: the root of every class of the forms layer, and the
// named, owned component that definitions create and set up by name.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "forms/types.h"
#include "rtl/export.h"

namespace forms {

class PropertyTable;

/// The class name of a type as ClassName gives it (namespaces dropped).
PLATFORM_API std::string ClassNameOf(const std::type_info& type);

class PLATFORM_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();
  /// The name of the object's class ("TLabel", "TfrmRotiGeral"): its C++
  /// type without namespaces, so a class needs no registration to be named.
  std::string ClassName() const;
};

/// A component has a name and an owner; the owner destroys what it owns,
/// the last created first.
class PLATFORM_API TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const { return owner_; }

  size_t ComponentCount() const { return owned_.size(); }
  TComponent* Components(size_t i) const { return owned_.at(i); }
  /// The owned component of that name (exact spelling), or nullptr.
  TComponent* FindComponent(std::string_view name) const;
  /// Takes ownership of `c` (releasing it from a former owner).
  void InsertComponent(TComponent* c);
  /// Gives up ownership of `c` without destroying it.
  void RemoveComponent(TComponent* c);

  /// The properties and events the class takes from definitions
  /// (forms/properties.h); a class with names of its own gives its table
  /// over its base's.
  virtual const PropertyTable& Properties() const;
  /// Runs once the definitions of the owning form have been applied.
  virtual void Loaded() {}

 protected:
  /// Destroys every owned component now (a form does this before its window).
  void DestroyComponents();

 private:
  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> owned_;
};

}  // namespace forms
