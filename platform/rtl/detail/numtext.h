// Internal to the run-time library: decimal digits of doubles, the digit
// writers and the per-thread cache of parsed patterns that the formatting
// functions share.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/formatsettings.h"

namespace rtl::detail {

/// A value as decimal digits: |v| = 0.d1d2...dn x 10^exp, no trailing
/// zeros; n == 0 means zero.
struct Decimal {
  char digits[24];
  int n = 0;
  int exp = 0;
  bool negative = false;
};

/// The exact binary value rounded to 15 significant digits.
Decimal ToDecimal15(double v);

/// Rounds to `decimals` places (negative: tens, hundreds...), an exact half
/// away from zero.
void RoundDecimal(Decimal& d, int decimals);

/// |v| rounded to `decimals` places through its 15-digit decimal, as a count
/// of 10^-decimals units. False when the value is outside the range the
/// integer path covers (about 1e-7 to 1e15); the Decimal path then applies.
bool RoundToUnits(double a, int decimals, uint64_t& units);

/// ToDecimal15 and RoundDecimal in one, taking the integer path when it can.
Decimal Rounded(double value, int decimals);

/// The longest text PutFixed writes: 330 integer digits (more are not
/// shown), their grouping, the separator and 30 decimals.
constexpr size_t kFixedMaxLength = 330 + 110 + 1 + 30;

/// Writes the integer part (at least `min_int` digits, grouped when
/// `thousands` is set) and `min_dec` to `max_dec` decimals of `d`, at most
/// kFixedMaxLength bytes; returns the end.
char* PutFixed(char* p, const Decimal& d, int min_int, int min_dec, int max_dec, bool thousands,
               const FormatSettings& fs);
/// PutFixed appended to `out`.
void AppendFixed(std::string& out, const Decimal& d, int min_int, int min_dec, int max_dec, bool thousands,
                 const FormatSettings& fs);

/// Appends NAN / INF / -INF and returns true for a value that is no number.
bool AppendNonFinite(std::string& out, double v);

/// The general float text: `precision` significant digits, no trailing
/// zeros, scientific for very large and very small magnitudes ("1,5E20").
void AppendGeneral(std::string& out, double v, int precision, const FormatSettings& fs);

extern const char kDigitPairs[201];

/// Writes v (0..99) as two digits.
inline char* Put2(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

/// Writes the digits of v > 0 so that they end at `end`; returns where they
/// start. The digit writer behind PutInteger and the number pictures.
inline char* PutDigitsBefore(char* end, uint64_t v) {
  char* p = end;
  while (v >= 100) {
    p -= 2;
    Put2(p, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    Put2(p, static_cast<unsigned>(v));
  } else if (v > 0) {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

/// Digits of n > 0.
int DecimalDigits(uint64_t n);

/// A few parsed patterns, looked up by their text. One per thread (see
/// ThreadCache), so entries can carry state without a lock.
template <typename Parsed, Parsed (*Parse)(std::string_view)>
class PatternCache {
 public:
  Parsed& Get(std::string_view key) {
    const Words w = WordsOf(key);
    if (Matches(entries_[last_], w, key)) return entries_[last_].parsed;
    for (int i = 0; i < kSize; ++i) {
      if (Matches(entries_[i], w, key)) {
        last_ = i;
        return entries_[i].parsed;
      }
    }
    Entry& e = entries_[next_];
    last_ = next_;
    next_ = (next_ + 1) % kSize;
    e.key.assign(key.data(), key.size());
    e.words = w;
    e.parsed = Parse(key);
    e.used = true;
    return e.parsed;
  }

 private:
  // A key of up to 16 bytes as two words (its first and last eight bytes,
  // overlapping when shorter), so a hit needs no memcmp.
  struct Words {
    uint64_t head = 0, tail = 0;
    size_t size = 0;
  };
  static Words WordsOf(std::string_view key) {
    Words w;
    w.size = key.size();
    const char* p = key.data();
    const size_t n = key.size();
    if (n >= 8) {
      std::memcpy(&w.head, p, 8);
      std::memcpy(&w.tail, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w.head = a, w.tail = b;
    } else {
      for (size_t i = 0; i < n; ++i) w.head = (w.head << 8) | static_cast<unsigned char>(p[i]);
    }
    return w;
  }

  static constexpr int kSize = 8;
  struct Entry {
    std::string key;
    Words words;
    Parsed parsed;
    bool used = false;
  };
  static bool Matches(const Entry& e, const Words& w, std::string_view key) {
    return e.used && e.words.size == w.size && e.words.head == w.head && e.words.tail == w.tail &&
           (w.size <= 16 || e.key == key);
  }
  Entry entries_[kSize];
  int last_ = 0, next_ = 0;
};

/// The calling thread's instance of T, made on first use and destroyed when
/// the thread ends. The pointer sits in static TLS, so a lookup is one load
/// rather than a call into the dynamic loader.
template <typename T>
T& ThreadCache() {
  static thread_local T* instance __attribute__((tls_model("initial-exec"))) = nullptr;
  if (__builtin_expect(instance == nullptr, 0)) {
    static thread_local std::unique_ptr<T> owner;
    owner.reset(new T);
    instance = owner.get();
  }
  return *instance;
}

}  // namespace rtl::detail
