/*
 * Checks the MessagePack-RPC codec from both sides: values and messages are encoded and decoded
 * again, read by the msgpack library, or handed to the decoder as bytes written by hand.
 * FrameScanner is driven with the same kind of buffers, since a caller first asks it where a
 * message ends and then gives that length to the decoder. Scanners keep their position between
 * calls, so a test uses a fresh one or calls Reset before it moves to another message. The last
 * test joins scanner and decoder on damaged requests, where the accepted outcomes are an
 * incomplete message, a decoded one or EProtocolError.
 */
#include "net/rpccodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <msgpack.hpp>

#include "rtl/datetime.h"

namespace net {
namespace {

using db::Variant;
using rtl::EncodeDate;
using rtl::EncodeTime;

// EncodeVariant appends, so the string starts empty and holds the bytes of this one value.
std::string Encoded(const Variant& v) {
  std::string out;
  EncodeVariant(out, v);
  return out;
}

TEST(RpcCodec, VariantsSurviveTheRoundTrip) {
  // The integers sit on both sides of a change in encoded size: 127 and -32 still fit in a single
  // byte, 128 and -33 need a length of their own, and 65536 is the first that two bytes cannot
  // hold.
  const Variant cases[] = {
      Variant::Null(),
      Variant(true),
      Variant(false),
      Variant(int64_t{0}),
      Variant(int64_t{127}),
      Variant(int64_t{128}),
      Variant(int64_t{-32}),
      Variant(int64_t{-33}),
      Variant(int64_t{65536}),
      Variant(std::numeric_limits<int64_t>::min()),
      Variant(std::numeric_limits<int64_t>::max()),
      Variant(5.0),  // a whole amount stays a float
      Variant(2.675),
      Variant(-0.125),
      Variant::FromDate(EncodeDate(2008, 3, 5) + EncodeTime(10, 0, 0, 125)),
      Variant::FromDate(EncodeDate(2008, 3, 31) + EncodeTime(23, 59, 59, 999)),
      Variant::FromDate(0.0),  // day zero lies before 1970: the 12-byte form
      Variant::FromDate(EncodeDate(9999, 12, 31)),
      Variant("JOS\xC9 \x80 A\xC7\xDA"
              "CAR"),  // CP1252: JOSÉ € AÇÚCAR
      Variant(""),
      Variant::FromBytes(std::string("\x00\xff\x80", 3)),
      Variant(std::vector<Variant>{Variant(""), Variant::FromBytes("pk"),
                                   Variant(std::vector<Variant>{Variant(int64_t{1})})}),
  };
  for (const auto& v : cases) {
    std::string bytes = Encoded(v);
    // Several cases share a type, so the encoded size is added to tell them apart in a failure.
    SCOPED_TRACE(Variant::TypeName(v.type()) + std::string(" ") + std::to_string(bytes.size()));
    Variant back = DecodeVariant(bytes);
    // The type is compared by itself as well: a 5.0 that came back as the integer 5 fails here,
    // however operator== treats mixed types.
    EXPECT_EQ(v.type(), back.type());
    EXPECT_EQ(v, back);
  }
}

TEST(RpcCodec, RequestIsWhatAnIndependentLibraryReads) {
  rtl::TDateTime when = EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 0, 250);
  std::string out;
  EncodeRequest(out, 7, "getCredCons",
                {Variant("A\xC7\xDA"
                         "CAR \x80"),
                 Variant::FromBytes(std::string("\x01\x00", 2)), Variant::FromDate(when), Variant(5.0), Variant()});
  // A mistake made alike in the encoder and the decoder would survive a round trip, but not this
  // reader. The handle owns the decoded objects, so it must outlive the references taken from it
  // below.
  msgpack::object_handle oh = msgpack::unpack(out.data(), out.size());
  const msgpack::object& o = oh.get();
  ASSERT_EQ(msgpack::type::ARRAY, o.type);
  ASSERT_EQ(4u, o.via.array.size);
  EXPECT_EQ(0, o.via.array.ptr[0].as<int>());
  EXPECT_EQ(7u, o.via.array.ptr[1].as<uint32_t>());
  EXPECT_EQ("getCredCons", o.via.array.ptr[2].as<std::string>());
  const msgpack::object& params = o.via.array.ptr[3];
  ASSERT_EQ(5u, params.via.array.size);
  EXPECT_EQ(msgpack::type::STR, params.via.array.ptr[0].type);
  // The 8 CP1252 bytes become 12 in UTF-8: C7 turns into C3 87, DA into C3 9A, and the euro sign
  // 80 into the three bytes E2 82 AC.
  EXPECT_EQ(
      "A\xC3\x87\xC3\x9A"
      "CAR \xE2\x82\xAC",
      params.via.array.ptr[0].as<std::string>());
  EXPECT_EQ(msgpack::type::BIN, params.via.array.ptr[1].type);
  EXPECT_EQ(2u, params.via.array.ptr[1].via.bin.size);
  // 2008-03-05 10:30:00.250 as if it were UTC.
  auto tp = params.via.array.ptr[2].as<std::chrono::system_clock::time_point>();
  // 2008-03-05 is day 13943 since 1970, or 1204675200 s; 10:30 adds 37800 s, and the 250 ms give
  // 1204713000250.
  EXPECT_EQ(1204713000250LL, std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count());
  EXPECT_EQ(msgpack::type::FLOAT64, params.via.array.ptr[3].type);
  EXPECT_EQ(msgpack::type::NIL, params.via.array.ptr[4].type);
}

TEST(RpcCodec, ReadsTimestampsInEveryForm) {
  using std::chrono::system_clock;
  struct {
    int64_t ms;  // since 1970
    rtl::TDateTime want;
  } cases[] = {
      {1204675200000LL, EncodeDate(2008, 3, 5)},                               // 32-bit seconds
      {1204713000250LL, EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 0, 250)},  // 64-bit form
      {-2209161600000LL, 0.0},                                                 // 96-bit form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    msgpack::sbuffer buf;
    system_clock::time_point tp{std::chrono::duration_cast<system_clock::duration>(std::chrono::milliseconds(c.ms))};
    // The library picks the timestamp form from the value, so the decoder meets forms it did not
    // write itself. The last case is 25569 days before 1970, and its negative seconds need the
    // longest form.
    msgpack::pack(buf, tp);
    Variant v = DecodeVariant(std::string_view(buf.data(), buf.size()));
    ASSERT_EQ(Variant::Type::kDate, v.type());
    // Compared as whole milliseconds, so a rounding difference in the fraction of the day does not
    // count.
    EXPECT_EQ(rtl::DateTimeToMilliseconds(c.want), rtl::DateTimeToMilliseconds(v.AsDate()));
  }
}

