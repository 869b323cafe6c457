// MessagePack-RPC messages and how a Variant travels in them.
//   request  [0, id, method, params]      response [1, id, error, result]
// Text in the messages (method names, error texts) is UTF-8 str; a Variant
// string (CP1252) goes as UTF-8 str, Bytes as bin, a date as a timestamp
// (ext -1) holding the wall-clock time as if it were UTC, Null and Empty as
// nil. Decoding bounds what it accepts: FrameScanner finds where a message
// ends and checks every limit before anything of it is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/variant.h"
#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace net {

/// Bytes that are not a message of the protocol, or that break a limit. The
/// stream cannot be trusted after it: the connection is dropped.
class PLATFORM_API EProtocolError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EProtocolError() override;
};

struct DecodeLimits {
  size_t max_message_bytes;  // one whole message, headers included
  uint32_t max_array;        // elements of one array
  uint32_t max_map;          // pairs of one map
  uint32_t max_depth;        // arrays and maps inside each other
};

/// The largest answer, a whole message: what the client accepts, and the
/// default of the largest answer the server makes (`--max-answer-bytes`).
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 30;

/// What the server accepts in a request (the byte limit is a setting).
inline constexpr DecodeLimits kServerLimits{size_t{1} << 20, 64, 16, 8};
/// What the client accepts in an answer: one bin may carry a whole data
/// packet, the structure stays small.
inline constexpr DecodeLimits kClientLimits{kMaxAnswerBytes, 64, 16, 8};

/// Finds the end of the first message in a growing buffer without decoding
/// it. It resumes where the last call stopped, so a message that arrives a
/// byte at a time is scanned once.
class PLATFORM_API FrameScanner {
 public:
  explicit FrameScanner(DecodeLimits limits) : limits_(limits) {}

  /// Looks at buffer[0, size) (the same buffer, grown, on every call until
  /// a message is found). Returns the message's length when it is complete,
  /// else 0. Raises EProtocolError for a byte that starts no value, a count
  /// or length over the limits, or a message that would exceed the limit.
  size_t Scan(const char* buffer, size_t size);
  /// Bytes the buffer needs at least before the next Scan can finish.
  size_t Need() const { return need_; }
  /// Starts over for the next message (its first byte at buffer[0]).
  void Reset();

 private:
  DecodeLimits limits_;
  size_t pos_ = 0;
  size_t need_ = 1;
  std::vector<uint64_t> open_;  // values still to come in each open container
  bool started_ = false;
};

/// The option a client names in `open` ([name, [options...]]) to have a
/// failure answered with its code and values beside the text.
inline constexpr const char* kOptionCodedFailures = "coded-failures";
/// What a client may ask for at `open`, in a list of capabilities after the
/// server name: a large answer as frames of zstd-compressed bytes sent
/// ahead of its response (services/protocol.md).
inline constexpr const char* kZstdFrames = "zstd-frames";
/// The method of the notification that carries a frame.
inline constexpr const char* kFrameMethod = "frame";

/// A frame of an answer as the client receives it: the notification
/// [2, "frame", [id, seq, bin]]; `payload` views the message.
struct AnswerFrame {
  uint32_t id = 0;
  uint64_t seq = 0;
  std::string_view payload;
};

struct Request {
  uint32_t id = 0;
  std::string method;  // as sent (UTF-8)
  std::vector<db::Variant> params;
  /// Not empty when a parameter could not be read as a Variant (a string
  /// that CP1252 cannot hold, ...): the call is answered with an error.
  std::string param_error;
  /// With param_error: the string argument that caused it, as sent (it may
  /// not be UTF-8 at all), so the server can tell a name it does not host
  /// from text that is no UTF-8.
  std::string param_error_text;
};

struct Response {
  uint32_t id = 0;
  bool failed = false;
  int error_code = 0;
  std::string error_message;  // CP1252, as the exception shows it
  db::Variant result;
};

/// Appends one message to `out`. Raise EProtocolError for a text, byte
/// array or array longer than MessagePack frames (4 GiB - 1).
PLATFORM_API void EncodeRequest(std::string& out, uint32_t id, std::string_view method,
                                const std::vector<db::Variant>& params);
PLATFORM_API void EncodeResult(std::string& out, uint32_t id, const db::Variant& result);

/// Bytes of an answer's bulk: `bytes` from `from` on (a piece made with a
/// head of its own that the answer leaves out).
struct AnswerPart {
  std::string bytes;
  size_t from = 0;
};

/// A call's result as its one response message carries it: a value, or the
/// array of some values and then one byte array whose bytes were made in
/// parts elsewhere (a packet read in pieces on several threads). The message
/// is the same as with the parts' bytes joined in that byte array; a large
/// bulk goes out part after part as it is, never joined.
class Answer {
 public:
  /// The whole result is `value` (a handler may answer a plain value).
  Answer(db::Variant value) : value_(std::move(value)) {}
  /// [items..., bytes]: `bytes` the parts' bytes, in order.
  Answer(std::vector<db::Variant> items, std::vector<AnswerPart> bulk)
      : value_(std::move(items)), bulk_(std::move(bulk)), has_bulk_(true) {}

 private:
  friend std::vector<AnswerPart> EncodeAnswer(std::string& out, uint32_t id, Answer answer);
  db::Variant value_;  // the result, or the items before the bulk
  std::vector<AnswerPart> bulk_;
  bool has_bulk_ = false;
};

/// The response of call `id` carrying `answer`: the message is `out`
/// followed by the returned parts, in order. A bulk of 64 KiB or more comes
/// back as its parts, moved out of `answer`, with only the byte array's
/// header in `out`; a smaller bulk, and a plain value, go whole into `out`.
/// Raises EProtocolError as EncodeResult does.
PLATFORM_API std::vector<AnswerPart> EncodeAnswer(std::string& out, uint32_t id, Answer answer);

/// The head of the frame notification [2, "frame", [id, seq, bin]] whose bin
/// holds `payload_size` bytes: the message is `out` followed by the bytes.
PLATFORM_API void EncodeFrameHead(std::string& out, uint32_t id, uint64_t seq, size_t payload_size);
/// `message` is UTF-8.
PLATFORM_API void EncodeError(std::string& out, uint32_t id, int code, std::string_view message);
PLATFORM_API void EncodeVariant(std::string& out, const db::Variant& value);

/// Decode one whole message as FrameScanner delimited it. Raise
/// EProtocolError for anything that is not a request (response).
PLATFORM_API Request DecodeRequest(std::string_view message);
PLATFORM_API Response DecodeResponse(std::string_view message);
/// The same, but when the message is all of `buffer` and ends with a large
/// bin, the bin's bytes take over the buffer instead of being copied (the
/// buffer is left empty then).
PLATFORM_API Response DecodeResponse(std::string& buffer);
/// True when the whole message is a frame notification (filled in `frame`);
/// false for a message of another kind. Raises EProtocolError for a
/// notification that is no frame.
PLATFORM_API bool DecodeFrame(std::string_view message, AnswerFrame& frame);
/// One value, as EncodeVariant wrote it.
PLATFORM_API db::Variant DecodeVariant(std::string_view data);

}  // namespace net
