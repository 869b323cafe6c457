// TClientDataSet: holds a whole data packet in memory and walks its rows.
// Rows are stored compactly (a fixed 8-byte cell per value, a null bit per
// cell, one byte arena for all strings), so a million rows of ten columns are
// a handful of allocations, not ten million.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/packet.h"
#include "data/variant.h"
#include "rtl/datetime.h"
#include "rtl/export.h"

namespace db {

class TClientDataSet;

namespace detail {

/// Where the dataset's current row lies in its storage. The dataset keeps it
/// up to date on every move, so a field reads its value with a few loads and
/// no call. With no current row `nulls` is a bitmap of all nulls.
struct CurrentRow {
  const uint64_t* cells = nullptr;         // the row's first cell
  const uint8_t* nulls = nullptr;          // null bitmap, one bit per cell
  size_t first_bit = 0;                    // the bit of the row's first cell
  const unsigned char* strings = nullptr;  // the string arena: a length prefix
                                           // (7 bits a byte, low first), the bytes
};

}  // namespace detail

/// A column of the dataset, read at the dataset's current row. The reference
/// that FieldByName returns stays valid until the next SetData.
class PLATFORM_API TField {
 public:
  const std::string& FieldName() const { return def_.name; }
  FieldType DataType() const { return def_.type; }
  bool IsNull() const;
  /// The value as text: null gives ""; an integer its digits; a float the
  /// platform's float text (FloatToStr); a date-time the regional date-time
  /// text (DateTimeToStr); a string its CP1252 bytes.
  std::string AsString() const;
  /// Appends what AsString gives, without a temporary (the file writer).
  void AppendAsString(std::string& out) const;
  /// The CP1252 bytes of a string column's value in place ("" for null),
  /// valid until the next SetData; nullopt for a column of another type.
  std::optional<std::string_view> StringView() const;
  /// null gives day zero (0.0); a string is parsed as regional date text.
  rtl::TDateTime AsDateTime() const;
  /// null gives 0.
  double AsFloat() const;
  int64_t AsInteger() const;
  Variant AsVariant() const;

  TField(TClientDataSet& owner, FieldDef def, size_t index);

 private:
  uint64_t Cell() const { return row_->cells[index_]; }
  static double CellAsDouble(uint64_t cell) {
    double d;
    std::memcpy(&d, &cell, sizeof d);
    return d;
  }
  // The readings that convert, out of line: long strings, float and
  // date-time text, strings parsed as numbers or dates.
  void AppendConverted(std::string& out, uint64_t cell) const;
  rtl::TDateTime DateTimeFromString(uint64_t cell) const;
  double FloatFromString(uint64_t cell) const;
  int64_t IntegerFromCell(uint64_t cell) const;
  std::string_view StringAt(uint64_t cell) const;

  const detail::CurrentRow* row_;
  FieldDef def_;
  size_t index_;
};

class PLATFORM_API TClientDataSet {
 public:
  TClientDataSet();
  virtual ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  /// Loads a packet (a Bytes variant as the server sends it; a String variant
  /// holding the bytes is taken too) and goes to the first row. Raises
  /// EDatabaseError for a packet that cannot be read; the former rows stay then.
  void SetData(const Variant& packet);
  /// Loads packet bytes directly.
  void LoadFromPacket(std::string_view bytes);
  /// Drops all rows and fields.
  void Clear();

  bool IsEmpty() const { return rows_ == 0; }
  void First() { MoveTo(0); }
  void Next();
  bool Eof() const { return rec_ >= rows_; }
  size_t RecordCount() const { return rows_; }
  /// The current row, 0-based; SetRecNo moves to a row (RecordCount() = Eof).
  size_t RecNo() const { return rec_; }
  void SetRecNo(size_t row) {
    if (row > rows_) RecNoOutOfRange(row);
    MoveTo(row);
  }

  size_t FieldCount() const { return fields_.size(); }
  TField& Fields(size_t i) {
    if (i >= fields_.size()) FieldIndexOutOfRange(i);
    return *fields_[i];
  }
  /// Raises EDatabaseError "Field 'X' not found" naming the field.
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

