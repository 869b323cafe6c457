#include "data/packet.h"

#include <utility>

#include "data/bigendian.h"
#include "data/msgpackwriter.h"
#include "rtl/datetime.h"

namespace db {

EDatabaseError::~EDatabaseError() = default;

const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kString: return "string";
    case FieldType::kInteger: return "integer";
    case FieldType::kFloat: return "float";
    case FieldType::kDateTime: return "datetime";
  }
  return "unknown";
}

PacketWriter::PacketWriter(std::vector<FieldDef> fields) : fields_(std::move(fields)) {
  MsgPackWriter w(out_);
  w.MapHeader(2);  // fields, rows
  w.Str("fields");
  w.ArrayHeader(fields_.size());
  for (const FieldDef& f : fields_) {
    w.ArrayHeader(2);
    w.Str(f.name);
    w.Str(FieldTypeName(f.type));
  }
  w.Str("rows");
  // The count is patched in by Finish: rows stream in without knowing how
  // many will come.
  rows_header_at_ = w.Array32Header(0);
}

// A row's array header goes before its first value; the row counts once its
// last value is in.
void PacketWriter::BeginValue() {
  if (column_ == 0) MsgPackWriter(out_).ArrayHeader(fields_.size());
}

void PacketWriter::EndValue() {
  if (++column_ == fields_.size()) {
    column_ = 0;
    ++rows_;
  }
}

void PacketWriter::AddNull() {
  BeginValue();
  MsgPackWriter(out_).Nil();
  EndValue();
}

void PacketWriter::AddInteger(int64_t v) {
  BeginValue();
  MsgPackWriter(out_).Integer(v);
  EndValue();
}

void PacketWriter::AddFloat(double v) {
  // Always float64, even for whole numbers: readers go by the field type,
  // and a fixed form keeps the value exact.
  BeginValue();
  MsgPackWriter(out_).Float64(v);
  EndValue();
}

void PacketWriter::AddDateTime(rtl::TDateTime v) {
  BeginValue();
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  rtl::DateTimeToUnix(v, seconds, nanoseconds);
  MsgPackWriter(out_).Timestamp(seconds, nanoseconds);
  EndValue();
}

void PacketWriter::AddString(std::string_view cp1252) {
  // bin, not str: str must be UTF-8, and these are CP1252 bytes.
  if (cp1252.size() > 0xffffffffULL) throw EDatabaseError("Data packet: string longer than 4 GB");
  BeginValue();
  MsgPackWriter(out_).Bin(cp1252);
  EndValue();
}

size_t PacketWriter::RowCount() const { return rows_; }

size_t PacketWriter::ByteSize() const { return out_.size(); }

std::string PacketWriter::Finish() {
  if (column_ != 0) {
    throw EDatabaseError("Data packet: row " + std::to_string(rows_ + 1) + " has " +
                         std::to_string(column_) + " of " + std::to_string(fields_.size()) +
                         " values");
  }
  if (rows_ > 0xffffffffULL) throw EDatabaseError("Data packet: too many rows");
  StoreBigEndian32(&out_[rows_header_at_], static_cast<uint32_t>(rows_));
  return std::move(out_);
}

}  // namespace db
