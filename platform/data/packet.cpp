#include "data/packet.h"

#include <cstring>
#include <utility>

#include "data/bigendian.h"
#include "data/msgpackwriter.h"
#include "rtl/datetime.h"
#include "rtl/memory.h"

namespace db {

EDatabaseError::~EDatabaseError() = default;

const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kString:
      return "string";
    case FieldType::kInteger:
      return "integer";
    case FieldType::kFloat:
      return "float";
    case FieldType::kDateTime:
      return "datetime";
  }
  return "unknown";
}

namespace {

void PutFields(MsgPackWriter& w, const std::vector<FieldDef>& fields) {
  w.ArrayHeader(fields.size());
  for (const FieldDef& f : fields) {
    w.ArrayHeader(2);
    w.Str(f.name);
    w.Str(FieldTypeName(f.type));
  }
}

}  // namespace

std::string FieldsValue(const std::vector<FieldDef>& fields) {
  std::string out;
  MsgPackWriter w(out);
  PutFields(w, fields);
  return out;
}

size_t PacketHeaderSize(const std::vector<FieldDef>& fields) { return PacketWriter(fields).ByteSize(); }

PacketWriter::PacketWriter(std::vector<FieldDef> fields) : fields_(std::move(fields)) {
  MsgPackWriter w(out_);
  w.MapHeader(2);  // fields, rows
  w.Str("fields");
  PutFields(w, fields_);
  w.Str("rows");
  // The count is patched in by Finish: rows stream in without knowing how
  // many will come.
  rows_header_at_ = w.Array32Header(0);
}

namespace {

// The stage's free room, as MsgPackWriter writes: the caller made sure the
// value fits.
struct StageOut {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(const char* p, size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
};

// A row's head: an array of up to 65535 fields.
constexpr size_t kRowHeadBytes = 3;

}  // namespace

// A row's array header goes before its first value.
template <class F>
void PacketWriter::Staged(size_t most, F&& write) {
  most += kRowHeadBytes;
  if (staged_ + most > kStageBytes) Flush();
  StageOut out{stage_ + staged_};
  BasicMsgPackWriter<StageOut> w(out);
  if (column_ == 0) w.ArrayHeader(fields_.size());
  write(w);
  staged_ = static_cast<size_t>(out.at - stage_);
}

void PacketWriter::Flush() {
  out_.append(stage_, staged_);
  staged_ = 0;
}

// The row counts once its last value is in.
void PacketWriter::EndValue() {
  if (++column_ == fields_.size()) {
    column_ = 0;
    ++rows_;
  }
}

void PacketWriter::AddNull() {
  Staged(1, [](auto& w) { w.Nil(); });
  EndValue();
}

void PacketWriter::AddInteger(int64_t v) {
  Staged(9, [v](auto& w) { w.Integer(v); });
  EndValue();
}

void PacketWriter::AddFloat(double v) {
  // Always float64, even for whole numbers: readers go by the field type,
  // and a fixed form keeps the value exact.
  Staged(9, [v](auto& w) { w.Float64(v); });
  EndValue();
}

void PacketWriter::AddDateTime(rtl::TDateTime v) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  rtl::DateTimeToUnix(v, seconds, nanoseconds);
  Staged(15, [&](auto& w) { w.Timestamp(seconds, nanoseconds); });
  EndValue();
}

void PacketWriter::AddString(std::string_view cp1252) {
  // bin, not str: str must be UTF-8, and these are CP1252 bytes.
  if (cp1252.size() > 0xffffffffULL) throw EDatabaseError("Data packet: string longer than 4 GB");
  constexpr size_t kBinHeadBytes = 5;
  if (cp1252.size() + kBinHeadBytes + kRowHeadBytes <= kStageBytes) {
    Staged(kBinHeadBytes + cp1252.size(), [&](auto& w) { w.Bin(cp1252); });
  } else {
    // Too long for the stage: straight after what it holds.
    Flush();
    MsgPackWriter w(out_);
    if (column_ == 0) w.ArrayHeader(fields_.size());
    w.Bin(cp1252);
  }
  EndValue();
}

size_t PacketWriter::RowCount() const { return rows_; }

size_t PacketWriter::ByteSize() const { return out_.size() + staged_; }

void PacketWriter::Reserve(size_t bytes) {
  if (bytes <= out_.capacity()) return;
  out_.reserve(bytes);
  rtl::AdviseHugePages(out_.data(), out_.capacity());
}

void PacketWriter::AddRows(std::string_view bytes, size_t rows) {
  if (column_ != 0) throw EDatabaseError("Data packet: rows added inside a row");
  if (bytes.size() + staged_ <= kStageBytes) {
    std::memcpy(stage_ + staged_, bytes.data(), bytes.size());
    staged_ += bytes.size();
  } else {
    Flush();
    out_.append(bytes.data(), bytes.size());
  }
  rows_ += rows;
}

std::string PacketWriter::Finish() {
  if (column_ != 0) {
    throw EDatabaseError("Data packet: row " + std::to_string(rows_ + 1) + " has " + std::to_string(column_) + " of " +
                         std::to_string(fields_.size()) + " values");
  }
  if (rows_ > 0xffffffffULL) throw EDatabaseError("Data packet: too many rows");
  Flush();
  StoreBigEndian32(&out_[rows_header_at_], static_cast<uint32_t>(rows_));
  return std::move(out_);
}

std::string JoinedPacketHeader(const std::vector<FieldDef>& fields, const std::vector<std::string_view>& pieces) {
  // Every piece has this header but for the rows' count, its last 4 bytes.
  std::string head = PacketWriter(fields).Finish();
  const size_t count_at = head.size() - 4;
  uint64_t rows = 0;
  for (std::string_view p : pieces) {
    if (p.size() < head.size() || p.compare(0, count_at, std::string_view(head).substr(0, count_at)) != 0)
      throw EDatabaseError("Data packet: a piece with another header");
    uint64_t n = 0;
    for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(p[count_at + i]);
    rows += n;
  }
  if (rows > 0xffffffffULL) throw EDatabaseError("Data packet: too many rows");
  for (int i = 3; i >= 0; --i) {
    head[count_at + static_cast<size_t>(i)] = static_cast<char>(rows & 0xff);
    rows >>= 8;
  }
  return head;
}

}  // namespace db
