// The data packet: the whole answer of a query as one byte array.
//   MessagePack map {"fields": [[name, type], ...], "rows": [[value, ...], ...]}
//   type "string" | "integer" | "float" | "datetime"; a value is nil (null),
//   an integer, a float64, a timestamp (ext -1, wall-clock time as if UTC),
//   or for strings a bin of CP1252 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/dberror.h"
#include "rtl/datetime.h"
#include "rtl/export.h"

namespace db {

enum class FieldType { kString, kInteger, kFloat, kDateTime };

PLATFORM_API const char* FieldTypeName(FieldType t);  // "string", ...

struct FieldDef {
  std::string name;
  FieldType type;
};

/// Builds a packet row by row without a tree in between: the application
/// server streams query rows straight into it. Values are added in field
/// order; a row ends after the last field's value.
class PLATFORM_API PacketWriter {
 public:
  explicit PacketWriter(std::vector<FieldDef> fields);
  void AddNull();
  void AddInteger(int64_t v);
  void AddFloat(double v);
  void AddDateTime(rtl::TDateTime v);
  void AddString(std::string_view cp1252);
  size_t RowCount() const;
  size_t ByteSize() const;  // bytes so far
  /// Room for `bytes` in all, in huge pages where the system has them: a
  /// writer that knows how large it will grow is spared copying itself as
  /// it grows, and most of the faults of its first touch.
  void Reserve(size_t bytes);
  /// Adds `rows` whole rows made elsewhere in this packet's form (each a
  /// MessagePack array of one value per field): a writer that puts rows in
  /// order before they are written makes them aside. Only after a whole row.
  void AddRows(std::string_view bytes, size_t rows);
  /// The finished packet. Raises EDatabaseError when the last row is short.
  std::string Finish();

 private:
  void EndValue();
  // Writes one value (`write` given the MessagePack writer of the stage)
  // of at most `most` bytes, its row's head before it when it is the first.
  template <class F>
  void Staged(size_t most, F&& write);
  void Flush();

  std::vector<FieldDef> fields_;
  std::string out_;
  size_t rows_ = 0;
  size_t column_ = 0;
  size_t rows_header_at_ = 0;
  // The values go to a small buffer first and from there to out_ a few rows
  // at a time: an append to the string for each value (nine a row) cost
  // more than making the value.
  static constexpr size_t kStageBytes = 2048;
  size_t staged_ = 0;
  char stage_[kStageBytes];
};

/// One packet made of `pieces`, finished packets of PacketWriters of
/// `fields`, their rows one piece's after another: its bytes are the header
/// returned followed by each piece's bytes from that header's size on (every
/// such piece's header is as long), so the pieces need not be copied into
/// one. Raises EDatabaseError for a piece of other fields or of no
/// PacketWriter, and for more rows than a packet holds.
PLATFORM_API std::string JoinedPacketHeader(const std::vector<FieldDef>& fields,
                                            const std::vector<std::string_view>& pieces);

/// The fields as a packet's header holds them, the array [[name, type], ...]:
/// what a packet sent in frames begins with.
PLATFORM_API std::string FieldsValue(const std::vector<FieldDef>& fields);
/// How long the header of a PacketWriter's packet of `fields` is: its rows
/// start there.
PLATFORM_API size_t PacketHeaderSize(const std::vector<FieldDef>& fields);

}  // namespace db
