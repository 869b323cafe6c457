// The compact row storage behind TClientDataSet: one fixed 8-byte cell per
// value, row after row, a null bit per cell, and every string's bytes in one
// arena. A million rows of ten columns are three allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "data/clientdataset.h"
#include "data/packet.h"

namespace db {

/// One large block of memory. Blocks of a megabyte or more are mapped
/// straight from the system and marked for huge pages: a dataset fills
/// ~100 MB at once, and touching it page by page costs more than decoding.
class BigBuffer {
 public:
  BigBuffer() = default;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  ~BigBuffer() { Release(); }

  /// Drops what it held and makes a block of `bytes` (contents undefined);
  /// raises std::bad_alloc when it cannot.
  void Allocate(size_t bytes);
  /// Gives back the room past `bytes`, keeping the contents in place.
  void Shrink(size_t bytes);
  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  void Release();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

/// Append-only string store sized once from an upper bound (a packet's
/// string bytes never exceed the packet's length), then trimmed.
class StringArena {
 public:
  /// Room past the last string: a length prefix and a block copy's overrun.
  static constexpr size_t kSlack = 32;

  /// Makes room for `bytes` bytes of strings in all; only before the first Add.
  void Reserve(size_t bytes) { buf_.Allocate(bytes + kSlack); }
  /// Stores a string as a length prefix (7 bits a byte) and its bytes, and
  /// returns where it starts. `readable` bytes from `s` may be read (at least
  /// n): a short string is copied as one 16-byte block when there is room.
  /// Raises EDatabaseError past the reserved room.
  uint64_t Add(const char* s, size_t n, size_t readable) {
    if (buf_.capacity() - size_ < n + kSlack) Overflow();
    char* out = buf_.data() + size_;
    const uint64_t at = size_;
    size_t v = n;
    while (v >= 0x80) {
      *out++ = static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    *out++ = static_cast<char>(v);
    // Most strings are short: a fixed-size copy beats a call for them.
    if (n <= 16 && readable >= 16) {
      std::memcpy(out, s, 16);
    } else {
      std::memcpy(out, s, n);
    }
    size_ = static_cast<size_t>(out - buf_.data()) + n;
    return at;
  }
  /// The string stored at `p` (where Add put it, from the arena's start).
  /// Fields read short strings inline from the same layout (see
  /// detail::CurrentRow); a change here is a change there.
  static std::string_view Read(const unsigned char* p) {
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
  void Trim() { buf_.Shrink(size_); }
  size_t capacity() const { return buf_.capacity(); }
  const char* data() const { return buf_.data(); }

 private:
  [[noreturn]] void Overflow();

  BigBuffer buf_;
  size_t size_ = 0;
};

struct TClientDataSet::Storage {
  std::vector<FieldDef> fields;
  size_t rows = 0;
  BigBuffer cell_buf;                 // rows * fields.size() cells, row-major
  uint64_t* cells = nullptr;          // into cell_buf
  std::vector<uint8_t> nulls;         // one bit per cell, same order
  StringArena strings;                // kString cells hold an offset here
  std::vector<uint8_t> no_row;        // a bit per field, all set: no current row

  size_t cols() const { return fields.size(); }
  size_t MemoryUsed() const;
};

}  // namespace db
