#include "data/detail/packet_reader.h"

#include <cstring>
#include <limits>
#include <string>

#include <msgpack.hpp>

#include "rtl/datetime.h"

namespace db {

namespace {

constexpr int8_t kTimestampExt = -1;
// Years 1 to 9999, the range of the date type.
constexpr int64_t kMinUnixSeconds = -62135596800LL;
constexpr int64_t kMaxUnixSeconds = 253402300799LL;

uint64_t LoadBE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

class PacketVisitor : public msgpack::null_visitor {
 public:
  PacketVisitor(std::string_view bytes, TClientDataSet::Storage& out)
      : len_(bytes.size()), end_(bytes.data() + bytes.size()), out_(out) {}

  bool visit_nil() {
    if (InRow()) {
      size_t bit = CellIndex();
      out_.nulls[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
      out_.cells[bit] = 0;
      return true;
    }
    Unexpected("nil");
  }
  bool visit_boolean(bool) {
    if (InRow()) WrongType("a Boolean");
    Unexpected("a Boolean");
  }
  bool visit_positive_integer(uint64_t v) {
    if (!InRow()) Unexpected("an integer");
    switch (ColumnType()) {
      case FieldType::kInteger:
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          FailValue("integer out of range");
        }
        Put(v);
        return true;
      case FieldType::kFloat:
        // Whole floats may arrive as integers from other writers.
        Put(Bits(static_cast<double>(v)));
        return true;
      default: WrongType("an integer");
    }
  }
  bool visit_negative_integer(int64_t v) {
    if (!InRow()) Unexpected("an integer");
    switch (ColumnType()) {
      case FieldType::kInteger: Put(static_cast<uint64_t>(v)); return true;
      case FieldType::kFloat: Put(Bits(static_cast<double>(v))); return true;
      default: WrongType("an integer");
    }
  }
  bool visit_float32(float v) { return visit_float64(v); }
  bool visit_float64(double v) {
    if (!InRow()) Unexpected("a float");
    if (ColumnType() != FieldType::kFloat) WrongType("a float");
    Put(Bits(v));
    return true;
  }
  bool visit_str(const char* v, uint32_t size) {
    if (depth_ == 1 && in_key_) {
      Key(std::string_view(v, size));
      return true;
    }
    if (depth_ == 3 && section_ == Section::kFields) {
      if (item_ == 0) {
        name_.assign(v, size);
      } else {
        Type(std::string_view(v, size));
      }
      return true;
    }
    if (InRow()) WrongType("a str (text of a string column travels as bin)");
    Unexpected("a str");
  }
  bool visit_bin(const char* v, uint32_t size) {
    if (depth_ == 3 && section_ == Section::kFields && item_ == 0) {
      name_.assign(v, size);
      return true;
    }
    if (!InRow()) Unexpected("a bin");
    if (ColumnType() != FieldType::kString) WrongType("a bin");
    Put(out_.strings.Add(v, size, static_cast<size_t>(end_ - v)));
    return true;
  }
  bool visit_ext(const char* v, uint32_t size) {
    if (!InRow()) Unexpected("an ext");
    if (ColumnType() != FieldType::kDateTime) WrongType("an ext");
    if (size == 0 || static_cast<int8_t>(v[0]) != kTimestampExt) WrongType("an ext that is no timestamp");
    const char* p = v + 1;
    int64_t seconds = 0;
    uint64_t nanoseconds = 0;
    switch (size - 1) {
      case 4: seconds = static_cast<int64_t>(LoadBE(p, 4)); break;
      case 8: {
        uint64_t both = LoadBE(p, 8);
        nanoseconds = both >> 34;
        seconds = static_cast<int64_t>(both & ((uint64_t{1} << 34) - 1));
        break;
      }
      case 12:
        nanoseconds = LoadBE(p, 4);
        seconds = static_cast<int64_t>(LoadBE(p + 4, 8));
        break;
      default: FailValue("timestamp of " + std::to_string(size - 1) + " bytes");
    }
    if (nanoseconds >= 1000000000u) FailValue("timestamp with more than a second of nanoseconds");
    if (seconds < kMinUnixSeconds || seconds > kMaxUnixSeconds) FailValue("timestamp out of range");
    Put(Bits(rtl::UnixToDateTime(seconds, static_cast<uint32_t>(nanoseconds))));
    return true;
  }

