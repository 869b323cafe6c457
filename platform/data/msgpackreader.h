// The bounded MessagePack reader of the data packet and of the RPC messages:
// one item at a time from a byte range, never reading past its end,
// allocating nothing. Callers decide what an item means, which limits apply
// and which kind of exception a bad one is; the reader only says whether the
// bytes hold a whole item, and when they do not, how many it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "data/bigendian.h"
#include "rtl/export.h"

namespace db {

/// The extension type of a timestamp.
inline constexpr int8_t kTimestampExtType = -1;

/// One item as MsgPackReader::Read gives it. For a str, bin or ext the
/// payload is in place (`data`, `size`); an array or map gives its count in
/// `size`, and its items follow it.
struct MsgPackItem {
  enum class Kind : uint8_t { kNil, kBoolean, kInteger, kFloat, kStr, kBin, kExt, kArray, kMap };
  Kind kind = Kind::kNil;
  bool negative = false;  // kInteger: `integer` holds an int64 below zero, else a uint64
  uint64_t integer = 0;   // kInteger; kBoolean as 0 or 1
  double real = 0;        // kFloat (a float32 widened)
  const char* data = nullptr;
  uint32_t size = 0;
  int8_t ext_type = 0;  // kExt

  /// "nil", "a Boolean", "an integer", ... for messages.
  PLATFORM_API static const char* KindName(Kind k);
};

class MsgPackReader {
 public:
  enum class Status : uint8_t {
    kOk,
    kTruncated,  // the bytes end inside the item
    kBadByte,    // 0xc1, which starts no item
  };

  explicit MsgPackReader(std::string_view bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  /// Reads the item at the current place and steps over it: over its head,
  /// and for a str, bin or ext over its payload too. On a status other than
  /// kOk nothing has moved.
  Status Read(MsgPackItem& item) { return ReadItem<true>(item); }
  /// After Read gave kTruncated: the bytes the item needs from its first
  /// one, at least: its head's while the bytes end inside the head, then
  /// the whole item's (head and payload). Up to 4 GiB and a few bytes.
  uint64_t needed() const { return need_; }
  /// The same for bytes that Read has already found whole and well formed:
  /// without the checks, for reading them again.
  void ReadChecked(MsgPackItem& item) { ReadItem<false>(item); }

  /// Fast paths for the forms most values take: each reads the item and
  /// returns true when the next item has that form (and is whole), else
  /// moves nothing and returns false, leaving the item to Read. With
  /// kBounded false they are for bytes Read has found whole, as
  /// ReadChecked is.
  template <bool kBounded = true>
  bool TakeNil() {
    if ((kBounded && p_ == end_) || static_cast<unsigned char>(*p_) != 0xc0) return false;
    ++p_;
    return true;
  }
  /// A fixarray (under 16 items).
  template <bool kBounded = true>
  bool TakeFixArray(uint32_t& count) {
    if ((kBounded && p_ == end_) || (static_cast<unsigned char>(*p_) & 0xf0) != 0x90) return false;
    count = static_cast<unsigned char>(*p_) & 0x0f;
    ++p_;
    return true;
  }
  /// A bin 8 (under 256 bytes).
  template <bool kBounded = true>
  bool TakeBin8(const char*& data, uint32_t& size) {
    if ((kBounded && remaining() < 2) || static_cast<unsigned char>(*p_) != 0xc4) return false;
    const uint32_t n = static_cast<uint8_t>(p_[1]);
    if (kBounded && n > remaining() - 2) return false;
    data = p_ + 2;
    size = n;
    p_ += 2 + n;
    return true;
  }
  /// A positive fixint, uint 8 or uint 16.
  template <bool kBounded = true>
  bool TakeSmallUnsigned(uint64_t& value) {
    if (kBounded && p_ == end_) return false;
    const auto b = static_cast<unsigned char>(*p_);
    if (b <= 0x7f) {
      value = b;
      ++p_;
      return true;
    }
    if (b == 0xcc && (!kBounded || remaining() >= 2)) {
      value = static_cast<uint8_t>(p_[1]);
      p_ += 2;
      return true;
    }
    if (b == 0xcd && (!kBounded || remaining() >= 3)) {
      value = LoadBigEndian16(p_ + 1);
      p_ += 3;
      return true;
    }
    return false;
  }
  /// A float 64.
  template <bool kBounded = true>
  bool TakeFloat64(double& value) {
    if ((kBounded && remaining() < 9) || static_cast<unsigned char>(*p_) != 0xcb) return false;
    const uint64_t bits = LoadBigEndian64(p_ + 1);
    std::memcpy(&value, &bits, sizeof value);
    p_ += 9;
    return true;
  }
  /// A timestamp 32 (fixext 4 of type -1): whole seconds from 1970 to 2106.
  template <bool kBounded = true>
  bool TakeTimestamp32(int64_t& seconds) {
    if ((kBounded && remaining() < 6) || static_cast<unsigned char>(*p_) != 0xd6 ||
        static_cast<int8_t>(p_[1]) != kTimestampExtType)
      return false;
    seconds = LoadBigEndian32(p_ + 2);
    p_ += 6;
    return true;
  }

  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }
  /// Goes back to an offset an earlier `offset()` gave.
  void Seek(size_t offset) { p_ = begin_ + offset; }

