// TClientDataSet: holds a whole data packet in memory and walks its rows.
// The dataset keeps the packet's bytes as they came, checked once when they
// are loaded; moving to a row decodes that row's values into a small buffer,
// and string values are read in place from the bytes. So a million rows cost
// the packet and a few megabytes besides, and nothing is copied.
#pragma once

#include <cstddef>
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
#include "rtl/sysutils.h"
#include "rtl/textbytes.h"

namespace db {

class TClientDataSet;

namespace detail {

/// The values of the dataset's current row, one cell per field: an integer,
/// a double's bits, or for a string the address of its bytes in the packet
/// (its length beside it). With no current row every null bit is set.
struct CurrentRow {
  const uint64_t* cells = nullptr;
  const uint32_t* lengths = nullptr;  // of string cells
  const uint64_t* nulls = nullptr;    // one bit per field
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
  /// Appends what AsString gives, without a temporary.
  void AppendAsString(std::string& out) const;
  /// Writes what AsString gives at `out` when it fits before `limit`, and
  /// returns its end; nullptr when it does not fit (nothing that counts is
  /// written then). So a file writer puts values straight into its buffer.
  char* PutAsString(char* out, const char* limit) const;
  /// What FormatDateTime gives for AsDateTime with the formatter's pattern,
  /// at `out`, which has room for f.MaxLength() bytes; returns the end.
  char* PutAsDateTime(char* out, const rtl::DateTimeFormatter& f) const { return f.Put(out, AsDateTime()); }
  /// What FormatFloat gives for AsFloat with the formatter's picture, at
  /// `out`, which has room for f.MaxLength() bytes; returns the end.
  char* PutAsFloat(char* out, const rtl::FloatFormatter& f) const { return f.Put(out, AsFloat()); }
  /// The CP1252 bytes of a string column's value in place in the packet (""
  /// for null), valid until the next SetData; nullopt for a column of
  /// another type.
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
  // The readings that convert, out of line: float and date-time text,
  // strings parsed as numbers or dates.
  void AppendConverted(std::string& out, uint64_t cell) const;
  char* PutConverted(char* out, const char* limit, uint64_t cell) const;
  rtl::TDateTime DateTimeFromString(uint64_t cell) const;
  double FloatFromString(uint64_t cell) const;
  int64_t IntegerFromCell(uint64_t cell) const;
  // A string cell's bytes.
  std::string_view Text(uint64_t cell) const {
    return std::string_view(reinterpret_cast<const char*>(cell), row_->lengths[index_]);
  }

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
  /// holding the bytes is taken too) and goes to the first row. The dataset
  /// shares the variant's bytes and reads its rows from them. Raises
  /// EDatabaseError for a packet that cannot be read; the former rows stay then.
  void SetData(const Variant& packet);
  /// Loads a copy of packet bytes.
  void LoadFromPacket(std::string_view bytes);
  /// Drops all rows and fields.
  void Clear();
  /// Reads the rows `source` holds, sharing them (nothing is copied), with
  /// fields and a current row of its own, at the first row. Clones may each
  /// be walked on a thread of their own while no dataset of them is loaded
  /// anew; the rows stay valid here after `source` loads others.
  void CloneCursor(const TClientDataSet& source);

  bool IsEmpty() const { return rows_ == 0; }
  void First() { MoveTo(0); }
  void Next();
  bool Eof() const { return rec_ >= rows_; }
  size_t RecordCount() const { return rows_; }
  /// The current row, 0-based; SetRecNo moves to a row (RecordCount() = Eof).
  size_t RecNo() const { return rec_; }
  void SetRecNo(size_t row) {
    if (row == rec_ + 1 && row <= rows_) return Next();
    if (row > rows_) RecNoOutOfRange(row);
    if (row != rec_) MoveTo(row);
  }

  size_t FieldCount() const { return fields_.size(); }
  TField& Fields(size_t i) {
    if (i >= fields_.size()) FieldIndexOutOfRange(i);
    return *fields_[i];
  }
  /// Raises EDatabaseError "Field 'X' not found" naming the field.
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

