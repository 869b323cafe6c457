#include "net/rpccodec.h"

#include <cstring>
#include <limits>

#include "net/netconsts.h"
#include "rtl/cp1252.h"
#include "rtl/datetime.h"
#include "rtl/resources.h"

namespace net {

EProtocolError::~EProtocolError() = default;

namespace {

// ---- writing ---------------------------------------------------------------

void Put8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void Put16(std::string& out, uint16_t v) {
  char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 2);
}
void Put32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out.append(b, 4);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

void PutInt(std::string& out, int64_t v) {
  if (v >= 0) {
    if (v < 128) {
      Put8(out, static_cast<uint8_t>(v));
    } else if (v <= 0xff) {
      Put8(out, 0xcc);
      Put8(out, static_cast<uint8_t>(v));
    } else if (v <= 0xffff) {
      Put8(out, 0xcd);
      Put16(out, static_cast<uint16_t>(v));
    } else if (v <= 0xffffffffLL) {
      Put8(out, 0xce);
      Put32(out, static_cast<uint32_t>(v));
    } else {
      Put8(out, 0xcf);
      Put64(out, static_cast<uint64_t>(v));
    }
  } else if (v >= -32) {
    Put8(out, static_cast<uint8_t>(v));
  } else if (v >= -128) {
    Put8(out, 0xd0);
    Put8(out, static_cast<uint8_t>(v));
  } else if (v >= -32768) {
    Put8(out, 0xd1);
    Put16(out, static_cast<uint16_t>(v));
  } else if (v >= std::numeric_limits<int32_t>::min()) {
    Put8(out, 0xd2);
    Put32(out, static_cast<uint32_t>(v));
  } else {
    Put8(out, 0xd3);
    Put64(out, static_cast<uint64_t>(v));
  }
}

// MessagePack frames lengths and counts in at most 32 bits: anything longer
// is refused rather than written with a length that wraps.
size_t Framed(size_t n, const char* what) {
  if (n > 0xffffffffULL)
    throw EProtocolError(std::string(what) + " of " + std::to_string(n) + " is over the 4294967295 MessagePack can frame");
  return n;
}

void PutStr(std::string& out, std::string_view utf8) {
  size_t n = Framed(utf8.size(), "a text");
  if (n < 32) {
    Put8(out, static_cast<uint8_t>(0xa0 | n));
  } else if (n <= 0xff) {
    Put8(out, 0xd9);
    Put8(out, static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    Put8(out, 0xda);
    Put16(out, static_cast<uint16_t>(n));
  } else {
    Put8(out, 0xdb);
    Put32(out, static_cast<uint32_t>(n));
  }
  out.append(utf8);
}

void PutBin(std::string& out, std::string_view bytes) {
  size_t n = Framed(bytes.size(), "a byte array");
  if (n <= 0xff) {
    Put8(out, 0xc4);
    Put8(out, static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    Put8(out, 0xc5);
    Put16(out, static_cast<uint16_t>(n));
  } else {
    Put8(out, 0xc6);
    Put32(out, static_cast<uint32_t>(n));
  }
  out.append(bytes);
}

void PutArrayHeader(std::string& out, size_t n) {
  Framed(n, "an array");
  if (n < 16) {
    Put8(out, static_cast<uint8_t>(0x90 | n));
  } else if (n <= 0xffff) {
    Put8(out, 0xdc);
    Put16(out, static_cast<uint16_t>(n));
  } else {
    Put8(out, 0xdd);
    Put32(out, static_cast<uint32_t>(n));
  }
}

// The smallest of the three timestamp forms that holds the value.
void PutTimestamp(std::string& out, rtl::TDateTime when) {
  int64_t sec = 0;
  uint32_t nsec = 0;
  rtl::DateTimeToUnix(when, sec, nsec);
  if (sec >= 0 && (sec >> 34) == 0) {
    if (nsec == 0 && (sec >> 32) == 0) {
      Put8(out, 0xd6);
      Put8(out, 0xff);
      Put32(out, static_cast<uint32_t>(sec));
    } else {
      Put8(out, 0xd7);
      Put8(out, 0xff);
      Put64(out, (static_cast<uint64_t>(nsec) << 34) | static_cast<uint64_t>(sec));
    }
  } else {
    Put8(out, 0xc7);
    Put8(out, 12);
    Put8(out, 0xff);
    Put32(out, nsec);
    Put64(out, static_cast<uint64_t>(sec));
  }
}

// ---- reading ---------------------------------------------------------------

uint64_t Be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// What the first byte of a value says about it.
struct Head {
  int header;          // bytes before the payload (type byte, lengths, ext type)
  int length_bytes;    // how many of them hold the payload length or count
  uint64_t fixed;      // payload length (or count) when it is in the type byte
  enum Kind { kLeaf, kArray, kMap } kind;
};

// Returns false for 0xc1, the one byte that starts no value.
bool ReadHead(unsigned char b, Head& h) {
  h = Head{1, 0, 0, Head::kLeaf};
  if (b <= 0x7f || b >= 0xe0) return true;
  if (b <= 0x8f) { h.kind = Head::kMap; h.fixed = b & 0x0f; return true; }
  if (b <= 0x9f) { h.kind = Head::kArray; h.fixed = b & 0x0f; return true; }
  if (b <= 0xbf) { h.fixed = b & 0x1f; return true; }
  switch (b) {
    case 0xc0: case 0xc2: case 0xc3: return true;
    case 0xc4: case 0xd9: h.header = 2; h.length_bytes = 1; return true;
    case 0xc5: case 0xda: h.header = 3; h.length_bytes = 2; return true;
    case 0xc6: case 0xdb: h.header = 5; h.length_bytes = 4; return true;
    case 0xc7: h.header = 3; h.length_bytes = 1; return true;
    case 0xc8: h.header = 4; h.length_bytes = 2; return true;
    case 0xc9: h.header = 6; h.length_bytes = 4; return true;
    case 0xca: h.fixed = 4; return true;
    case 0xcb: h.fixed = 8; return true;
    case 0xcc: case 0xd0: h.fixed = 1; return true;
    case 0xcd: case 0xd1: h.fixed = 2; return true;
    case 0xce: case 0xd2: h.fixed = 4; return true;
    case 0xcf: case 0xd3: h.fixed = 8; return true;
    case 0xd4: h.header = 2; h.fixed = 1; return true;
    case 0xd5: h.header = 2; h.fixed = 2; return true;
    case 0xd6: h.header = 2; h.fixed = 4; return true;
    case 0xd7: h.header = 2; h.fixed = 8; return true;
    case 0xd8: h.header = 2; h.fixed = 16; return true;
    case 0xdc: h.kind = Head::kArray; h.header = 3; h.length_bytes = 2; return true;
    case 0xdd: h.kind = Head::kArray; h.header = 5; h.length_bytes = 4; return true;
    case 0xde: h.kind = Head::kMap; h.header = 3; h.length_bytes = 2; return true;
    case 0xdf: h.kind = Head::kMap; h.header = 5; h.length_bytes = 4; return true;
    default: return false;  // 0xc1
  }
}

std::string Hex(unsigned char b) {
  const char* d = "0123456789abcdef";
  return std::string("0x") + d[b >> 4] + d[b & 15];
}

}  // namespace

// ---- FrameScanner ------------------------------------------------------------

void FrameScanner::Reset() {
  pos_ = 0;
  need_ = 1;
  open_.clear();
  started_ = false;
}

size_t FrameScanner::Scan(const char* buffer, size_t size) {
  const auto* buf = reinterpret_cast<const unsigned char*>(buffer);
  auto wait_for = [&](uint64_t bytes) {
    if (bytes > limits_.max_message_bytes)
      throw EProtocolError(
          rtl::FmtLoadStr(res::SMessageTooLarge, {static_cast<long long>(limits_.max_message_bytes)}));
    need_ = static_cast<size_t>(bytes);
    return size_t{0};
  };
  while (!started_ || !open_.empty()) {
    if (size < pos_ + 1) return wait_for(pos_ + 1);
    Head h;
    if (!ReadHead(buf[pos_], h))
      throw EProtocolError("byte " + Hex(buf[pos_]) + " at offset " + std::to_string(pos_) +
                           " starts no value");
    if (size < pos_ + h.header) return wait_for(pos_ + h.header);
    uint64_t n = h.length_bytes ? Be(buf + pos_ + 1, h.length_bytes) : h.fixed;
    uint64_t payload = 0;
    if (h.kind == Head::kLeaf) {
      payload = n;
    } else {
      uint64_t limit = h.kind == Head::kArray ? limits_.max_array : limits_.max_map;
      if (n > limit)
        throw EProtocolError(std::string(h.kind == Head::kArray ? "array" : "map") + " of " +
                             std::to_string(n) + " elements (at most " + std::to_string(limit) +
                             ")");
      if (n > 0 && open_.size() + 1 > limits_.max_depth)
        throw EProtocolError("values nested deeper than " + std::to_string(limits_.max_depth));
      if (h.kind == Head::kMap) n *= 2;
    }
    uint64_t end = pos_ + h.header + payload;
    // Every element takes a byte at least: a count the limit cannot hold
    // fails now, not after its bytes arrived.
    uint64_t least = end + (h.kind == Head::kLeaf ? 0 : n);
    if (least > limits_.max_message_bytes) return wait_for(least);
    if (size < end) return wait_for(end);
    pos_ = static_cast<size_t>(end);
    started_ = true;
    if (!open_.empty()) --open_.back();
    if (h.kind != Head::kLeaf && n > 0) {
      open_.push_back(n);
    } else {
      while (!open_.empty() && open_.back() == 0) open_.pop_back();
    }
  }
  return pos_;
}

// ---- encoding --------------------------------------------------------------

namespace {

// Bytes from this size on may be left out of the encoded message as its tail.
constexpr size_t kTailBytes = size_t{64} << 10;

// `tail`: set when `v` ends the message and may hand over its bytes.
void EncodeValue(std::string& out, const db::Variant& v, std::string_view* tail) {
  using T = db::Variant::Type;
  switch (v.type()) {
    case T::kEmpty:
    case T::kNull:
      Put8(out, 0xc0);
      break;
    case T::kBoolean:
      Put8(out, v.AsBoolean() ? 0xc3 : 0xc2);
      break;
    case T::kInteger:
      PutInt(out, v.AsInteger());
      break;
    case T::kFloat: {
      // Always float64: a whole amount must not turn into an integer.
      double d = v.AsFloat();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      Put8(out, 0xcb);
      Put64(out, bits);
      break;
    }
    case T::kDate:
      PutTimestamp(out, v.AsDate());
      break;
    case T::kString:
      PutStr(out, rtl::Cp1252ToUtf8(v.AsString()));
      break;
    case T::kBytes:
      if (tail && v.AsString().size() >= kTailBytes) {
        // A bin32 header; the bytes follow as the tail.
        Put8(out, 0xc6);
        Put32(out, static_cast<uint32_t>(Framed(v.AsString().size(), "a byte array")));
        *tail = v.AsString();
      } else {
        PutBin(out, v.AsString());
      }
      break;
    case T::kArray: {
      const auto& items = v.AsArray();
      PutArrayHeader(out, items.size());
      for (size_t i = 0; i < items.size(); ++i)
        EncodeValue(out, items[i], i + 1 == items.size() ? tail : nullptr);
      break;
    }
  }
}

}  // namespace

void EncodeVariant(std::string& out, const db::Variant& v) { EncodeValue(out, v, nullptr); }

void EncodeRequest(std::string& out, uint32_t id, std::string_view method,
                   const std::vector<db::Variant>& params) {
  Put8(out, 0x94);
  Put8(out, 0x00);
  PutInt(out, id);
  PutStr(out, method);
  PutArrayHeader(out, params.size());
  for (const auto& p : params) EncodeVariant(out, p);
}

void EncodeResult(std::string& out, uint32_t id, const db::Variant& result) {
  EncodeResult(out, id, result, nullptr);
}

void EncodeResult(std::string& out, uint32_t id, const db::Variant& result, std::string_view* tail) {
  if (tail) *tail = std::string_view();
  Put8(out, 0x94);
  Put8(out, 0x01);
  PutInt(out, id);
  Put8(out, 0xc0);
  EncodeValue(out, result, tail);
}

bool EncodeResultHead(std::string& out, uint32_t id, const std::vector<db::Variant>& before, size_t tail_size) {
  if (tail_size < kTailBytes) return false;
  Put8(out, 0x94);
  Put8(out, 0x01);
  PutInt(out, id);
  Put8(out, 0xc0);
  PutArrayHeader(out, before.size() + 1);
  for (const auto& v : before) EncodeValue(out, v, nullptr);
  Put8(out, 0xc6);
  Put32(out, static_cast<uint32_t>(Framed(tail_size, "a byte array")));
  return true;
}

void EncodeError(std::string& out, uint32_t id, int code, std::string_view message) {
  Put8(out, 0x94);
  Put8(out, 0x01);
  PutInt(out, id);
  Put8(out, 0x82);
  PutStr(out, "code");
  PutInt(out, code);
  PutStr(out, "message");
  PutStr(out, message);
  Put8(out, 0xc0);
}

// ---- decoding --------------------------------------------------------------

namespace {

// Bins this large may take over the receive buffer instead of being copied.
constexpr size_t kTakeOverBytes = size_t{1} << 20;
// A recursion guard only: FrameScanner has applied the real limits.
constexpr uint32_t kMaxDecodeDepth = 32;

class Reader {
 public:
  Reader(std::string_view data, std::string* owner = nullptr)
      : begin_(reinterpret_cast<const unsigned char*>(data.data())),
        p_(begin_),
        end_(begin_ + data.size()),
        owner_(owner) {}

  bool AtEnd() const { return taken_ || p_ == end_; }
  // The first value that could not be read as a Variant (a string CP1252
  // cannot hold, a timestamp outside the dates); it reads as Null.
  std::string convert_error;
  std::string convert_text;  // when that value is a string: its bytes as they came
  unsigned char Peek() {
    Need(1);
    return *p_;
  }

  db::Variant Value(uint32_t depth) {
    if (depth > kMaxDecodeDepth) throw EProtocolError("values nested too deep");
    unsigned char b = Peek();
    Head h;
    if (!ReadHead(b, h)) throw EProtocolError("byte " + Hex(b) + " starts no value");
    if (b <= 0x7f) { ++p_; return db::Variant(static_cast<int64_t>(b)); }
    if (b >= 0xe0) { ++p_; return db::Variant(static_cast<int64_t>(static_cast<int8_t>(b))); }
    if (h.kind == Head::kMap) throw EProtocolError("a map where a value was expected");
    if (h.kind == Head::kArray) {
      uint64_t n = Length(h);
      std::vector<db::Variant> items;
      items.reserve(static_cast<size_t>(n));
      for (uint64_t i = 0; i < n; ++i) items.push_back(Value(depth + 1));
      return db::Variant(std::move(items));
    }
    switch (b) {
      case 0xc0: ++p_; return db::Variant::Null();
      case 0xc2: ++p_; return db::Variant(false);
      case 0xc3: ++p_; return db::Variant(true);
      case 0xca: {
        uint32_t bits = static_cast<uint32_t>(Fixed(1, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return db::Variant(static_cast<double>(f));
      }
      case 0xcb: {
        uint64_t bits = Fixed(1, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return db::Variant(d);
      }
      case 0xcc: return db::Variant(static_cast<int64_t>(Fixed(1, 1)));
      case 0xcd: return db::Variant(static_cast<int64_t>(Fixed(1, 2)));
      case 0xce: return db::Variant(static_cast<int64_t>(Fixed(1, 4)));
      case 0xcf: {
        uint64_t v = Fixed(1, 8);
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          throw EProtocolError("integer " + std::to_string(v) + " out of range");
        return db::Variant(static_cast<int64_t>(v));
      }
      case 0xd0: return db::Variant(static_cast<int64_t>(static_cast<int8_t>(Fixed(1, 1))));
      case 0xd1: return db::Variant(static_cast<int64_t>(static_cast<int16_t>(Fixed(1, 2))));
      case 0xd2: return db::Variant(static_cast<int64_t>(static_cast<int32_t>(Fixed(1, 4))));
      case 0xd3: return db::Variant(static_cast<int64_t>(Fixed(1, 8)));
      default: break;
    }
    if ((b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb)) {
      std::string_view s = Payload(h);
      try {
        return db::Variant(rtl::Utf8ToCp1252(s));
      } catch (const rtl::EConvertError& e) {
        // The message stays readable; the caller decides what the bad
        // string means (an argument error, a protocol error).
        if (convert_error.empty()) convert_text = std::string(s);
        return BadValue(e.what());
      }
    }
    if (b >= 0xc4 && b <= 0xc6) return Bin(h);
    // ext: fixext 1..16 and ext 8/16/32; only the timestamp is a Variant.
    uint64_t n = Length(h);
    Need(h.header + n);
    int8_t type = static_cast<int8_t>(p_[h.header - 1]);
    const unsigned char* d = p_ + h.header;
    p_ += h.header + n;
    if (type != -1) throw EProtocolError("extension type " + std::to_string(type) + " is no value");
    int64_t sec;
    uint32_t nsec;
    if (n == 4) {
      sec = static_cast<int64_t>(Be(d, 4));
      nsec = 0;
    } else if (n == 8) {
      uint64_t v = Be(d, 8);
      nsec = static_cast<uint32_t>(v >> 34);
      sec = static_cast<int64_t>(v & 0x3ffffffffULL);
    } else if (n == 12) {
      nsec = static_cast<uint32_t>(Be(d, 4));
      sec = static_cast<int64_t>(Be(d + 4, 8));
    } else {
      throw EProtocolError("timestamp of " + std::to_string(n) + " bytes");
    }
    // A well-framed timestamp that is no date of the years 1 to 9999 is a
    // bad value, not a broken stream: the caller answers it.
    constexpr int64_t kMinSec = -62135596800LL, kMaxSec = 253402300800LL;  // 0001-01-01, 10000-01-01
    if (nsec >= 1000000000u) return BadValue("a timestamp with " + std::to_string(nsec) + " ns is no date");
    if (sec < kMinSec || sec >= kMaxSec)
      return BadValue("a timestamp of " + std::to_string(sec) + " s from 1970-01-01 is no date of the years 1 to 9999");
    // Cut to the millisecond, never rounded up: 23:59:59.9995 stays in its
    // day (and 9999-12-31 in its year).
    return db::Variant::FromDate(rtl::UnixToDateTime(sec, nsec / 1000000u * 1000000u));
  }

  // A str; returns its UTF-8 bytes.
  std::string_view Str() {
    unsigned char b = Peek();
    Head h;
    if (!((b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb)) || !ReadHead(b, h))
      throw EProtocolError("a string was expected");
    return Payload(h);
  }

  int64_t Int() {
    db::Variant v = Value(0);
    if (v.type() != db::Variant::Type::kInteger) throw EProtocolError("an integer was expected");
    return v.AsInteger();
  }

  // Array header; returns the count.
  uint64_t Array() {
    unsigned char b = Peek();
    Head h;
    if (!ReadHead(b, h) || h.kind != Head::kArray) throw EProtocolError("an array was expected");
    return Length(h);
  }

  uint64_t Map() {
    unsigned char b = Peek();
    Head h;
    if (!ReadHead(b, h) || h.kind != Head::kMap) throw EProtocolError("a map was expected");
    return Length(h);
  }

  bool TakeNil() {
    if (Peek() != 0xc0) return false;
    ++p_;
    return true;
  }

  // Steps over one value of any kind (a map's unknown key's value).
  void Skip(uint32_t depth) {
    if (depth > kMaxDecodeDepth) throw EProtocolError("values nested too deep");
    unsigned char b = Peek();
    Head h;
    if (!ReadHead(b, h)) throw EProtocolError("byte " + Hex(b) + " starts no value");
    uint64_t n = Length(h);
    if (h.kind == Head::kLeaf) {
      Need(h.header + n);
      p_ += h.header + n;
      return;
    }
    if (h.kind == Head::kMap) n *= 2;
    for (uint64_t i = 0; i < n; ++i) Skip(depth + 1);
  }

 private:
  db::Variant BadValue(std::string why) {
    if (convert_error.empty()) convert_error = std::move(why);
    return db::Variant::Null();
  }
  void Need(uint64_t n) {
    if (static_cast<uint64_t>(end_ - p_) < n) throw EProtocolError("message ends inside a value");
  }
  // Reads the length or count of a value and steps over its header.
  uint64_t Length(const Head& h) {
    Need(h.header);
    uint64_t n = h.length_bytes ? Be(p_ + 1, h.length_bytes) : h.fixed;
    if (h.kind != Head::kLeaf) p_ += h.header;
    return n;
  }
  uint64_t Fixed(int header, int bytes) {
    Need(header + bytes);
    uint64_t v = Be(p_ + header, bytes);
    p_ += header + bytes;
    return v;
  }
  std::string_view Payload(const Head& h) {
    uint64_t n = Length(h);
    Need(h.header + n);
    std::string_view s(reinterpret_cast<const char*>(p_ + h.header), static_cast<size_t>(n));
    p_ += h.header + n;
    return s;
  }
  db::Variant Bin(const Head& h) {
    uint64_t n = Length(h);
    Need(h.header + n);
    size_t offset = static_cast<size_t>(p_ + h.header - begin_);
    if (owner_ && n >= kTakeOverBytes && p_ + h.header + n == end_ &&
        reinterpret_cast<const unsigned char*>(owner_->data()) == begin_ &&
        owner_->size() == static_cast<size_t>(end_ - begin_)) {
      // The packet is the last thing in the message: shift it to the front
      // of the buffer and hand the buffer over, so the answer is never held
      // twice.
      owner_->erase(0, offset);
      db::Variant v = db::Variant::FromBytes(std::move(*owner_));
      owner_->clear();
      taken_ = true;
      return v;
    }
    std::string_view s(reinterpret_cast<const char*>(p_ + h.header), static_cast<size_t>(n));
    p_ += h.header + n;
    return db::Variant::FromBytes(std::string(s));
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::string* owner_;
  bool taken_ = false;
};

uint32_t ReadId(Reader& r) {
  int64_t id = r.Int();
  if (id < 0 || id > 0xffffffffLL) throw EProtocolError("message id " + std::to_string(id) + " out of range");
  return static_cast<uint32_t>(id);
}

// Error texts arrive as UTF-8; exceptions carry CP1252. A character CP1252
// cannot hold keeps the text as it came rather than losing the message.
std::string ErrorText(std::string_view utf8) {
  try {
    return rtl::Utf8ToCp1252(utf8);
  } catch (const rtl::Exception&) {
    return std::string(utf8);
  }
}

Response DecodeResponseWith(Reader& r) {
  if (r.Array() != 4) throw EProtocolError("a response is an array of four");
  if (r.Int() != 1) throw EProtocolError("not a response");
  Response resp;
  resp.id = ReadId(r);
  if (!r.TakeNil()) {
    resp.failed = true;
    unsigned char b = r.Peek();
    if ((b & 0xf0) == 0x80 || b == 0xde || b == 0xdf) {
      uint64_t n = r.Map();
      for (uint64_t i = 0; i < n; ++i) {
        std::string_view key = r.Str();
        if (key == "code") {
          resp.error_code = static_cast<int>(r.Int());
        } else if (key == "message") {
          resp.error_message = ErrorText(r.Str());
        } else {
          r.Skip(1);
        }
      }
    } else if ((b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb)) {
      resp.error_message = ErrorText(r.Str());  // a peer that sends a bare text
    } else {
      r.Skip(0);
    }
    if (resp.error_message.empty()) resp.error_message = "the server reported an error";
  }
  resp.result = r.Value(0);
  if (!r.convert_error.empty()) throw EProtocolError("result: " + r.convert_error);
  if (!r.AtEnd()) throw EProtocolError("bytes after the response");
  return resp;
}

}  // namespace

Request DecodeRequest(std::string_view message) {
  Reader r(message);
  if (r.Array() != 4) throw EProtocolError("a request is an array of four");
  if (r.Int() != 0) throw EProtocolError("not a request");
  Request req;
  req.id = ReadId(r);
  req.method = std::string(r.Str());
  uint64_t n = r.Array();
  req.params.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    req.params.push_back(r.Value(1));
    // The request is well formed; only this argument is unusable.
    if (!r.convert_error.empty() && req.param_error.empty()) {
      req.param_error = "argument " + std::to_string(i + 1) + ": " + r.convert_error;
      req.param_error_text = r.convert_text;
    }
  }
  if (!r.AtEnd()) throw EProtocolError("bytes after the request");
  return req;
}

Response DecodeResponse(std::string_view message) {
  Reader r(message);
  return DecodeResponseWith(r);
}

Response DecodeResponse(std::string& buffer) {
  Reader r(buffer, &buffer);
  return DecodeResponseWith(r);
}

db::Variant DecodeVariant(std::string_view data) {
  Reader r(data);
  db::Variant v = r.Value(0);
  if (!r.convert_error.empty()) throw EProtocolError(r.convert_error);
  if (!r.AtEnd()) throw EProtocolError("bytes after the value");
  return v;
}

}  // namespace net
