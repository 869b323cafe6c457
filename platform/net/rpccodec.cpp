#include "net/rpccodec.h"

#include <algorithm>
#include <limits>

#include "data/msgpackreader.h"
#include "data/msgpackwriter.h"
#include "net/netconsts.h"
#include "rtl/cp1252.h"
#include "rtl/datetime.h"
#include "rtl/resources.h"

namespace net {

EProtocolError::~EProtocolError() = default;

namespace {

using db::MsgPackItem;
using db::MsgPackReader;
using db::MsgPackWriter;
using Kind = MsgPackItem::Kind;
using Status = MsgPackReader::Status;

// ---- writing ---------------------------------------------------------------

// MessagePack frames lengths and counts in at most 32 bits: anything longer
// is refused rather than written with a length that wraps.
size_t Framed(size_t n, const char* what) {
  if (n > 0xffffffffULL)
    throw EProtocolError(std::string(what) + " of " + std::to_string(n) +
                         " is over the 4294967295 MessagePack can frame");
  return n;
}

void PutStr(MsgPackWriter& w, std::string_view utf8) {
  Framed(utf8.size(), "a text");
  w.Str(utf8);
}

void PutArrayHeader(MsgPackWriter& w, size_t n) { w.ArrayHeader(Framed(n, "an array")); }

// A request or response: [type, id, ...]
void PutEnvelope(MsgPackWriter& w, int type, uint32_t id) {
  w.ArrayHeader(4);
  w.Integer(type);
  w.Integer(id);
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
  auto wait_for = [&](uint64_t bytes) {
    if (bytes > limits_.max_message_bytes)
      throw EProtocolError(rtl::FmtLoadStr(res::SMessageTooLarge, {static_cast<long long>(limits_.max_message_bytes)}));
    need_ = static_cast<size_t>(bytes);
    return size_t{0};
  };
  while (!started_ || !open_.empty()) {
    // One item's head (and a leaf's payload) at a time: a container's
    // elements are items of their own.
    MsgPackReader r(std::string_view(buffer + pos_, size - pos_));
    MsgPackItem item;
    switch (r.Read(item)) {
      case Status::kOk:
        break;
      case Status::kTruncated:
        return wait_for(pos_ + r.needed());
      case Status::kBadByte:
        throw EProtocolError("byte 0xc1 at offset " + std::to_string(pos_) + " starts no value");
    }
    const bool container = item.kind == Kind::kArray || item.kind == Kind::kMap;
    uint64_t n = 0;
    if (container) {
      n = item.size;
      const bool array = item.kind == Kind::kArray;
      uint64_t limit = array ? limits_.max_array : limits_.max_map;
      if (n > limit)
        throw EProtocolError(std::string(array ? "array" : "map") + " of " + std::to_string(n) + " elements (at most " +
                             std::to_string(limit) + ")");
      if (n > 0 && open_.size() + 1 > limits_.max_depth)
        throw EProtocolError("values nested deeper than " + std::to_string(limits_.max_depth));
      if (!array) n *= 2;
    }
    uint64_t end = pos_ + r.offset();
    // Every element takes a byte at least: a count the limit cannot hold
    // fails now, not after its bytes arrived.
    uint64_t least = end + n;
    if (least > limits_.max_message_bytes) return wait_for(least);
    pos_ = static_cast<size_t>(end);
    started_ = true;
    if (!open_.empty()) --open_.back();
    if (n > 0) {
      open_.push_back(n);
    } else {
      while (!open_.empty() && open_.back() == 0) open_.pop_back();
    }
  }
  return pos_;
}

// ---- encoding --------------------------------------------------------------

namespace {

// A bulk smaller than this goes inside the message, joined: one buffer to
// write, for a copy that costs little. From this size on its parts are sent
// as they are, after the byte array's header (bin 32, as a whole one of that
// size takes).
constexpr size_t kApartBytes = size_t{64} << 10;
static_assert(kApartBytes > 0xffff, "a bulk sent apart takes the bin 32 form, as a whole one does");

void EncodeValue(MsgPackWriter& w, const db::Variant& v) {
  using T = db::Variant::Type;
  switch (v.type()) {
    case T::kEmpty:
    case T::kNull:
      w.Nil();
      break;
    case T::kBoolean:
      w.Boolean(v.AsBoolean());
      break;
    case T::kInteger:
      w.Integer(v.AsInteger());
      break;
    case T::kFloat:
      // Always float64: a whole amount must not turn into an integer.
      w.Float64(v.AsFloat());
      break;
    case T::kDate: {
      int64_t seconds = 0;
      uint32_t nanoseconds = 0;
      rtl::DateTimeToUnix(v.AsDate(), seconds, nanoseconds);
      w.Timestamp(seconds, nanoseconds);
      break;
    }
    case T::kString:
      PutStr(w, rtl::Cp1252ToUtf8(v.AsString()));
      break;
    case T::kBytes: {
      const std::string& bytes = v.AsString();
      Framed(bytes.size(), "a byte array");
      w.Bin(bytes);
      break;
    }
    case T::kArray: {
      const auto& items = v.AsArray();
      PutArrayHeader(w, items.size());
      for (const auto& item : items) EncodeValue(w, item);
      break;
    }
  }
}

}  // namespace

void EncodeVariant(std::string& out, const db::Variant& v) {
  MsgPackWriter w(out);
  EncodeValue(w, v);
}

void EncodeRequest(std::string& out, uint32_t id, std::string_view method, const std::vector<db::Variant>& params) {
  MsgPackWriter w(out);
  PutEnvelope(w, 0, id);
  PutStr(w, method);
  PutArrayHeader(w, params.size());
  for (const auto& p : params) EncodeValue(w, p);
}

void EncodeResult(std::string& out, uint32_t id, const db::Variant& result) {
  MsgPackWriter w(out);
  PutEnvelope(w, 1, id);
  w.Nil();  // no error
  EncodeValue(w, result);
}

std::vector<AnswerPart> EncodeAnswer(std::string& out, uint32_t id, Answer answer) {
  if (!answer.has_bulk_) {
    EncodeResult(out, id, answer.value_);
    return {};
  }
  std::vector<db::Variant> items = answer.value_.AsArray();
  size_t total = 0;
  for (const AnswerPart& p : answer.bulk_) total += p.bytes.size() - p.from;
  if (total < kApartBytes) {
    std::string joined;
    joined.reserve(total);
    for (const AnswerPart& p : answer.bulk_) joined.append(p.bytes, p.from, std::string::npos);
    items.push_back(db::Variant::FromBytes(std::move(joined)));
    EncodeResult(out, id, db::Variant(std::move(items)));
    return {};
  }
  MsgPackWriter w(out);
  PutEnvelope(w, 1, id);
  w.Nil();  // no error
  PutArrayHeader(w, items.size() + 1);
  for (const auto& v : items) EncodeValue(w, v);
  w.BinHeader(Framed(total, "a byte array"));
  return std::move(answer.bulk_);
}

void EncodeFrameHead(std::string& out, uint32_t id, uint64_t seq, size_t payload_size) {
  MsgPackWriter w(out);
  w.ArrayHeader(3);
  w.Integer(2);
  w.Str(kFrameMethod);
  w.ArrayHeader(3);
  w.Integer(id);
  w.Integer(static_cast<int64_t>(seq));
  w.BinHeader(Framed(payload_size, "a byte array"));
}

void EncodeError(std::string& out, uint32_t id, int code, std::string_view message) {
  MsgPackWriter w(out);
  PutEnvelope(w, 1, id);
  w.MapHeader(2);
  w.Str("code");
  w.Integer(code);
  w.Str("message");
  PutStr(w, message);
  w.Nil();  // no result
}

// ---- decoding --------------------------------------------------------------

namespace {

// Bins this large may take over the receive buffer instead of being copied.
constexpr size_t kTakeOverBytes = size_t{1} << 20;
// A recursion guard only: FrameScanner has applied the real limits.
constexpr uint32_t kMaxDecodeDepth = 32;
// Years 1 to 9999: 0001-01-01 and 10000-01-01 in seconds from 1970-01-01.
constexpr int64_t kMinSec = -62135596800LL, kMaxSec = 253402300800LL;

// Reads a message's values as Variants with the bounded reader; any bytes
// that are not whole, well-formed MessagePack are a protocol error.
class Reader {
 public:
  Reader(std::string_view data, std::string* owner = nullptr) : data_(data), r_(data), owner_(owner) {}