TEST(FrameScanner, FindsTheEndWhetherBytesComeOneByOneOrTogether) {
  std::string two;
  EncodeRequest(two, 1, "getCredCons",
                {Variant::FromDate(39500.5), Variant(std::vector<Variant>{Variant("x"), Variant()})});
  // Taken before the second message is appended, this is the length the scanner has to report for
  // the first.
  size_t first = two.size();
  EncodeRequest(two, 2, "open", {Variant("ZMT")});

  FrameScanner one_by_one(kServerLimits);
  for (size_t n = 1; n < first; ++n) ASSERT_EQ(0u, one_by_one.Scan(two.data(), n)) << n;
  EXPECT_EQ(first, one_by_one.Scan(two.data(), first));

  FrameScanner together(kServerLimits);
  // The bytes of the second message are already in the buffer and must not count towards the first
  // one's length.
  EXPECT_EQ(first, together.Scan(two.data(), two.size()));
  together.Reset();
  // After Reset, positions count from the pointer given, so the second message is passed from its
  // own first byte and its length comes back without `first`.
  EXPECT_EQ(two.size() - first, together.Scan(two.data() + first, two.size() - first));
}

TEST(FrameScanner, RejectsHostileHeadersBeforeTheirPayloadArrives) {
  // Lengths are given explicitly where the bytes contain zeros. The cases just past a limit are
  // 0x0041 = 65 elements against 64, 0x0011 = 17 pairs against 16, and nine nested arrays against
  // a depth of 8; the str announces 0x200000 bytes against a limit of 1 MiB.
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"byte that starts no value", "\xc1"},
      {"bin of 4 GiB", std::string("\x94\x00\x01\xc6\xff\xff\xff\xff", 8)},
      {"str of 2 MiB", std::string("\xdb\x00\x20\x00\x00", 5)},
      {"ext of 4 GiB", std::string("\xc9\xff\xff\xff\xff\xff", 6)},
      {"array of 4 billion", std::string("\xdd\xff\xff\xff\xff", 5)},
      {"array over the element limit", std::string("\xdc\x00\x41", 3)},
      {"map over the pair limit", std::string("\xde\x00\x11", 3)},
      {"nested nine deep", std::string(9, '\x91')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameScanner s(kServerLimits);
    EXPECT_THROW(s.Scan(c.bytes.data(), c.bytes.size()), EProtocolError);
  }
}