 private:
  template <bool kBounded>
  Status ReadItem(MsgPackItem& item);
  template <bool kBounded>
  Status Payload(MsgPackItem& item, MsgPackItem::Kind kind, size_t head, uint64_t size) {
    if (kBounded && size > remaining() - head) {
      need_ = head + size;
      return Status::kTruncated;
    }
    item.kind = kind;
    item.data = p_ + head;
    item.size = static_cast<uint32_t>(size);
    p_ += head + size;
    return Status::kOk;
  }
  template <bool kBounded>
  Status Fixed(size_t bytes) {
    if (kBounded && remaining() < bytes) {
      need_ = bytes;
      return Status::kTruncated;
    }
    return Status::kOk;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  uint64_t need_ = 0;
};

/// A MessagePack timestamp (ext -1 of 4, 8 or 12 bytes) as seconds and
/// nanoseconds since 1970-01-01; false for another payload size or more than
/// a second of nanoseconds.
PLATFORM_API bool DecodeTimestamp(const MsgPackItem& ext, int64_t& seconds, uint32_t& nanoseconds);

// ---- inline: a packet's rows are read item by item ----

template <bool kBounded>
inline MsgPackReader::Status MsgPackReader::ReadItem(MsgPackItem& item) {
  using Kind = MsgPackItem::Kind;
  if (kBounded && p_ == end_) {
    need_ = 1;
    return Status::kTruncated;
  }
  const auto b = static_cast<unsigned char>(*p_);
  if (b <= 0x7f) {
    item.kind = Kind::kInteger;
    item.negative = false;
    item.integer = b;
    ++p_;
    return Status::kOk;
  }
  if (b >= 0xe0) {
    item.kind = Kind::kInteger;
    item.negative = true;
    item.integer = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(b)));
    ++p_;
    return Status::kOk;
  }
  if (b <= 0x9f) {  // fixmap, fixarray
    item.kind = b <= 0x8f ? Kind::kMap : Kind::kArray;
    item.size = b & 0x0f;
    ++p_;
    return Status::kOk;
  }
  if (b <= 0xbf) return Payload<kBounded>(item, Kind::kStr, 1, b & 0x1f);  // fixstr
  const char* const q = p_ + 1;
  switch (b) {
    case 0xc0:
      item.kind = Kind::kNil;
      ++p_;
      return Status::kOk;
    case 0xc1:
      return Status::kBadByte;
    case 0xc2:
    case 0xc3:
      item.kind = Kind::kBoolean;
      item.integer = b & 1;
      ++p_;
      return Status::kOk;
    case 0xc4:
      return Fixed<kBounded>(2) == Status::kOk ? Payload<kBounded>(item, Kind::kBin, 2, static_cast<uint8_t>(*q))
                                               : Status::kTruncated;
    case 0xc5:
      return Fixed<kBounded>(3) == Status::kOk ? Payload<kBounded>(item, Kind::kBin, 3, LoadBigEndian16(q))
                                               : Status::kTruncated;
    case 0xc6:
      return Fixed<kBounded>(5) == Status::kOk ? Payload<kBounded>(item, Kind::kBin, 5, LoadBigEndian32(q))
                                               : Status::kTruncated;
    case 0xc7:
    case 0xc8:
    case 0xc9: {
      const size_t len_bytes = size_t{1} << (b - 0xc7);  // 1, 2, 4
      if (Fixed<kBounded>(2 + len_bytes) != Status::kOk) return Status::kTruncated;
      const uint64_t n = len_bytes == 1   ? static_cast<uint8_t>(*q)
                         : len_bytes == 2 ? LoadBigEndian16(q)
                                          : LoadBigEndian32(q);
      item.ext_type = static_cast<int8_t>(q[len_bytes]);
      return Payload<kBounded>(item, Kind::kExt, 2 + len_bytes, n);
    }
    case 0xca: {
      if (Fixed<kBounded>(5) != Status::kOk) return Status::kTruncated;
      const uint32_t bits = LoadBigEndian32(q);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      item.kind = Kind::kFloat;
      item.real = f;
      p_ += 5;
      return Status::kOk;
    }
    case 0xcb: {
      if (Fixed<kBounded>(9) != Status::kOk) return Status::kTruncated;
      const uint64_t bits = LoadBigEndian64(q);
      std::memcpy(&item.real, &bits, sizeof item.real);
      item.kind = Kind::kFloat;
      p_ += 9;
      return Status::kOk;
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf:
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const size_t n = size_t{1} << (b & 3);  // 1, 2, 4, 8
      if (Fixed<kBounded>(1 + n) != Status::kOk) return Status::kTruncated;
      uint64_t v = n == 1   ? static_cast<uint8_t>(*q)
                   : n == 2 ? LoadBigEndian16(q)
                   : n == 4 ? LoadBigEndian32(q)
                            : LoadBigEndian64(q);
      item.kind = Kind::kInteger;
      if (b >= 0xd0) {
        // Sign-extend from its width; only a value below zero counts as signed.
        const int shift = 64 - 8 * static_cast<int>(n);
        const int64_t s = static_cast<int64_t>(v << shift) >> shift;
        item.negative = s < 0;
        v = static_cast<uint64_t>(s);
      } else {
        item.negative = false;
      }
      item.integer = v;
      p_ += 1 + n;
      return Status::kOk;
    }
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8:
      if (Fixed<kBounded>(2) != Status::kOk) return Status::kTruncated;
      item.ext_type = static_cast<int8_t>(*q);
      return Payload<kBounded>(item, Kind::kExt, 2, size_t{1} << (b - 0xd4));  // 1, 2, 4, 8, 16
    case 0xd9:
      return Fixed<kBounded>(2) == Status::kOk ? Payload<kBounded>(item, Kind::kStr, 2, static_cast<uint8_t>(*q))
                                               : Status::kTruncated;
    case 0xda:
      return Fixed<kBounded>(3) == Status::kOk ? Payload<kBounded>(item, Kind::kStr, 3, LoadBigEndian16(q))
                                               : Status::kTruncated;
    case 0xdb:
      return Fixed<kBounded>(5) == Status::kOk ? Payload<kBounded>(item, Kind::kStr, 5, LoadBigEndian32(q))
                                               : Status::kTruncated;
    case 0xdc:
    case 0xde:
      if (Fixed<kBounded>(3) != Status::kOk) return Status::kTruncated;
      item.kind = b == 0xdc ? Kind::kArray : Kind::kMap;
      item.size = LoadBigEndian16(q);
      p_ += 3;
      return Status::kOk;
    default:  // 0xdd, 0xdf
      if (Fixed<kBounded>(5) != Status::kOk) return Status::kTruncated;
      item.kind = b == 0xdd ? Kind::kArray : Kind::kMap;
      item.size = LoadBigEndian32(q);
      p_ += 5;
      return Status::kOk;
  }
}

}  // namespace db
