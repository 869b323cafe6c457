// Variant: the value type of late-bound server calls and of the data packet.
// Strings are CP1252 bytes. Copies are cheap: strings, byte arrays and arrays
// are shared and immutable, so a 78 MB packet is never copied by passing it on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace db {

/// A variant read as a type it cannot give (a string as a date, ...).
class PLATFORM_API EVariantError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EVariantError() override;
};

class PLATFORM_API Variant {
 public:
  enum class Type { kEmpty, kNull, kBoolean, kInteger, kFloat, kDate, kString, kBytes, kArray };

  Variant();  // empty
  Variant(bool v);
  Variant(int v);
  Variant(int64_t v);
  Variant(double v);
  Variant(std::string cp1252);
  Variant(const char* cp1252);
  Variant(std::vector<Variant> items);
  static Variant Null();
  static Variant FromDate(rtl::TDateTime when);
  static Variant FromBytes(std::string bytes);
  /// Bytes held by `bytes` as they are (its deleter may carry what is known
  /// of them: see SharedBytes).
  static Variant FromBytes(std::shared_ptr<const std::string> bytes);

  Type type() const { return type_; }
  bool IsEmpty() const { return type_ == Type::kEmpty; }
  bool IsNull() const { return type_ == Type::kNull; }

  /// Each raises EVariantError naming both types when the value is not of a
  /// type it can give: AsInteger takes Boolean/Integer; AsFloat Integer, Float
  /// or Date; AsDate Date, Integer or Float; AsString String or Bytes (the
  /// bytes); AsArray Array.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  rtl::TDateTime AsDate() const;
  const std::string& AsString() const;
  const std::vector<Variant>& AsArray() const;
  /// The shared text of a String or Bytes value (null for other types): a
  /// reader may look for what its maker attached (std::get_deleter).
  const std::shared_ptr<const std::string>& SharedBytes() const { return s_; }

  /// "Empty", "Null", "Boolean", ... for messages.
  static const char* TypeName(Type t);

  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  Type type_ = Type::kEmpty;
  union {
    bool b_;
    int64_t i_;
    double f_;
  };
  std::shared_ptr<const std::string> s_;           // kString, kBytes
  std::shared_ptr<const std::vector<Variant>> a_;  // kArray
};

}  // namespace db
