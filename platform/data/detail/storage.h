// What TClientDataSet holds: the packet's bytes themselves, checked once when
// they are loaded, and where every few rows start. A row is decoded when the
// dataset moves to it, and its strings are read in place from the bytes, so
// a million rows cost the packet and a few megabytes besides it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

/// The deleter of the bytes of a packet that was checked as it arrived
/// (PacketStream): it carries what the check found (everything of a Storage
/// but the packet and its bytes), so that SetData takes that over instead of
/// checking the bytes again. Found with std::get_deleter.
struct ScannedPacket {
  std::shared_ptr<const TClientDataSet::Storage> scan;
  void operator()(const std::string* bytes) const { delete bytes; }
};

}  // namespace db
