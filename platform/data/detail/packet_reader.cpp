/*
 * Checks the MessagePack bytes of a data packet and decodes its rows, both through one row reader
 * built in a checking and an unchecked form. ScanPacket walks the packet once, fields before rows,
 * recording column types, row count and the offset of every eighth row from row 0. ScanFieldsValue
 * followed by ScanMoreRows does this piece by piece into one Storage. DecodeRow rereads a single
 * row without checks, so it relies on a scan having accepted those bytes. String cells are
 * addresses into the packet, which must outlive them. A fault raises EDatabaseError and can leave
 * the Storage partly filled.
 */
#include "data/detail/packet_reader.h"

#include <cstring>
#include <limits>
#include <string>

#include "data/msgpackreader.h"
#include "rtl/datetime.h"

namespace db {

namespace {

using Item = MsgPackItem;
using Kind = MsgPackItem::Kind;
using Status = MsgPackReader::Status;

// Years 1 to 9999, the range of the date type.
constexpr int64_t kMinUnixSeconds = -62135596800LL;
// Both limits are themselves allowed: the range check refuses only what lies beyond them.
constexpr int64_t kMaxUnixSeconds = 253402300799LL;

// A cell is a plain uint64, so a double travels as its bit pattern; TField::CellAsDouble turns it
// back the same way.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

[[noreturn]] void Fail(const std::string& what) { throw EDatabaseError("Invalid data packet: " + what); }

// Reads one item or fails for bytes that hold none.
void ReadItem(MsgPackReader& r, Item& item, size_t total) {
  // A failed Read moves nothing, so r.offset() still points at the offending byte when the message
  // is built. `total` serves the truncation message alone.
  switch (r.Read(item)) {
    case Status::kOk:
      return;
    case Status::kTruncated:
      Fail("truncated, " + std::to_string(total) + " bytes end inside a value");
    case Status::kBadByte:
      Fail("malformed at byte " + std::to_string(r.offset()));
  }
}

// Messages count rows and fields from 1: index 0 is reported as "1".
std::string Ordinal(size_t index) { return std::to_string(index + 1); }

// The rows' decoding, checked (while the packet is scanned) or trusted (on a
// move, once the packet has been checked): the same reading either way. The
// reader is its own, so its place stays in a register along a row; the
// forms values seldom take go through ReadValue, which reads at an offset.
template <bool kCheck>
class RowReader {
 public:
  // Keeps a reference to `fields` and the bare `types` pointer, so both must outlive the reader,
  // and `types` needs one entry per field.
  RowReader(std::string_view bytes, size_t at, const std::vector<FieldDef>& fields, const FieldType* types)
      : bytes_(bytes), r_(bytes), fields_(fields), types_(types), cols_(fields.size()) {
    r_.Seek(at);
  }

  size_t offset() const { return r_.offset(); }

