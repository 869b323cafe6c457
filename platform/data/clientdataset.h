// TClientDataSet: holds a whole data packet in memory and walks its rows.
// Rows are stored compactly (a fixed 8-byte cell per value, a null bit per
// cell, one byte arena for all strings), so a million rows of ten columns are
// a handful of allocations, not ten million.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/packet.h"
#include "data/variant.h"
#include "rtl/datetime.h"
#include "rtl/export.h"

namespace db {

class TClientDataSet;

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
  /// null gives day zero (0.0); a string is parsed as regional date text.
  rtl::TDateTime AsDateTime() const;
  /// null gives 0.
  double AsFloat() const;
  int64_t AsInteger() const;
  Variant AsVariant() const;

  TField(TClientDataSet& owner, FieldDef def, size_t index);

 private:
  TClientDataSet& owner_;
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

  bool IsEmpty() const;
  void First();
  void Next();
  bool Eof() const;
  size_t RecordCount() const;
  /// The current row, 0-based; SetRecNo moves to a row (RecordCount() = Eof).
  size_t RecNo() const;
  void SetRecNo(size_t row);

  size_t FieldCount() const;
  TField& Fields(size_t i);
  /// Raises EDatabaseError "Field 'X' not found" naming the field.
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

  /// Bytes the dataset holds for its rows, fields and strings.
  size_t MemoryUsed() const;

  struct Storage;
  const Storage& storage() const { return *storage_; }

 private:
  std::unique_ptr<Storage> storage_;
  std::vector<std::unique_ptr<TField>> fields_;
  size_t rec_ = 0;
};

}  // namespace db
