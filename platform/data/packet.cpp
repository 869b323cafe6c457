#include "data/packet.h"

#include <cstring>
#include <utility>

#include "rtl/datetime.h"
#include "rtl/memory.h"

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

namespace {

// MessagePack is big-endian throughout.
void PutBE(std::string& out, uint64_t v, int bytes) {
  char buf[8];
  for (int i = bytes - 1; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(bytes));
}

void PutByte(std::string& out, unsigned v) { out.push_back(static_cast<char>(v)); }

// A type byte and its big-endian payload in one append.
void PutTagged(std::string& out, unsigned tag, uint64_t v, int bytes) {
  char buf[9];
  buf[0] = static_cast<char>(tag);
  for (int i = bytes; i >= 1; --i) {
    buf[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(bytes) + 1);
}

void PutStr(std::string& out, std::string_view s) {
  if (s.size() < 32) {
    PutByte(out, 0xa0 | static_cast<unsigned>(s.size()));
  } else if (s.size() <= 0xff) {
    PutTagged(out, 0xd9, s.size(), 1);
  } else if (s.size() <= 0xffff) {
    PutTagged(out, 0xda, s.size(), 2);
  } else {
    PutTagged(out, 0xdb, s.size(), 4);
  }
  out.append(s.data(), s.size());
}

void PutArrayHeader(std::string& out, size_t n) {
  if (n < 16) {
    PutByte(out, 0x90 | static_cast<unsigned>(n));
  } else if (n <= 0xffff) {
    PutTagged(out, 0xdc, n, 2);
  } else {
    PutTagged(out, 0xdd, n, 4);
  }
}

}  // namespace

PacketWriter::PacketWriter(std::vector<FieldDef> fields) : fields_(std::move(fields)) {
  PutByte(out_, 0x82);  // map of two: fields, rows
  PutStr(out_, "fields");
  PutArrayHeader(out_, fields_.size());
  for (const FieldDef& f : fields_) {
    PutByte(out_, 0x92);
    PutStr(out_, f.name);
    PutStr(out_, FieldTypeName(f.type));
  }
  PutStr(out_, "rows");
  // array32 with the count patched in by Finish: rows stream in without
  // knowing how many will come.
  PutByte(out_, 0xdd);
  rows_header_at_ = out_.size();
  PutBE(out_, 0, 4);
}

// A row's array header goes before its first value; the row counts once its
// last value is in.
void PacketWriter::BeginValue() {
  if (column_ == 0) PutArrayHeader(out_, fields_.size());
}

void PacketWriter::EndValue() {
  if (++column_ == fields_.size()) {
    column_ = 0;
    ++rows_;
  }
}

void PacketWriter::AddNull() {
  BeginValue();
  PutByte(out_, 0xc0);
  EndValue();
}

void PacketWriter::AddInteger(int64_t v) {
  BeginValue();
  if (v >= 0) {
    if (v < 128) {
      PutByte(out_, static_cast<unsigned>(v));
    } else if (v <= 0xff) {
      PutTagged(out_, 0xcc, static_cast<uint64_t>(v), 1);
    } else if (v <= 0xffff) {
      PutTagged(out_, 0xcd, static_cast<uint64_t>(v), 2);
    } else if (v <= 0xffffffffLL) {
      PutTagged(out_, 0xce, static_cast<uint64_t>(v), 4);
    } else {
      PutTagged(out_, 0xcf, static_cast<uint64_t>(v), 8);
    }
  } else if (v >= -32) {
    PutByte(out_, static_cast<unsigned>(static_cast<uint8_t>(static_cast<int8_t>(v))));
  } else if (v >= -128) {
    PutTagged(out_, 0xd0, static_cast<uint64_t>(v), 1);
  } else if (v >= -32768) {
    PutTagged(out_, 0xd1, static_cast<uint64_t>(v), 2);
  } else if (v >= -2147483648LL) {
    PutTagged(out_, 0xd2, static_cast<uint64_t>(v), 4);
  } else {
    PutTagged(out_, 0xd3, static_cast<uint64_t>(v), 8);
  }
  EndValue();
}

void PacketWriter::AddFloat(double v) {
  // Always float64, even for whole numbers: readers go by the field type,
  // and a fixed form keeps the value exact.
  BeginValue();
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutTagged(out_, 0xcb, bits, 8);
  EndValue();
}

void PacketWriter::AddDateTime(rtl::TDateTime v) {
  BeginValue();
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  rtl::DateTimeToUnix(v, seconds, nanoseconds);
  if (nanoseconds == 0 && seconds >= 0 && seconds <= 0xffffffffLL) {
    PutByte(out_, 0xd6);  // fixext 4: timestamp 32
    PutTagged(out_, 0xff, static_cast<uint64_t>(seconds), 4);
  } else if (seconds >= 0 && seconds < (int64_t{1} << 34)) {
    PutByte(out_, 0xd7);  // fixext 8: timestamp 64
    PutTagged(out_, 0xff, (uint64_t{nanoseconds} << 34) | static_cast<uint64_t>(seconds), 8);
  } else {
    PutByte(out_, 0xc7);  // ext 8 of 12 bytes: timestamp 96
    PutByte(out_, 12);
    PutTagged(out_, 0xff, nanoseconds, 4);
    PutBE(out_, static_cast<uint64_t>(seconds), 8);
  }
  EndValue();
}

void PacketWriter::AddString(std::string_view cp1252) {
  // bin, not str: str must be UTF-8, and these are CP1252 bytes.
  if (cp1252.size() > 0xffffffffULL) throw EDatabaseError("Data packet: string longer than 4 GB");
  BeginValue();
  if (cp1252.size() <= 0xff) {
    PutTagged(out_, 0xc4, cp1252.size(), 1);
  } else if (cp1252.size() <= 0xffff) {
    PutTagged(out_, 0xc5, cp1252.size(), 2);
  } else {
    PutTagged(out_, 0xc6, cp1252.size(), 4);
  }
  out_.append(cp1252.data(), cp1252.size());
  EndValue();
}

size_t PacketWriter::RowCount() const { return rows_; }

size_t PacketWriter::ByteSize() const { return out_.size(); }

void PacketWriter::Reserve(size_t bytes) {
  if (bytes <= out_.capacity()) return;
  out_.reserve(bytes);
  rtl::AdviseHugePages(out_.data(), out_.capacity());
}

std::string PacketWriter::Finish() {
  if (column_ != 0) {
    throw EDatabaseError("Data packet: row " + std::to_string(rows_ + 1) + " has " +
                         std::to_string(column_) + " of " + std::to_string(fields_.size()) +
                         " values");
  }
  if (rows_ > 0xffffffffULL) throw EDatabaseError("Data packet: too many rows");
  uint64_t n = rows_;
  for (int i = 3; i >= 0; --i) {
    out_[rows_header_at_ + static_cast<size_t>(i)] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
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
