// The compact row storage behind TClientDataSet: one fixed 8-byte cell per
// value, row after row, a null bit per cell, and every string's bytes in one
// arena. A million rows of ten columns are three allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "data/clientdataset.h"
#include "data/packet.h"

namespace db {

/// Append-only byte buffer sized once from an upper bound (a packet's string
/// bytes never exceed the packet's length), then trimmed to what it holds.
class StringArena {
 public:
  StringArena() = default;
  StringArena(const StringArena&) = delete;
  StringArena& operator=(const StringArena&) = delete;
  ~StringArena() { std::free(data_); }

  /// Makes room for `bytes` more bytes; raises std::bad_alloc when it cannot.
  void Reserve(size_t bytes);
  /// Stores a string as a length prefix (7 bits a byte) and its bytes, and
  /// returns where it starts. The room must have been reserved.
  uint64_t Add(const char* s, size_t n);
  std::string_view Get(uint64_t at) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_) + at;
    size_t n = 0;
    int shift = 0;
    while (*p & 0x80) {
      n |= static_cast<size_t>(*p++ & 0x7f) << shift;
      shift += 7;
    }
    n |= static_cast<size_t>(*p++) << shift;
    return std::string_view(reinterpret_cast<const char*>(p), n);
  }
  /// Gives back the room that was reserved but not used.
  void Trim();
  size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct TClientDataSet::Storage {
  std::vector<FieldDef> fields;
  size_t rows = 0;
  std::unique_ptr<uint64_t[]> cells;  // rows * fields.size(), row-major
  std::vector<uint8_t> nulls;         // one bit per cell, same order
  StringArena strings;                // kString cells hold an offset here

  size_t cols() const { return fields.size(); }
  bool IsNull(size_t row, size_t col) const {
    size_t bit = row * fields.size() + col;
    return (nulls[bit >> 3] >> (bit & 7)) & 1;
  }
  uint64_t Cell(size_t row, size_t col) const { return cells[row * fields.size() + col]; }
  size_t MemoryUsed() const;
};

}  // namespace db
