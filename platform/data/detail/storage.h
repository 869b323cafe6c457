// What TClientDataSet holds: the packet's bytes themselves, checked once when
// they are loaded, and where every few rows start. A row is decoded when the
// dataset moves to it, and its strings are read in place from the bytes, so
// a million rows cost the packet and a few megabytes besides it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "data/clientdataset.h"
#include "data/packet.h"
#include "data/variant.h"

namespace db {

struct TClientDataSet::Storage {
  /// Rows between two marks: a move to any row decodes at most this many.
  static constexpr size_t kRowsPerMark = 8;

  std::vector<FieldDef> fields;
  std::vector<FieldType> types;  // the fields' types, side by side for the row decoder
  size_t rows = 0;
  Variant packet;               // keeps the bytes alive (shared, never copied)
  std::string_view bytes;       // the packet's bytes
  std::vector<uint64_t> marks;  // offset of rows 0, kRowsPerMark, 2 * kRowsPerMark, ...

  size_t cols() const { return fields.size(); }
  size_t MemoryUsed() const;
};

}  // namespace db
