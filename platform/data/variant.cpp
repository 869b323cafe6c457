/*
 * Keeps a value as a type tag with its content in one of three places: a small union for scalars,
 * a shared string for text and bytes, a shared array. Constructors and factories set tag and
 * content together; the readers switch on the tag before touching the content and end in
 * CannotGive for a type they do not convert. Copies point at the same string or array, which is
 * const from then on.
 */
#include "data/variant.h"

#include <utility>

namespace db {

EVariantError::~EVariantError() = default;

namespace {

// Being noreturn, it lets the readers' default branches end without a return value.
[[noreturn]] void CannotGive(Variant::Type from, Variant::Type to) {
  throw EVariantError(std::string("Could not convert variant of type (") + Variant::TypeName(from) + ") into type (" +
                      Variant::TypeName(to) + ")");
}

}  // namespace

Variant::Variant() : i_(0) {}
Variant::Variant(bool v) : type_(Type::kBoolean), i_(0) { b_ = v; }
Variant::Variant(int v) : type_(Type::kInteger), i_(v) {}
Variant::Variant(int64_t v) : type_(Type::kInteger), i_(v) {}
Variant::Variant(double v) : type_(Type::kFloat), f_(v) {}
Variant::Variant(std::string cp1252)
    : type_(Type::kString), i_(0), s_(std::make_shared<const std::string>(std::move(cp1252))) {}
// A null pointer is replaced first, as std::string must not be built from one. Without this
// overload a literal would convert to bool, which C++ prefers to a conversion through std::string.
Variant::Variant(const char* cp1252) : Variant(std::string(cp1252 ? cp1252 : "")) {}
Variant::Variant(std::vector<Variant> items)
    : type_(Type::kArray), i_(0), a_(std::make_shared<const std::vector<Variant>>(std::move(items))) {}

Variant Variant::Null() {
  Variant v;
  v.type_ = Type::kNull;
  return v;
}

Variant Variant::FromDate(rtl::TDateTime when) {
  Variant v(when);
  v.type_ = Type::kDate;
  return v;
}

Variant Variant::FromBytes(std::string bytes) {
  Variant v(std::move(bytes));
  v.type_ = Type::kBytes;
  return v;
}

Variant Variant::FromBytes(std::shared_ptr<const std::string> bytes) {
  // Refused here because AsString and operator== dereference s_ unchecked once the type is Bytes.
  if (!bytes) throw EVariantError("no bytes");
  Variant v;
  v.type_ = Type::kBytes;
  v.s_ = std::move(bytes);
  return v;
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case Type::kBoolean:
      return b_;
    case Type::kInteger:
      return i_ != 0;
    default:
      CannotGive(type_, Type::kBoolean);
  }
}

int64_t Variant::AsInteger() const {
  switch (type_) {
    case Type::kBoolean:
      return b_ ? 1 : 0;
    case Type::kInteger:
      return i_;
    default:
      CannotGive(type_, Type::kInteger);
  }
}

double Variant::AsFloat() const {
  switch (type_) {
    case Type::kInteger:
      // Exact up to 2^53 only: 9007199254740993 comes out as 9007199254740992.
      return static_cast<double>(i_);
    case Type::kFloat:
    case Type::kDate:
      return f_;
    default:
      CannotGive(type_, Type::kFloat);
  }
}

rtl::TDateTime Variant::AsDate() const {
  switch (type_) {
    case Type::kInteger:
      return static_cast<double>(i_);
    case Type::kFloat:
    case Type::kDate:
      return f_;
    default:
      CannotGive(type_, Type::kDate);
  }
}

const std::string& Variant::AsString() const {
  if (type_ != Type::kString && type_ != Type::kBytes) CannotGive(type_, Type::kString);
  // The reference lasts as long as some Variant or shared pointer still holds the string.
  return *s_;
}

const std::vector<Variant>& Variant::AsArray() const {
  if (type_ != Type::kArray) CannotGive(type_, Type::kArray);
  return *a_;
}

const char* Variant::TypeName(Type t) {
  switch (t) {
    case Type::kEmpty:
      return "Empty";
    case Type::kNull:
      return "Null";
    case Type::kBoolean:
      return "Boolean";
    case Type::kInteger:
      return "Integer";
    case Type::kFloat:
      return "Float";
    case Type::kDate:
      return "Date";
    case Type::kString:
      return "String";
    case Type::kBytes:
      return "Bytes";
    case Type::kArray:
      return "Array";
  }
  return "Unknown";
}

bool Variant::operator==(const Variant& other) const {
  // Nothing is converted: Integer 1 differs from Float 1.0, and a String from Bytes of the same
  // content.
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::kEmpty:
    case Type::kNull:
      return true;
    case Type::kBoolean:
      return b_ == other.b_;
    case Type::kInteger:
      return i_ == other.i_;
    case Type::kFloat:
    case Type::kDate:
      return f_ == other.f_;
    case Type::kString:
    case Type::kBytes:
      // Copies share the pointer, so comparing them does not walk through a large packet.
      return s_ == other.s_ || *s_ == *other.s_;
    case Type::kArray:
      return a_ == other.a_ || *a_ == *other.a_;
  }
  return false;
}

}  // namespace db