  // Decodes the row at the reader's place and stops at the start of the next. The caller provides
  // cols_ cells and lengths and cols_ / 64 + 1 null words. `row` is used for messages only.
  void Read(size_t row, uint64_t* cells, uint32_t* lengths, uint64_t* nulls) {
    uint32_t count;
    // A fixarray covers rows of up to 15 values; a wider row has a longer array head, which the
    // general item read handles.
    if (!r_.template TakeFixArray<kCheck>(count)) {
      Item item;
      Next(r_, item);
      if (kCheck && item.kind != Kind::kArray)
        Fail("row " + Ordinal(row) + " is " + Item::KindName(item.kind) + ", not an array");
      count = item.size;
    }
    // The loop below takes exactly cols_ values, so a row of another length would put every later
    // read out of step.
    if (kCheck && count != cols_) {
      Fail("row " + Ordinal(row) + " has " + std::to_string(count) + " values for " + std::to_string(cols_) +
           " fields");
    }
    nulls[0] = 0;
    // Clears as many words as the callers allocate: 70 fields use words 0 and 1, and 64 fields
    // also clear word 1 although no bit of it is used.
    for (size_t w = 1; w <= cols_ / 64; ++w) nulls[w] = 0;
    for (size_t col = 0; col < cols_; ++col) {
      // The form the server writes each type in first, then nil; any other
      // form of the value (and every fault) the general way.
      switch (types_[col]) {
        case FieldType::kString: {
          const char* data;
          if (r_.template TakeBin8<kCheck>(data, lengths[col])) {
            // The cell keeps the address of the text, not a copy, so the bytes must neither move
            // nor be freed while the row is in use.
            cells[col] = reinterpret_cast<uintptr_t>(data);
            continue;
          }
          break;
        }
        case FieldType::kInteger:
          // Takes values from 0 to 65535; negative and larger integers fall through to ReadValue.
          if (r_.template TakeSmallUnsigned<kCheck>(cells[col])) continue;
          break;
        case FieldType::kDateTime: {
          int64_t seconds;
          if (r_.template TakeTimestamp32<kCheck>(seconds)) {
            // No range check is needed here: 32 unsigned bits of seconds end in 2106, well inside
            // the limits that ReadValue tests.
            cells[col] = Bits(rtl::UnixToDateTime(seconds, 0));
            continue;
          }
          break;
        }
        case FieldType::kFloat: {
          double v;
          if (r_.template TakeFloat64<kCheck>(v)) {
            cells[col] = Bits(v);
            continue;
          }
          break;
        }
      }
      // The attempts above move nothing when they fail, so the reader still stands at the start of
      // this value.
      if (r_.template TakeNil<kCheck>()) {
        // Column 70 sets bit 6 of word 1. The length of a null string keeps its earlier content,
        // so the null bit has to be tested before the cell is used.
        nulls[col >> 6] |= uint64_t{1} << (col & 63);
        cells[col] = 0;
        continue;
      }
      // Both readers cover the same bytes, so the offset ReadValue returns can be handed straight
      // back to the row's own reader.
      r_.Seek(ReadValue(r_.offset(), row, col, cells, lengths));
    }
  }