  /// Bytes the dataset holds: the packet, where its rows start, the fields.
  size_t MemoryUsed() const;

  struct Storage;
  const Storage& storage() const { return *storage_; }
  /// Reads the rows of `rows` from row `begin` (which starts at byte `at`)
  /// to its last, moving by Next only: `rows` is what was checked of a
  /// packet still arriving, its bytes and row count up to the stretch's end
  /// and no marks, so SetRecNo to any other row raises EDatabaseError. At
  /// row `begin`. For work on a packet's rows while its later frames come
  /// (PacketStream).
  void OpenStretch(std::shared_ptr<const Storage> rows, size_t begin, size_t at);

 private:
  friend class TField;

  /// Decodes the row that starts at `at` as the current one.
  void LoadRow(size_t at);
  void MoveTo(size_t row);
  /// Takes the rows from the storage just put in place, at the first row.
  void Attach();
  /// Attach without the move: no current row yet.
  void TakeRows();
  [[noreturn]] void RecNoOutOfRange(size_t row) const;
  [[noreturn]] void FieldIndexOutOfRange(size_t i) const;

  std::shared_ptr<const Storage> storage_;  // shared with clones
  std::vector<std::unique_ptr<TField>> fields_;
  size_t rec_ = 0;
  size_t rows_ = 0;
  size_t next_at_ = 0;  // where the row after the current one starts
  // The current row's values; no_row_ has every null bit set.
  std::vector<uint64_t> cells_;
  std::vector<uint32_t> lengths_;
  std::vector<uint64_t> nulls_;
  std::vector<uint64_t> no_row_;
  detail::CurrentRow row_;
};

// ---- the read path, inline: the file writer reads ten fields a row ----

inline void TClientDataSet::Next() {
  if (rec_ >= rows_) return;
  if (++rec_ < rows_) {
    LoadRow(next_at_);
  } else {
    row_.nulls = no_row_.data();
  }
}

// With no current row (an empty dataset, or past the last row) a field reads
// as null.
inline bool TField::IsNull() const { return (row_->nulls[index_ >> 6] >> (index_ & 63)) & 1; }

inline void TField::AppendAsString(std::string& out) const {
  if (IsNull()) return;
  const uint64_t cell = Cell();
  if (def_.type == FieldType::kString) {
    const std::string_view s = Text(cell);
    out.append(s.data(), s.size());
    return;
  }
  if (def_.type == FieldType::kInteger) {
    char buf[rtl::kMaxIntegerText];
    out.append(buf, rtl::PutInteger(buf, static_cast<int64_t>(cell)));
    return;
  }
  AppendConverted(out, cell);
}

inline char* TField::PutAsString(char* out, const char* limit) const {
  if (IsNull()) return out;
  const uint64_t cell = Cell();
  if (def_.type == FieldType::kString) {
    const std::string_view s = Text(cell);
    if (limit - out < static_cast<std::ptrdiff_t>(s.size())) return nullptr;
    return rtl::PutText(out, s);
  }
  if (def_.type == FieldType::kInteger) {
    if (limit - out < static_cast<std::ptrdiff_t>(rtl::kMaxIntegerText)) return nullptr;
    return rtl::PutInteger(out, static_cast<int64_t>(cell));
  }
  return PutConverted(out, limit, cell);
}

inline std::optional<std::string_view> TField::StringView() const {
  if (def_.type != FieldType::kString) return std::nullopt;
  if (IsNull()) return std::string_view();
  return Text(Cell());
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
    case FieldType::kDateTime:
      return CellAsDouble(cell);
    case FieldType::kInteger:
      return static_cast<double>(static_cast<int64_t>(cell));
    case FieldType::kString:
      break;
  }
  return DateTimeFromString(cell);
}

inline double TField::AsFloat() const {
  if (IsNull()) return 0.0;
  const uint64_t cell = Cell();
  switch (def_.type) {
    case FieldType::kFloat:
    case FieldType::kDateTime:
      return CellAsDouble(cell);
    case FieldType::kInteger:
      return static_cast<double>(static_cast<int64_t>(cell));
    case FieldType::kString:
      break;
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
