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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appserver/names.h"
#include "data/msgpackwriter.h"
#include "rtl/datetime.h"

namespace appserver {

/// Whole milliseconds since day zero as the seconds and nanoseconds since
/// 1970 of a MessagePack timestamp: what rtl::DateTimeToUnix gives of their
/// date-time.
inline int64_t UnixSeconds(int64_t ms) {
  constexpr int64_t kMsFromDayZeroTo1970 = int64_t{25569} * 86400000;
  ms -= kMsFromDayZeroTo1970;
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}
inline uint32_t UnixNanoseconds(int64_t ms) {
  const int64_t from_1970 = ms - int64_t{25569} * 86400000;
  return static_cast<uint32_t>(from_1970 - UnixSeconds(ms) * 1000) * 1000000u;
}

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
  /// The date-time of `ms`, whole milliseconds since day zero, as
  /// AddDateTime writes it (without the round trip through a day fraction).
  void AddMilliseconds(int64_t ms) {
    Put(15, [ms](auto& w) { w.Timestamp(UnixSeconds(ms), UnixNanoseconds(ms)); });
  }
  /// CP1252 bytes, as a bin (shorter than 4 GB: the caller's names and texts are).
  void AddString(std::string_view cp1252) {
    Put(5 + cp1252.size(), [cp1252](auto& w) { w.Bin(cp1252); });
  }
  /// Values already in the packet's form.
  void AddEncoded(std::string_view bytes) {
    Put(bytes.size(), [bytes](auto& w) { w.Raw(bytes); });
  }

  /// A whole row of at most `most` bytes, written at once by `write(w)`:
  /// MessagePack's writer, with w.Raw(bytes) for values in the packet's form.
  template <class F>
  void PutRow(size_t most, F&& write) {
    Put(most, write);
    ++rows_;
  }

  const char* Data() const { return data_.get(); }
  char* MutableData() { return data_.get(); }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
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
      // Most are a byte or a few (a head, a one-letter text): no call for them.
      if (n <= 8) {
        for (size_t i = 0; i < n; ++i) at[i] = p[i];
      } else {
        std::memcpy(at, p, n);
      }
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

/// The joined columns in the packet's form, made once for the names of a
/// call: a row copies those of its consumer (CDCLIENTE, NMFANTCLIE,
/// CDCONSUMIDOR, CDIDCONSUMID, NMCONSUMIDOR) and of its family
/// (CDFAMILISALD, NMFAMILISALD), the bytes AddJoinedColumns writes for
/// them. A consumer or family with a name CP1252 cannot hold has none: its
/// rows take the way that fails.
class JoinedBytes {
 public:
  void Build(const Names& n) {
    static const Name kMissing;
    std::vector<std::pair<int64_t, int64_t>> keys(n.consumers.size());
    std::vector<bool> keyed(n.consumers.size());
    n.consumer_index.ForEach([&](int64_t a, int64_t b, int32_t i) {
      keys[static_cast<size_t>(i)] = {a, b};
      keyed[static_cast<size_t>(i)] = true;
    });
    consumers_.Make(n.consumers.size(), [&](size_t i, RowBytes& out) {
      const int32_t ci = keyed[i] ? n.client_index.Find(keys[i].first, 0) : -1;
      const Name& client = ci < 0 ? kMissing : n.clients[static_cast<size_t>(ci)];
      const Consumer& c = n.consumers[i];
      if (!keyed[i] || !client.error.empty() || !c.id.error.empty() || !c.name.error.empty()) return false;
      out.AddInteger(keys[i].first);
      AddName(out, client);
      out.AddInteger(keys[i].second);
      AddName(out, c.id);
      AddName(out, c.name);
      return true;
    });
    std::vector<int64_t> families(n.families.size());
    std::vector<bool> family_keyed(n.families.size());
    n.family_index.ForEach([&](int64_t a, int64_t, int32_t i) {
      families[static_cast<size_t>(i)] = a;
      family_keyed[static_cast<size_t>(i)] = true;
    });
    families_.Make(n.families.size(), [&](size_t i, RowBytes& out) {
      if (!family_keyed[i] || !n.families[i].error.empty()) return false;
      out.AddInteger(families[i]);
      AddName(out, n.families[i]);
      return true;
    });
  }

  /// The bytes of consumer `i` (Names::consumers), empty when it has none.
  std::string_view ConsumerBytes(int32_t i) const { return consumers_.Of(i); }
  /// The bytes of family `i` (Names::families), empty when it has none.
  std::string_view FamilyBytes(int32_t i) const { return families_.Of(i); }

 private:
  struct Blocks {
    std::string bytes;
    std::vector<uint32_t> at;  // block i is bytes [at[i], at[i + 1])
    template <class Write>
    void Make(size_t n, Write&& write) {
      RowBytes out;
      at.assign(1, 0);
      for (size_t i = 0; i < n; ++i) {
        const size_t size = out.Size();
        if (!write(i, out)) out.Truncate(size, 0);
        at.push_back(static_cast<uint32_t>(out.Size()));
      }
      bytes.assign(out.Data(), out.Size());
    }
    std::string_view Of(int32_t i) const {
      const auto k = static_cast<size_t>(i);
      return std::string_view(bytes.data() + at[k], at[k + 1] - at[k]);
    }
  };
  static void AddName(RowBytes& out, const Name& n) { n.null ? out.AddNull() : out.AddString(n.cp1252); }

  Blocks consumers_, families_;
};

}  // namespace appserver
