// Byte-level text work, in one place for every layer: copying a short text,
// an integer's digits and finding bytes, all straight into or over a
// caller's room. The formatters, the dataset's fields and the file writer
// use these rather than loops of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "rtl/export.h"

namespace rtl {

/// The most bytes PutInteger writes ("-9223372036854775808").
inline constexpr size_t kMaxIntegerText = 20;

/// The decimal digits of `value`, with '-' first when it is negative, at
/// `out`, which has room for kMaxIntegerText bytes; returns the end.
PLATFORM_API char* PutInteger(char* out, int64_t value);

/// Copies `text` to `out`, which has room for text.size() bytes, and returns
/// the end. Nothing past the text is written. Texts of up to 64 bytes take a
/// few overlapping moves within both ranges: for a field's text, cheaper
/// than a call.
inline char* PutText(char* out, std::string_view text) {
  const char* s = text.data();
  size_t n = text.size();
  char* d = out;
  if (n > 64) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    char a[16], b[16];
    if (n > 32) {
      std::memcpy(a, s, 16), std::memcpy(b, s + 16, 16);
      std::memcpy(d, a, 16), std::memcpy(d + 16, b, 16);
      d += 32, s += 32, n -= 32;
      if (n < 16) {  // 1..15 more, ending where the text ends
        std::memcpy(a, s + n - 16, 16);
        std::memcpy(d + n - 16, a, 16);
        return out + text.size();
      }
    }
    std::memcpy(a, s, 16), std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16), std::memcpy(d + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8), std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8), std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4), std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4), std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0], d[n / 2] = s[n / 2], d[n - 1] = s[n - 1];
  }
  return out + text.size();
}

/// Up to four bytes to look for in texts, eight text bytes at a time: made
/// once, asked of many texts (every text of an answer before it is written).
class ByteSet {
 public:
  /// `bytes` holds one to four bytes.
  explicit ByteSet(std::string_view bytes) {
    for (size_t i = 0; i < 4; ++i) {
      // A set of fewer bytes repeats its first one.
      const auto b = static_cast<unsigned char>(bytes[i < bytes.size() ? i : 0]);
      wanted_[i] = kOnes * b;
    }
  }

  /// True when `text` holds any of the bytes.
  bool In(std::string_view text) const {
    const char* p = text.data();
    const size_t n = text.size();
    // Words that overlap, or that repeat bytes of a short text, test no byte
    // that is not in it.
    if (n >= 8) {
      uint64_t word;
      for (size_t at = 0; at + 8 < n; at += 8) {
        std::memcpy(&word, p + at, 8);
        if (Holds(word)) return true;
      }
      std::memcpy(&word, p + n - 8, 8);
      return Holds(word);
    }
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4), std::memcpy(&b, p + n - 4, 4);
      return Holds(a | uint64_t{b} << 32);
    }
    if (n == 0) return false;
    const uint64_t first = static_cast<unsigned char>(p[0]);
    const uint64_t middle = static_cast<unsigned char>(p[n / 2]);
    const uint64_t last = static_cast<unsigned char>(p[n - 1]);
    return Holds((first * kOnes & ~uint64_t{0xffff00}) | middle << 8 | last << 16);
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ULL;
  // Whether a byte of `word` is one of the wanted: a zero byte of
  // word ^ wanted is a byte equal to it.
  bool Holds(uint64_t word) const {
    uint64_t found = 0;
    for (uint64_t w : wanted_) {
      const uint64_t x = word ^ w;
      found |= (x - kOnes) & ~x & (kOnes << 7);
    }
    return found != 0;
  }

  uint64_t wanted_[4];
};

}  // namespace rtl