TEST(FrameScanner, ClientTakesALargeBinAndAnnouncesItsSize) {
  std::string head("\x94\x01\x01\xc0\xc6\x00\x20\x00\x00", 9);  // [1, 1, nil, bin of 2 MiB ...
  FrameScanner client(kClientLimits);
  EXPECT_EQ(0u, client.Scan(head.data(), head.size()));
  // The header is 4 + 5 = 9 bytes and the bin is the last element, so the message ends at 9 +
  // 2097152 = 2097161, known before a byte of the bin is there.
  EXPECT_EQ(head.size() + (size_t{2} << 20), client.Need());
  FrameScanner server(kServerLimits);
  EXPECT_THROW(server.Scan(head.data(), head.size()), EProtocolError);
}

TEST(RpcCodec, DecodeRequestRejectsWhatIsNoRequest) {
  // The valid request nearest to these is 94 00 01 a1 6d 90, [0, 1, "m", []]. The negative id puts
  // ff (-1) in its third byte, the surplus case adds a zero byte at the end, and the short one
  // stops after the header of the method name.
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a string", "\xa1x"},
      {"three elements", std::string("\x93\x00\x01\xa1m", 5)},
      {"a response", std::string("\x94\x01\x01\xc0\xc0", 5)},
      {"method not a string", std::string("\x94\x00\x01\x05\x90", 5)},
      {"params not an array", std::string("\x94\x00\x01\xa1m\x05", 6)},
      {"negative id", std::string("\x94\x00\xff\xa1m\x90", 6)},
      {"a map as argument", std::string("\x94\x00\x01\xa1m\x91\x80", 7)},
      {"unknown extension", std::string("\x94\x00\x01\xa1m\x91\xd4\x05\x00", 9)},
      {"bytes after it", std::string("\x94\x00\x01\xa1m\x90\x00", 7)},
      {"cut short", std::string("\x94\x00\x01\xa1", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No scanner runs first here, so the decoder itself has to notice missing and surplus bytes.
    EXPECT_THROW(DecodeRequest(c.bytes), EProtocolError);
  }
}

TEST(RpcCodec, StringArgumentOutsideCp1252IsAnArgumentErrorNotGarbage) {
  std::string out("\x94\x00\x03\xa1m\x92\xa3\xe4\xb8\xad\x01", 11);  // ["中", 1]
  Request r = DecodeRequest(out);
  EXPECT_EQ(3u, r.id);
  // The unreadable argument keeps its place in the list, so the integer after it is still the
  // second parameter.
  ASSERT_EQ(2u, r.params.size());
  EXPECT_EQ(Variant(int64_t{1}), r.params[1]);
  // Arguments are counted from 1 in the text, so this names the first one.
  EXPECT_NE(std::string::npos, r.param_error.find("argument 1")) << r.param_error;
}

TEST(RpcCodec, ErrorResponseCarriesCodeAndMessage) {
  std::string out;
  EncodeError(out, 9, 3, "m\xC3\xA9todo desconhecido");  // UTF-8 "método"
  // The explicit string_view picks the overload that leaves its input alone; a plain `out` would
  // choose the one that may empty the buffer.
  Response r = DecodeResponse(std::string_view(out));
  EXPECT_EQ(9u, r.id);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(3, r.error_code);
  EXPECT_EQ("m\xE9todo desconhecido", r.error_message);  // CP1252 for the exception
  EXPECT_TRUE(r.result.IsNull());
}

TEST(RpcCodec, LargePacketTakesOverTheReceiveBuffer) {
  std::string packet(3 << 20, '\0');
  // As 7 is odd, the pattern passes through all 256 byte values before it repeats, so bytes
  // shifted by the length of a header would not compare equal.
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>(i * 7);
  std::string buffer;
  EncodeResult(buffer, 4, Variant(std::vector<Variant>{Variant(""), Variant::FromBytes(packet)}));
  Response r = DecodeResponse(buffer);
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(r.failed);
  ASSERT_EQ(Variant::Type::kArray, r.result.type());
  EXPECT_EQ(Variant(""), r.result.AsArray()[0]);
  EXPECT_EQ(Variant::Type::kBytes, r.result.AsArray()[1].type());
  // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of bytes.
  EXPECT_TRUE(r.result.AsArray()[1].AsString() == packet);
}

// An answer whose bulk is in parts is the message of the same result with
// the parts' bytes joined: inside the message when small, as the parts
// themselves, not copied, when large (the parts' skipped heads left out).
TEST(RpcCodec, AnswerInPartsIsTheSameMessageAsTheResultMadeWhole) {
  struct {
    const char* what;
    std::vector<size_t> sizes;
    bool apart;
  } cases[] = {{"large: header, then the parts as they are", {1 << 20, 300000, 0, 70000}, true},
               {"small: all in the message", {100, 0, 20}, false},
               {"no parts: an empty byte array", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AnswerPart> parts;
    std::string joined;
    std::vector<const char*> data;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string bytes(c.sizes[i], static_cast<char>('a' + i));
      // The first third of a part stands for the head to be left out: of 300000 bytes 100000 are
      // skipped and 200000 sent. The large case sends 945718 bytes in all, well over the 64 KiB
      // mark, the small one 67 + 0 + 14 = 81.
      const size_t from = bytes.size() / 3;
      joined += bytes.substr(from);
      parts.push_back(AnswerPart{std::move(bytes), from});
      // Read from the vector's element after the move, because a string short enough to live
      // inside its own object changes address when moved.
      data.push_back(parts.back().bytes.data());
    }
    std::string whole, head;
    EncodeResult(whole, 3, Variant(std::vector<Variant>{Variant(""), Variant::FromBytes(joined)}));
    std::vector<AnswerPart> sent = EncodeAnswer(head, 3, Answer({Variant("")}, std::move(parts)));
    EXPECT_EQ(c.apart, !sent.empty());
    std::string message = head;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(data[i], sent[i].bytes.data());  // the part's own bytes
      message += sent[i].bytes.substr(sent[i].from);
    }
    EXPECT_TRUE(whole == message);
  }
  // A plain value is the result's own message.
  std::string plain, answered;
  // The 128 KiB byte array is over the size at which a bulk is sent apart, yet inside a plain
  // value it must still go whole into the message.
  const Variant value(std::vector<Variant>{Variant("x"), Variant::FromBytes(std::string(1 << 17, 'p'))});
  EncodeResult(plain, 4, value);
  EXPECT_TRUE(EncodeAnswer(answered, 4, value).empty());
  EXPECT_TRUE(plain == answered);
}