  bool AtEnd() const { return r_.AtEnd(); }
  size_t remaining() const { return r_.remaining(); }
  // The first value that could not be read as a Variant (a string CP1252
  // cannot hold, a timestamp outside the dates); it reads as Null.
  std::string convert_error;
  std::string convert_text;  // when that value is a string: its bytes as they came

  // The next item, whole; a container gives its count, its elements follow.
  void Next(MsgPackItem& item) {
    switch (r_.Read(item)) {
      case Status::kOk:
        return;
      case Status::kTruncated:
        throw EProtocolError("message ends inside a value");
      case Status::kBadByte:
        throw EProtocolError("byte 0xc1 starts no value");
    }
  }

  db::Variant Value(uint32_t depth) {
    if (depth > kMaxDecodeDepth) throw EProtocolError("values nested too deep");
    MsgPackItem item;
    Next(item);
    switch (item.kind) {
      case Kind::kNil:
        return db::Variant::Null();
      case Kind::kBoolean:
        return db::Variant(item.integer != 0);
      case Kind::kInteger:
        return db::Variant(Integer(item));
      case Kind::kFloat:
        return db::Variant(item.real);
      case Kind::kStr: {
        const std::string_view s(item.data, item.size);
        try {
          return db::Variant(rtl::Utf8ToCp1252(s));
        } catch (const rtl::EConvertError& e) {
          // The message stays readable; the caller decides what the bad
          // string means (an argument error, a protocol error).
          if (convert_error.empty()) convert_text = std::string(s);
          return BadValue(e.what());
        }
      }
      case Kind::kBin:
        return Bin(item);
      case Kind::kExt:
        return Timestamp(item);
      case Kind::kArray: {
        std::vector<db::Variant> items;
        // Each element takes a byte at least: a forged count reserves no more
        // than the bytes could hold.
        items.reserve(std::min<size_t>(item.size, r_.remaining()));
        for (uint32_t i = 0; i < item.size; ++i) items.push_back(Value(depth + 1));
        return db::Variant(std::move(items));
      }
      case Kind::kMap:
        break;
    }
    throw EProtocolError("a map where a value was expected");
  }

