// Packet rows made aside, whole, before they join a packet: the scan makes
// the rows of one date here and puts them in their order before they are
// written (db::PacketWriter::AddRows). Each value is written by the same
// MessagePack writer as the packet's, so a row's bytes are the ones the
// packet would have made of the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "data/msgpackwriter.h"
#include "rtl/datetime.h"

namespace appserver {

class RowBytes {
 public:
  RowBytes() { Grow(kFirstBytes); }

  /// A row's head: an array of `columns` values, which follow.
  void StartRow(size_t columns) {
    Put(kRowHeadBytes, [&](auto& w) { w.ArrayHeader(columns); });
    ++rows_;
  }
  void AddNull() {
    Put(1, [](auto& w) { w.Nil(); });
  }
  void AddInteger(int64_t v) {
    Put(9, [v](auto& w) { w.Integer(v); });
  }
  void AddFloat(double v) {
    Put(9, [v](auto& w) { w.Float64(v); });
  }
  void AddDateTime(rtl::TDateTime v) {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    rtl::DateTimeToUnix(v, seconds, nanoseconds);
    Put(15, [&](auto& w) { w.Timestamp(seconds, nanoseconds); });
  }
  /// CP1252 bytes, as a bin (shorter than 4 GB: the caller's names and texts are).
  void AddString(std::string_view cp1252) {
    Put(5 + cp1252.size(), [cp1252](auto& w) { w.Bin(cp1252); });
  }
  /// Values already in the packet's form.
  void AddEncoded(std::string_view bytes) {
    Put(bytes.size(), [bytes](auto& w) { w.Raw(bytes); });
  }

  const char* Data() const { return data_.get(); }
  char* MutableData() { return data_.get(); }
  size_t Size() const { return size_; }
  size_t Rows() const { return rows_; }
  /// Back to `size` bytes and `rows` rows (a row that could not be made).
  void Truncate(size_t size, size_t rows) {
    size_ = size;
    rows_ = rows;
  }
  void Clear() { Truncate(0, 0); }

 private:
  static constexpr size_t kFirstBytes = 64 * 1024;
  static constexpr size_t kRowHeadBytes = 3;

  // The free room as MessagePack's writer writes: enough was made for the value.
  struct Out {
    char* at;
    void push_back(char c) { *at++ = c; }
    void append(const char* p, size_t n) {
      std::memcpy(at, p, n);
      at += n;
    }
  };
  struct Writer : db::BasicMsgPackWriter<Out> {
    explicit Writer(Out& o) : db::BasicMsgPackWriter<Out>(o), out(o) {}
    void Raw(std::string_view bytes) { out.append(bytes.data(), bytes.size()); }
    Out& out;
  };
  // Writes one value of at most `most` bytes.
  template <class F>
  void Put(size_t most, F&& write) {
    if (capacity_ - size_ < most) Grow(size_ + most);
    Out o{data_.get() + size_};
    Writer w(o);
    write(w);
    size_ = static_cast<size_t>(o.at - data_.get());
  }
  void Grow(size_t at_least) {
    size_t cap = capacity_ ? capacity_ : kFirstBytes;
    while (cap < at_least) cap *= 2;
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
  size_t rows_ = 0;
};

}  // namespace appserver