 private:
  // Reads the value at `at` into its cell; returns where the next one starts.
  size_t ReadValue(size_t at, size_t row, size_t col, uint64_t* cells, uint32_t* lengths) {
    MsgPackReader r(bytes_);
    r.Seek(at);
    Item item;
    Next(r, item);
    const FieldType type = types_[col];
    switch (item.kind) {
      case Kind::kNil:
        break;  // taken before
      case Kind::kInteger:
        // The sign decides the conversion: -1 is stored as an all-ones uint64, and converting that
        // as unsigned would give about 1.8e19 instead of -1.0.
        if (type == FieldType::kFloat) {
          // Whole floats may arrive as integers from other writers.
          cells[col] = Bits(item.negative ? static_cast<double>(static_cast<int64_t>(item.integer))
                                          : static_cast<double>(item.integer));
        } else {
          if (kCheck) {
            if (type != FieldType::kInteger) WrongType(row, col, "an integer");
            // TField reads the cell back as an int64, so 9223372036854775808 and above would come
            // out negative.
            if (!item.negative && item.integer > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              FailValue(row, col, "integer out of range");
          }
          // A negative value is already sign-extended to 64 bits, so its bits fit the cell
          // unchanged.
          cells[col] = item.integer;
        }
        break;
      case Kind::kFloat:
        if (kCheck && type != FieldType::kFloat) WrongType(row, col, "a float");
        cells[col] = Bits(item.real);
        break;
      case Kind::kBin:
        if (kCheck && type != FieldType::kString) WrongType(row, col, "a bin");
        cells[col] = reinterpret_cast<uintptr_t>(item.data);
        lengths[col] = item.size;
        break;
      case Kind::kExt: {
        if (kCheck) {
          if (type != FieldType::kDateTime) WrongType(row, col, "an ext");
          if (item.ext_type != kTimestampExtType) WrongType(row, col, "an ext that is no timestamp");
          // Testing the size first leaves excess nanoseconds as the one reason for DecodeTimestamp
          // to return false below.
          if (item.size != 4 && item.size != 8 && item.size != 12)
            FailValue(row, col, "timestamp of " + std::to_string(item.size) + " bytes");
        }
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        const bool ok = DecodeTimestamp(item, seconds, nanoseconds);
        if (kCheck) {
          if (!ok) FailValue(row, col, "timestamp with more than a second of nanoseconds");
          if (seconds < kMinUnixSeconds || seconds > kMaxUnixSeconds) FailValue(row, col, "timestamp out of range");
        }
        cells[col] = Bits(rtl::UnixToDateTime(seconds, nanoseconds));
        break;
      }
      case Kind::kBoolean:
        // The unchecked form has nothing to do for this kind or those below, since the scan
        // refuses a packet that holds them in a row.
        if (kCheck) WrongType(row, col, "a Boolean");
        break;
      case Kind::kStr:
        if (kCheck) WrongType(row, col, "a str (text of a string column travels as bin)");
        break;
      case Kind::kArray:
      case Kind::kMap:
        if (kCheck) Fail("row " + Ordinal(row) + ": nesting deeper than a row");
        break;
    }
    return r.offset();
  }

  // The unchecked form skips bounds and format tests, which holds only for bytes a checked pass
  // has already read.
  void Next(MsgPackReader& r, Item& item) {
    if (kCheck) {
      ReadItem(r, item, bytes_.size());
    } else {
      r.ReadChecked(item);
    }
  }
  [[noreturn]] void FailValue(size_t row, size_t col, const std::string& what) {
    Fail("row " + Ordinal(row) + ", field '" + fields_[col].name + "': " + what);
  }
  [[noreturn]] void WrongType(size_t row, size_t col, const char* got) {
    const FieldType t = types_[col];
    FailValue(row, col,
              std::string(got) + (t == FieldType::kInteger ? " in an " : " in a ") + FieldTypeName(t) + " column");
  }

  std::string_view bytes_;
  MsgPackReader r_;
  const std::vector<FieldDef>& fields_;
  const FieldType* types_;
  size_t cols_;
};

// The name must match exactly. An unknown one is cut to 40 bytes, so a huge string in the packet
// cannot swell the message.
FieldType TypeNamed(std::string_view type, const std::string& field) {
  static const FieldType kTypes[] = {FieldType::kString, FieldType::kInteger, FieldType::kFloat, FieldType::kDateTime};
  for (FieldType t : kTypes) {
    if (type == FieldTypeName(t)) return t;
  }
  Fail("field '" + field + "' has unknown type '" + std::string(type.substr(0, 40)) + "'");
}

// Appends the columns to `out` in packet order; that order is the column index used by cells,
// lengths and null bits.
void ScanFields(MsgPackReader& r, size_t total, std::vector<FieldDef>& out) {
  Item item;
  ReadItem(r, item, total);
  if (item.kind != Kind::kArray) Fail(std::string("'fields' is ") + Item::KindName(item.kind) + ", not an array");
  // Each field takes at least three bytes: a pair header and two values.
  if (item.size > total / 3) {
    Fail("'fields' claims " + std::to_string(item.size) + " fields, more than the packet holds");
  }
  const uint32_t n = item.size;
  // Reserving comes after the count was held against the packet size, so memory stays in
  // proportion to the bytes received.
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string not_a_pair = "field " + Ordinal(i) + " is not a [name, type] pair";
    ReadItem(r, item, total);
    if (item.kind != Kind::kArray || item.size != 2) Fail(not_a_pair);
    ReadItem(r, item, total);
    // A column name may be a str or a bin, while the type name after it must be a str.
    if (item.kind != Kind::kStr && item.kind != Kind::kBin) Fail(not_a_pair);
    std::string name(item.data, item.size);
    ReadItem(r, item, total);
    if (item.kind != Kind::kStr) Fail(not_a_pair);
    const FieldType type = TypeNamed(std::string_view(item.data, item.size), name);
    out.push_back(FieldDef{std::move(name), type});
  }
}

void ScanRows(std::string_view bytes, MsgPackReader& r, size_t total, TClientDataSet::Storage& out) {
  Item item;
  ReadItem(r, item, total);
  if (item.kind != Kind::kArray) Fail(std::string("'rows' is ") + Item::KindName(item.kind) + ", not an array");
  // Each row takes at least its header and a byte per value; checking that
  // first keeps a forged count from allocating.
  const size_t cols = out.cols();
  // With 300 bytes and 2 columns at most 100 rows pass. The 1 for the row header also keeps the
  // divisor above zero when there are no columns.
  if (item.size > total / (1 + cols)) {
    Fail("'rows' claims " + std::to_string(item.size) + " rows, more than the packet holds");
  }
  out.rows = item.size;
  // 20 rows reserve 20 / 8 + 1 = 3 marks, for rows 0, 8 and 16.
  out.marks.reserve(out.rows / TClientDataSet::Storage::kRowsPerMark + 1);
  out.types.reserve(cols);
  for (const FieldDef& f : out.fields) out.types.push_back(f.type);
  // Scratch buffers: each row overwrites the last, since the scan keeps offsets and not values.
  std::vector<uint64_t> cells(cols);
  std::vector<uint32_t> lengths(cols);
  std::vector<uint64_t> nulls(cols / 64 + 1);
  RowReader<true> rows(bytes, r.offset(), out.fields, out.types.data());
  for (size_t row = 0; row < out.rows; ++row) {
    if (row % TClientDataSet::Storage::kRowsPerMark == 0) out.marks.push_back(rows.offset());
    rows.Read(row, cells.data(), lengths.data(), nulls.data());
  }
  // The row reader advanced on its own, so the packet's reader must be moved past the rows before
  // the next key is read.
  r.Seek(rows.offset());
}

}  // namespace

void ScanPacket(const Variant& packet, TClientDataSet::Storage& out) {
  const std::string& bytes = packet.AsString();
  if (bytes.empty()) Fail("no bytes");
  const size_t total = bytes.size();
  MsgPackReader r(bytes);
  Item item;
  ReadItem(r, item, total);
  if (item.kind != Kind::kMap) Fail(std::string("expected a map, got ") + Item::KindName(item.kind));
  bool seen_fields = false, seen_rows = false;
  for (uint32_t k = 0, keys = item.size; k < keys; ++k) {
    ReadItem(r, item, total);
    if (item.kind != Kind::kStr) Fail(std::string("a key is ") + Item::KindName(item.kind) + ", not a string");
    const std::string_view key(item.data, item.size);
    if (key == "fields") {
      if (seen_fields) Fail("'fields' twice");
      seen_fields = true;
      ScanFields(r, total, out.fields);
    } else if (key == "rows") {
      // Rows can be checked only against known column types, so the order of the two keys matters.
      if (!seen_fields) Fail("'rows' before 'fields'");
      if (seen_rows) Fail("'rows' twice");
      seen_rows = true;
      ScanRows(bytes, r, total, out);
    } else {
      Fail("unknown key '" + std::string(key.substr(0, 40)) + "'");
    }
  }
  if (!seen_fields) Fail("no 'fields'");
  if (!seen_rows) Fail("no 'rows'");
  if (!r.AtEnd()) Fail(std::to_string(r.remaining()) + " bytes after its end");
  // Set only once the whole packet has passed. The view in `bytes` stays valid because the variant
  // kept beside it holds the bytes.
  out.packet = packet;
  out.bytes = bytes;
}

void ScanFieldsValue(std::string_view value, TClientDataSet::Storage& out) {
  if (value.empty()) Fail("no fields");
  MsgPackReader r(value);
  ScanFields(r, value.size(), out.fields);
  if (!r.AtEnd()) Fail(std::to_string(r.remaining()) + " bytes after the fields");
  out.types.clear();
  for (const FieldDef& f : out.fields) out.types.push_back(f.type);
}

// Continues from out.rows, so marks and row numbers run on across pieces: after a piece of 5 rows,
// the next mark falls on the fourth row of the following one. Offsets must therefore be measured
// from the same start in each call.
void ScanMoreRows(std::string_view bytes, size_t at, TClientDataSet::Storage& out) {
  const size_t cols = out.cols();
  if (cols == 0) Fail("rows of no fields");
  std::vector<uint64_t> cells(cols);
  std::vector<uint32_t> lengths(cols);
  std::vector<uint64_t> nulls(cols / 64 + 1);
  RowReader<true> rows(bytes, at, out.fields, out.types.data());
  // The piece has to end exactly at a row's end; a row cut short raises the truncation error.
  while (rows.offset() < bytes.size()) {
    if (out.rows % TClientDataSet::Storage::kRowsPerMark == 0) out.marks.push_back(rows.offset());
    rows.Read(out.rows, cells.data(), lengths.data(), nulls.data());
    ++out.rows;
  }
}

// `at` must be the start of a row, such as a mark or the value an earlier call returned; nothing
// here would notice another offset. The row number 0 is a filler, as the unchecked form builds no
// messages.
size_t DecodeRow(const TClientDataSet::Storage& st, size_t at, uint64_t* cells, uint32_t* lengths, uint64_t* nulls) {
  RowReader<false> r(st.bytes, at, st.fields, st.types.data());
  r.Read(0, cells, lengths, nulls);
  return r.offset();
}

}  // namespace db
