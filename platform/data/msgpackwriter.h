// The MessagePack writer of the RPC messages and of the data packet: items
// appended to a string, each in the smallest form that holds it (a float
// always as float 64). It checks nothing: a length or count must fit in 32
// bits, and each caller refuses a longer one with its own error before
// writing it. `Out` is a std::string, or anything with its push_back and
// append(const char*, size_t) (the data packet's buffer of rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "data/bigendian.h"

namespace db {

template <class Out>
class BasicMsgPackWriter {
 public:
  explicit BasicMsgPackWriter(Out& out) : out_(out) {}

  void Nil() { Byte(0xc0); }
  void Boolean(bool v) { Byte(v ? 0xc3 : 0xc2); }

  void Integer(int64_t v) {
    if (v >= 0) {
      if (v < 128) {
        Byte(static_cast<unsigned>(v));
      } else if (v <= 0xff) {
        Tagged<1>(0xcc, static_cast<uint64_t>(v));
      } else if (v <= 0xffff) {
        Tagged<2>(0xcd, static_cast<uint64_t>(v));
      } else if (v <= 0xffffffffLL) {
        Tagged<4>(0xce, static_cast<uint64_t>(v));
      } else {
        Tagged<8>(0xcf, static_cast<uint64_t>(v));
      }
    } else if (v >= -32) {
      Byte(static_cast<uint8_t>(v));
    } else if (v >= -128) {
      Tagged<1>(0xd0, static_cast<uint64_t>(v));
    } else if (v >= -32768) {
      Tagged<2>(0xd1, static_cast<uint64_t>(v));
    } else if (v >= -2147483648LL) {
      Tagged<4>(0xd2, static_cast<uint64_t>(v));
    } else {
      Tagged<8>(0xd3, static_cast<uint64_t>(v));
    }
  }

  /// Float 64 even for a whole number: the value stays exact and keeps its
  /// form, whatever a reader makes of integers.
  void Float64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Tagged<8>(0xcb, bits);
  }

  void Str(std::string_view utf8) {
    StrHeader(utf8.size());
    out_.append(utf8.data(), utf8.size());
  }
  void StrHeader(size_t n) {
    if (n < 32) {
      Byte(0xa0 | static_cast<unsigned>(n));
    } else if (n <= 0xff) {
      Tagged<1>(0xd9, n);
    } else if (n <= 0xffff) {
      Tagged<2>(0xda, n);
    } else {
      Tagged<4>(0xdb, n);
    }
  }

  void Bin(std::string_view bytes) {
    BinHeader(bytes.size());
    out_.append(bytes.data(), bytes.size());
  }
  /// The head of a bin whose `n` bytes the caller appends (or sends) after it.
  void BinHeader(size_t n) {
    if (n <= 0xff) {
      Tagged<1>(0xc4, n);
    } else if (n <= 0xffff) {
      Tagged<2>(0xc5, n);
    } else {
      Tagged<4>(0xc6, n);
    }
  }

  void ArrayHeader(size_t n) {
    if (n < 16) {
      Byte(0x90 | static_cast<unsigned>(n));
    } else if (n <= 0xffff) {
      Tagged<2>(0xdc, n);
    } else {
      Tagged<4>(0xdd, n);
    }
  }
  /// An array 32 head whatever the count, for a count known only later:
  /// returns the offset in the string of its four count bytes, for
  /// StoreBigEndian32.
  size_t Array32Header(uint32_t n) {
    Tagged<4>(0xdd, n);
    return out_.size() - 4;
  }

  void MapHeader(size_t n) {
    if (n < 16) {
      Byte(0x80 | static_cast<unsigned>(n));
    } else if (n <= 0xffff) {
      Tagged<2>(0xde, n);
    } else {
      Tagged<4>(0xdf, n);
    }
  }

  /// A timestamp (ext -1) in the smallest of its three forms that holds the
  /// time: 32 bits of seconds, 30 of nanoseconds and 34 of seconds, or
  /// nanoseconds and 64 signed bits of seconds.
  void Timestamp(int64_t seconds, uint32_t nanoseconds) {
    if (seconds >= 0 && (seconds >> 34) == 0) {
      if (nanoseconds == 0 && (seconds >> 32) == 0) {
        char b[6] = {static_cast<char>(0xd6), static_cast<char>(0xff)};  // fixext 4
        StoreBigEndian32(b + 2, static_cast<uint32_t>(seconds));
        out_.append(b, sizeof b);
      } else {
        char b[10] = {static_cast<char>(0xd7), static_cast<char>(0xff)};  // fixext 8
        StoreBigEndian64(b + 2, (uint64_t{nanoseconds} << 34) | static_cast<uint64_t>(seconds));
        out_.append(b, sizeof b);
      }
    } else {
      char b[15] = {static_cast<char>(0xc7), 12, static_cast<char>(0xff)};  // ext 8 of 12 bytes
      StoreBigEndian32(b + 3, nanoseconds);
      StoreBigEndian64(b + 7, static_cast<uint64_t>(seconds));
      out_.append(b, sizeof b);
    }
  }

 private:
  void Byte(unsigned b) { out_.push_back(static_cast<char>(b)); }
  // A type byte and its big-endian payload in one append.
  template <int kBytes>
  void Tagged(unsigned tag, uint64_t v) {
    char b[1 + kBytes];
    b[0] = static_cast<char>(tag);
    if constexpr (kBytes == 1) {
      b[1] = static_cast<char>(v);
    } else if constexpr (kBytes == 2) {
      StoreBigEndian16(b + 1, static_cast<uint16_t>(v));
    } else if constexpr (kBytes == 4) {
      StoreBigEndian32(b + 1, static_cast<uint32_t>(v));
    } else {
      StoreBigEndian64(b + 1, v);
    }
    out_.append(b, sizeof b);
  }

  Out& out_;
};

using MsgPackWriter = BasicMsgPackWriter<std::string>;

}  // namespace db