  /// Bytes the dataset holds for its rows, fields and strings.
  size_t MemoryUsed() const;

  struct Storage;
  const Storage& storage() const { return *storage_; }

 private:
  friend class TField;

  void MoveTo(size_t row) {
    rec_ = row;
    if (row < rows_) {
      row_.cells = cells_ + row * cols_;
      row_.nulls = nulls_;
      row_.first_bit = row * cols_;
    } else {
      row_.cells = cells_;
      row_.nulls = no_row_;
      row_.first_bit = 0;
    }
  }
  /// Takes the rows from the storage just put in place, at the first row.
  void Attach();
  [[noreturn]] void RecNoOutOfRange(size_t row) const;
  [[noreturn]] void FieldIndexOutOfRange(size_t i) const;

  std::unique_ptr<Storage> storage_;
  std::vector<std::unique_ptr<TField>> fields_;
  size_t rec_ = 0;
  // The storage's shape, kept here so moving and reading need no call.
  size_t rows_ = 0;
  size_t cols_ = 0;
  const uint64_t* cells_ = nullptr;
  const uint8_t* nulls_ = nullptr;
  const uint8_t* no_row_ = nullptr;  // all bits set: every field null
  detail::CurrentRow row_;
};

// ---- the read path, inline: the file writer reads ten fields a row ----

inline void TClientDataSet::Next() {
  if (rec_ >= rows_) return;
  if (++rec_ < rows_) {
    row_.cells += cols_;
    row_.first_bit += cols_;
  } else {
    MoveTo(rec_);
  }
}

// With no current row (an empty dataset, or past the last row) a field reads
// as null.
inline bool TField::IsNull() const {
  const size_t bit = row_->first_bit + index_;
  return (row_->nulls[bit >> 3] >> (bit & 7)) & 1;
}

inline void TField::AppendAsString(std::string& out) const {
  if (IsNull()) return;
  const uint64_t cell = Cell();
  if (def_.type == FieldType::kString) {
    const unsigned char* s = row_->strings + cell;
    if (*s < 0x80) {  // shorter than 128 bytes: a one-byte length
      out.append(reinterpret_cast<const char*>(s + 1), *s);
      return;
    }
  } else if (def_.type == FieldType::kInteger) {
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(cell)).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
    return;
  }
  AppendConverted(out, cell);
}

inline std::optional<std::string_view> TField::StringView() const {
  if (def_.type != FieldType::kString) return std::nullopt;
  if (IsNull()) return std::string_view();
  const uint64_t cell = Cell();
  const unsigned char* s = row_->strings + cell;
  if (*s < 0x80) return std::string_view(reinterpret_cast<const char*>(s + 1), *s);
  return StringAt(cell);
}

inline std::string TField::AsString() const {
  std::string s;
  AppendAsString(s);
  return s;
}

inline rtl::TDateTime TField::AsDateTime() const {
  if (IsNull()) return 0.0;
  const uint64_t cell = Cell();
  switch (def_.type) {
    case FieldType::kFloat:
    case FieldType::kDateTime: return CellAsDouble(cell);
    case FieldType::kInteger: return static_cast<double>(static_cast<int64_t>(cell));
    case FieldType::kString: break;
  }
  return DateTimeFromString(cell);
}

inline double TField::AsFloat() const {
  if (IsNull()) return 0.0;
  const uint64_t cell = Cell();
  switch (def_.type) {
    case FieldType::kFloat:
    case FieldType::kDateTime: return CellAsDouble(cell);
    case FieldType::kInteger: return static_cast<double>(static_cast<int64_t>(cell));
    case FieldType::kString: break;
  }
  return FloatFromString(cell);
}

inline int64_t TField::AsInteger() const {
  if (IsNull()) return 0;
  const uint64_t cell = Cell();
  if (def_.type == FieldType::kInteger) return static_cast<int64_t>(cell);
  return IntegerFromCell(cell);
}

}  // namespace db