  // A str; returns its UTF-8 bytes.
  std::string_view Str() {
    MsgPackItem item;
    Next(item);
    if (item.kind != Kind::kStr) throw EProtocolError("a string was expected");
    return std::string_view(item.data, item.size);
  }

  int64_t Int() {
    MsgPackItem item;
    Next(item);
    if (item.kind != Kind::kInteger) throw EProtocolError("an integer was expected");
    return Integer(item);
  }

  // Array header; returns the count.
  uint32_t Array() {
    MsgPackItem item;
    Next(item);
    if (item.kind != Kind::kArray) throw EProtocolError("an array was expected");
    return item.size;
  }

  bool TakeNil() { return r_.TakeNil(); }

  // A bin; returns its bytes in place.
  std::string_view Bin() {
    MsgPackItem item;
    Next(item);
    if (item.kind != Kind::kBin) throw EProtocolError("a byte array was expected");
    return std::string_view(item.data, item.size);
  }

  // Steps over what is left of an item read at `depth`: a container's
  // elements (a map's unknown key's value, an error of an unknown form).
  void SkipRest(const MsgPackItem& item, uint32_t depth) {
    if (item.kind != Kind::kArray && item.kind != Kind::kMap) return;
    const uint64_t n = item.kind == Kind::kMap ? uint64_t{item.size} * 2 : item.size;
    for (uint64_t i = 0; i < n; ++i) Skip(depth + 1);
  }
  void Skip(uint32_t depth) {
    if (depth > kMaxDecodeDepth) throw EProtocolError("values nested too deep");
    MsgPackItem item;
    Next(item);
    SkipRest(item, depth);
  }