  bool start_array(uint32_t n) {
    if (depth_ == 1 && !in_key_ && section_ == Section::kFields) {
      // Each field takes at least three bytes: a pair header and two values.
      if (n > len_ / 3) Fail("'fields' claims " + std::to_string(n) + " fields, more than the packet holds");
      out_.fields.reserve(n);
    } else if (depth_ == 1 && !in_key_ && section_ == Section::kRows) {
      // Each row takes at least its header and a byte per value; checking
      // that first keeps a forged count from allocating.
      size_t per_row = 1 + out_.cols();
      if (n > len_ / per_row) Fail("'rows' claims " + std::to_string(n) + " rows, more than the packet holds");
      size_t cells = static_cast<size_t>(n) * out_.cols();
      out_.rows = n;
      out_.cell_buf.Allocate(cells * sizeof(uint64_t));
      out_.cells = reinterpret_cast<uint64_t*>(out_.cell_buf.data());
      out_.nulls.assign((cells + 7) / 8, 0);
      out_.strings.Reserve(len_);
    } else if (depth_ == 2 && section_ == Section::kFields) {
      if (n != 2) Fail("field " + std::to_string(index_ + 1) + " is not a [name, type] pair");
      name_.clear();
      have_type_ = false;
    } else if (depth_ == 2 && section_ == Section::kRows) {
      if (n != out_.cols()) {
        Fail("row " + std::to_string(index_ + 1) + " has " + std::to_string(n) + " values for " +
             std::to_string(out_.cols()) + " fields");
      }
      row_cells_ = out_.cells + index_ * out_.cols();
    } else {
      Unexpected("an array");
    }
    item_ = 0;
    ++depth_;
    return true;
  }
  bool end_array_item() {
    if (depth_ == 3) ++item_;
    if (depth_ == 2) ++index_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 2 && section_ == Section::kFields) {
      if (!have_type_) Fail("field " + std::to_string(index_ + 1) + " is not a [name, type] pair");
      out_.fields.push_back(FieldDef{name_, type_});
    }
    return true;
  }
  bool start_map(uint32_t) {
    if (depth_ != 0) Unexpected("a map");
    ++depth_;
    return true;
  }
  bool start_map_key() {
    in_key_ = true;
    section_ = Section::kNone;
    return true;
  }
  bool end_map_key() {
    in_key_ = false;
    return true;
  }
  bool end_map_value() {
    section_ = Section::kNone;
    return true;
  }
  bool end_map() {
    --depth_;
    if (!seen_fields_) Fail("no 'fields'");
    if (!seen_rows_) Fail("no 'rows'");
    return true;
  }
  void parse_error(size_t, size_t error_offset) {
    Fail("malformed at byte " + std::to_string(error_offset));
  }
  void insufficient_bytes(size_t, size_t) {
    truncated_ = true;
  }

  bool truncated() const { return truncated_; }

 private:
  enum class Section { kNone, kFields, kRows };

  bool InRow() const { return depth_ == 3 && section_ == Section::kRows; }
  FieldType ColumnType() const { return out_.fields[item_].type; }
  size_t CellIndex() const { return index_ * out_.cols() + item_; }
  void Put(uint64_t v) { row_cells_[item_] = v; }

  void Key(std::string_view key) {
    if (key == "fields") {
      if (seen_fields_) Fail("'fields' twice");
      seen_fields_ = true;
      section_ = Section::kFields;
    } else if (key == "rows") {
      if (!seen_fields_) Fail("'rows' before 'fields'");
      if (seen_rows_) Fail("'rows' twice");
      seen_rows_ = true;
      section_ = Section::kRows;
    } else {
      Fail("unknown key '" + std::string(key.substr(0, 40)) + "'");
    }
    index_ = 0;
  }

  void Type(std::string_view type) {
    static const FieldType kTypes[] = {FieldType::kString, FieldType::kInteger, FieldType::kFloat,
                                       FieldType::kDateTime};
    for (FieldType t : kTypes) {
      if (type == FieldTypeName(t)) {
        type_ = t;
        have_type_ = true;
        return;
      }
    }
    Fail("field '" + name_ + "' has unknown type '" + std::string(type.substr(0, 40)) + "'");
  }

  [[noreturn]] void Fail(const std::string& what) {
    throw EDatabaseError("Invalid data packet: " + what);
  }
  [[noreturn]] void FailValue(const std::string& what) {
    const FieldDef& f = out_.fields[item_];
    Fail("row " + std::to_string(index_ + 1) + ", field '" + f.name + "': " + what);
  }
  [[noreturn]] void WrongType(const char* got) {
    FieldType t = ColumnType();
    FailValue(std::string(got) + (t == FieldType::kInteger ? " in an " : " in a ") + FieldTypeName(t) +
              " column");
  }
  [[noreturn]] void Unexpected(const char* got) {
    std::string n = std::to_string(index_ + 1);
    if (depth_ == 0) Fail(std::string("expected a map, got ") + got);
    if (depth_ == 1 && in_key_) Fail(std::string("a key is ") + got + ", not a string");
    if (depth_ == 1) {
      Fail(std::string("'") + (section_ == Section::kFields ? "fields" : "rows") + "' is " + got +
           ", not an array");
    }
    if (depth_ == 2 && section_ == Section::kFields) Fail("field " + n + " is not a [name, type] pair");
    if (depth_ == 2) Fail("row " + n + " is " + got + ", not an array");
    if (section_ == Section::kFields) Fail("field " + n + " is not a [name, type] pair");
    Fail("row " + n + ": nesting deeper than a row");
  }

  size_t len_;
  const char* end_;
  TClientDataSet::Storage& out_;
  int depth_ = 0;
  bool in_key_ = false;
  Section section_ = Section::kNone;
  bool seen_fields_ = false;
  bool seen_rows_ = false;
  bool truncated_ = false;
  size_t index_ = 0;  // the field or row being read
  size_t item_ = 0;   // the item within it
  uint64_t* row_cells_ = nullptr;
  std::string name_;
  FieldType type_ = FieldType::kString;
  bool have_type_ = false;
};

}  // namespace

void DecodePacket(std::string_view bytes, TClientDataSet::Storage& out) {
  if (bytes.empty()) throw EDatabaseError("Invalid data packet: no bytes");
  PacketVisitor visitor(bytes, out);
  size_t off = 0;
  bool ok = msgpack::parse(bytes.data(), bytes.size(), off, visitor);
  if (!ok || visitor.truncated()) {
    throw EDatabaseError("Invalid data packet: truncated, " + std::to_string(bytes.size()) +
                         " bytes end inside a value");
  }
  if (off != bytes.size()) {
    throw EDatabaseError("Invalid data packet: " + std::to_string(bytes.size() - off) +
                         " bytes after its end");
  }
  out.strings.Trim();
}

}  // namespace db