TEST(FrameScanner, MangledRequestsAreRejectedOrDecodedNeverOverrun) {
  std::string valid;
  EncodeRequest(valid, 77, "getCredCons",
                {Variant::FromDate(39512.25),
                 Variant("A\xC7\xDA"
                         "CAR"),
                 Variant(std::vector<Variant>{Variant(1.5), Variant::FromBytes("xy")})});
  // A fixed seed makes each run try the same inputs, so a failing round can be repeated.
  uint64_t seed = 12345;
  // The callers shift the result right because the low bits of such a generator repeat after short
  // periods.
  auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = valid;
    // The top three bits give 0 to 7, so between 1 and 8 bytes are overwritten, possibly the same
    // one twice.
    for (int k = 0, n = 1 + static_cast<int>(next() >> 61); k < n; ++k)
      bytes[(next() >> 33) % bytes.size()] = static_cast<char>(next() >> 56);
    // The new length lies between 0 and the full size, both included: the request is cut or left
    // whole, never grown.
    bytes.resize((next() >> 40) % (bytes.size() + 1));
    // Each prefix goes to the scanner in its own copy, so reading past the
    // bytes given is a fault the sanitizer build sees.
    FrameScanner s(kServerLimits);
    // An exception of another type is not caught here and fails the test.
    try {
      size_t length = 0;
      for (size_t n = 1; n <= bytes.size() && length == 0; ++n) {
        std::unique_ptr<char[]> prefix(new char[n]);
        std::memcpy(prefix.get(), bytes.data(), n);
        // Scanning waits until Need is reached, as a reader of a connection may do. When a damaged
        // length asks for more than there is, `length` stays 0 and nothing is decoded.
        if (n >= s.Need()) length = s.Scan(prefix.get(), n);
      }
      if (length) DecodeRequest(std::string_view(bytes.data(), length));
    } catch (const EProtocolError&) {
    }
  }
}

}  // namespace
}  // namespace net