 private:
  static int64_t Integer(const MsgPackItem& item) {
    if (!item.negative && item.integer > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw EProtocolError("integer " + std::to_string(item.integer) + " out of range");
    return static_cast<int64_t>(item.integer);
  }

  db::Variant BadValue(std::string why) {
    if (convert_error.empty()) convert_error = std::move(why);
    return db::Variant::Null();
  }

  // ext: only the timestamp is a Variant.
  db::Variant Timestamp(const MsgPackItem& item) {
    if (item.ext_type != db::kTimestampExtType)
      throw EProtocolError("extension type " + std::to_string(item.ext_type) + " is no value");
    if (item.size != 4 && item.size != 8 && item.size != 12)
      throw EProtocolError("timestamp of " + std::to_string(item.size) + " bytes");
    int64_t sec;
    uint32_t nsec;
    // A well-framed timestamp that is no date of the years 1 to 9999 is a
    // bad value, not a broken stream: the caller answers it.
    if (!db::DecodeTimestamp(item, sec, nsec))
      return BadValue("a timestamp with " + std::to_string(nsec) + " ns is no date");
    if (sec < kMinSec || sec >= kMaxSec)
      return BadValue("a timestamp of " + std::to_string(sec) + " s from 1970-01-01 is no date of the years 1 to 9999");
    // Cut to the millisecond, never rounded up: 23:59:59.9995 stays in its
    // day (and 9999-12-31 in its year).
    return db::Variant::FromDate(rtl::UnixToDateTime(sec, nsec / 1000000u * 1000000u));
  }

  db::Variant Bin(const MsgPackItem& item) {
    if (owner_ && item.size >= kTakeOverBytes && r_.AtEnd() && owner_->data() == data_.data() &&
        owner_->size() == data_.size()) {
      // The packet is the last thing in the message: shift it to the front
      // of the buffer and hand the buffer over, so the answer is never held
      // twice. Nothing is read after it.
      owner_->erase(0, static_cast<size_t>(item.data - data_.data()));
      db::Variant v = db::Variant::FromBytes(std::move(*owner_));
      owner_->clear();
      return v;
    }
    return db::Variant::FromBytes(std::string(item.data, item.size));
  }

  std::string_view data_;
  MsgPackReader r_;
  std::string* owner_;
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
    MsgPackItem error;
    r.Next(error);
    if (error.kind == Kind::kMap) {
      for (uint32_t i = 0; i < error.size; ++i) {
        std::string_view key = r.Str();
        if (key == "code") {
          resp.error_code = static_cast<int>(r.Int());
        } else if (key == "message") {
          resp.error_message = ErrorText(r.Str());
        } else {
          r.Skip(1);
        }
      }
    } else if (error.kind == Kind::kStr) {
      // A peer that sends a bare text.
      resp.error_message = ErrorText(std::string_view(error.data, error.size));
    } else {
      r.SkipRest(error, 0);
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
  const uint32_t n = r.Array();
  req.params.reserve(std::min<size_t>(n, r.remaining()));
  for (uint32_t i = 0; i < n; ++i) {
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

bool DecodeFrame(std::string_view message, AnswerFrame& frame) {
  MsgPackReader r(message);
  MsgPackItem item;
  // [2, ...]: a notification; a response is [1, ...].
  if (r.Read(item) != Status::kOk || item.kind != Kind::kArray || item.size != 3) return false;
  if (r.Read(item) != Status::kOk || item.kind != Kind::kInteger || item.negative || item.integer != 2) return false;
  Reader rest(message.substr(r.offset()));
  if (rest.Str() != kFrameMethod) throw EProtocolError("a notification that is no frame");
  if (rest.Array() != 3) throw EProtocolError("a frame is [id, seq, bin]");
  frame.id = ReadId(rest);
  const int64_t seq = rest.Int();
  if (seq < 0) throw EProtocolError("frame number " + std::to_string(seq));
  frame.seq = static_cast<uint64_t>(seq);
  frame.payload = rest.Bin();
  if (!rest.AtEnd()) throw EProtocolError("bytes after the frame");
  return true;
}

db::Variant DecodeVariant(std::string_view data) {
  Reader r(data);
  db::Variant v = r.Value(0);
  if (!r.convert_error.empty()) throw EProtocolError(r.convert_error);
  if (!r.AtEnd()) throw EProtocolError("bytes after the value");
  return v;
}

}  // namespace net
