// The shared MessagePack writer and reader against msgpack-cxx, the
// independent implementation: the same bytes for every form, and what a cut
// item asks for.
#include "data/msgpackreader.h"
#include "data/msgpackwriter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <msgpack.hpp>

namespace db {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// One item written through both libraries, with a name for failure messages. The same list serves
// the byte comparison and the test of cut items.
struct Case {
  std::string what;
  std::function<void(MsgPackWriter&)> ours;
  std::function<void(Packer&)> theirs;
};

// Every width's edges, for each kind of item both sides write the smallest
// form of.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Each pair straddles a change of form: 127 is the last one-byte positive and 128 takes a uint
  // 8; -32 is the last one-byte negative and -33 takes an int 8.
  const int64_t ints[] = {
      0,  127, 128, 255,  256,  65535,  65536,  4294967295LL,  4294967296LL,  std::numeric_limits<int64_t>::max(),
      -1, -32, -33, -128, -129, -32768, -32769, -2147483648LL, -2147483649LL, std::numeric_limits<int64_t>::min()};
  for (int64_t v : ints) {
    cases.push_back(
        {"integer " + std::to_string(v), [v](MsgPackWriter& w) { w.Integer(v); }, [v](Packer& p) { p.pack_int64(v); }});
  }
  // 15 and 16 are the edge of the short array and map headers, 31 and 32 that of the short str;
  // 255 and 65535 end the 8-bit and 16-bit lengths.
  for (size_t n : {size_t{0}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{255}, size_t{256}, size_t{65535},
                   size_t{65536}}) {
    // The lambdas capture this by value because they run after the loop has ended.
    const std::string s(n, 'x');
    cases.push_back(
        {"str of " + std::to_string(n), [s](MsgPackWriter& w) { w.Str(s); },
         [s](Packer& p) { p.pack_str(static_cast<uint32_t>(s.size())).pack_str_body(s.data(), s.size()); }});
    cases.push_back(
        {"bin of " + std::to_string(n), [s](MsgPackWriter& w) { w.Bin(s); },
         [s](Packer& p) { p.pack_bin(static_cast<uint32_t>(s.size())).pack_bin_body(s.data(), s.size()); }});
    // Only the header is written, with no items after it. That suits the reader, which takes an
    // array or map header as an item of its own.
    const auto count = static_cast<uint32_t>(n);
    cases.push_back({"array of " + std::to_string(n), [count](MsgPackWriter& w) { w.ArrayHeader(count); },
                     [count](Packer& p) { p.pack_array(count); }});
    cases.push_back({"map of " + std::to_string(n), [count](MsgPackWriter& w) { w.MapHeader(count); },
                     [count](Packer& p) { p.pack_map(count); }});
  }
  // Seconds and nanoseconds from 1970: each of the three forms and their
  // edges, and the first and last moment of the dates (msgpack-cxx takes
  // them in microseconds, which reach that far).
  const std::pair<int64_t, uint32_t> times[] = {{0, 0},
                                                {1204675200, 0},
                                                {4294967295LL, 0},
                                                {4294967296LL, 0},
                                                {1204675200, 250000000},
                                                {0, 1000},
                                                {(int64_t{1} << 34) - 1, 999999000},
                                                {int64_t{1} << 34, 0},
                                                {-1, 500000000},
                                                {-62135596800LL, 0},
                                                {253402300799LL, 999000000}};
  // 4294967295 is the last second of the 4-byte form, and any nanoseconds call for 8 bytes. The
  // 8-byte form ends at 2^34 - 1 seconds; later or negative seconds take 12.
  for (auto [sec, nsec] : times) {
    // The captures are spelled out as `sec = sec` because C++17 does not let a lambda capture a
    // structured binding by its plain name.
    cases.push_back({"timestamp " + std::to_string(sec) + "." + std::to_string(nsec),
                     [sec = sec, nsec = nsec](MsgPackWriter& w) { w.Timestamp(sec, nsec); },
                     [sec = sec, nsec = nsec](Packer& p) {
                       using Micro = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
                       // Dividing by 1000 loses anything finer than a microsecond, so the
                       // nanoseconds in the table are multiples of 1000. The pair -1 and 500000000
                       // is half a second before 1970.
                       p.pack(Micro(std::chrono::seconds(sec) + std::chrono::microseconds(nsec / 1000)));
                     }});
  }
  // Not whole: msgpack-cxx writes a whole double as an integer.
  for (double d : {0.1, -0.125, 2.675, 1e-300}) {
    // std::to_string prints six decimals, so 1e-300 appears in a trace as 0.000000.
    cases.push_back(
        {"float " + std::to_string(d), [d](MsgPackWriter& w) { w.Float64(d); }, [d](Packer& p) { p.pack_double(d); }});
  }
  cases.push_back({"nil", [](MsgPackWriter& w) { w.Nil(); }, [](Packer& p) { p.pack_nil(); }});
  cases.push_back({"true", [](MsgPackWriter& w) { w.Boolean(true); }, [](Packer& p) { p.pack_true(); }});
  cases.push_back({"false", [](MsgPackWriter& w) { w.Boolean(false); }, [](Packer& p) { p.pack_false(); }});
  return cases;
}

TEST(MsgPackWriter, WritesTheBytesMsgpackCxxWrites) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::string ours;
    MsgPackWriter w(ours);
    c.ours(w);
    msgpack::sbuffer buf;
    Packer p(buf);
    c.theirs(p);
    EXPECT_EQ(std::string(buf.data(), buf.size()), ours);
  }
}

// The leading "x" makes sure the returned position counts from the start of the string and not
// from the header. It points past the 0xdd byte, at the count.
TEST(MsgPackWriter, Array32HeaderLeavesItsCountToPatch) {
  std::string out = "x";
  const size_t at = MsgPackWriter(out).Array32Header(0);
  StoreBigEndian32(&out[at], 70000);
  // 70000 is 0x00011170. The length is given because the literal contains a zero byte, which would
  // otherwise end it.
  EXPECT_EQ(std::string("x\xdd\x00\x01\x11\x70", 6), out);
}

// Every proper prefix of an item is truncated and asks for more bytes than it
// has but never for more than the item takes: a scanner that waits for them
// neither spins nor waits for bytes that will not come. The whole item reads
// as one and steps over exactly its bytes.
TEST(MsgPackReader, ACutItemAsksForMoreButNeverPastItsEnd) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::string item;
    MsgPackWriter w(item);
    c.ours(w);
    // Starts at 0, so the empty input is covered as well: it must ask for at least one byte.
    for (size_t k = 0; k < item.size(); ++k) {
      MsgPackReader r(std::string_view(item.data(), k));
      MsgPackItem got;
      ASSERT_EQ(MsgPackReader::Status::kTruncated, r.Read(got)) << k;
      // A str of 256 bytes shows both steps: cut after 1 byte it asks for its 3-byte head, cut
      // after 3 it asks for all 259.
      EXPECT_GT(r.needed(), k);
      EXPECT_LE(r.needed(), item.size());
      EXPECT_EQ(0u, r.offset());
    }
    // For an array or map the whole item is just the header, so the reader is at the end even
    // though the count promises items.
    MsgPackReader r(item);
    MsgPackItem got;
    ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(got));
    EXPECT_TRUE(r.AtEnd());
  }
}

// The reads below follow the order of the packing exactly, since the reader only moves forward. It
// covers forms the shared cases lack, such as float 32, a foreign ext type and an integer above
// the int64 range.
TEST(MsgPackReader, ReadsEveryFormAsMsgpackCxxWroteIt) {
  msgpack::sbuffer buf;
  Packer p(buf);
  p.pack_int64(-2147483649LL).pack_uint64(std::numeric_limits<uint64_t>::max()).pack_float(1.5f);
  p.pack_ext(3, 7).pack_ext_body("abc", 3);
  // Three quarters of a second before 1970. The seconds round down to -1 and the fraction counts
  // forward from there, so the nanoseconds stay positive.
  p.pack(std::chrono::system_clock::time_point(std::chrono::seconds(-1) + std::chrono::milliseconds(250)));
  // The reader gives the map header, its key and its value as three separate items.
  p.pack_map(1).pack_str(1).pack_str_body("k", 1).pack_bin(2).pack_bin_body("\x00\xff", 2);
  MsgPackReader r(std::string_view(buf.data(), buf.size()));
  MsgPackItem item;
  using Kind = MsgPackItem::Kind;
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kInteger && item.negative);
  // A negative integer is held as the bits of an int64 and has to be cast back.
  EXPECT_EQ(-2147483649LL, static_cast<int64_t>(item.integer));
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kInteger && !item.negative);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), item.integer);
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kFloat && item.real == 1.5);
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kExt && item.ext_type == 7);
  EXPECT_EQ("abc", std::string(item.data, item.size));
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  int64_t sec;
  uint32_t nsec;
  ASSERT_TRUE(item.kind == Kind::kExt && DecodeTimestamp(item, sec, nsec));
  EXPECT_EQ(-1, sec);
  EXPECT_EQ(250000000u, nsec);
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kMap && item.size == 1);
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kStr && std::string(item.data, item.size) == "k");
  ASSERT_EQ(MsgPackReader::Status::kOk, r.Read(item));
  EXPECT_TRUE(item.kind == Kind::kBin && std::string(item.data, item.size) == std::string("\x00\xff", 2));
  EXPECT_TRUE(r.AtEnd());
  // At the end of the bytes a read counts as truncated, not as a status of its own, and asks for
  // the one byte that would start an item.
  EXPECT_EQ(MsgPackReader::Status::kTruncated, r.Read(item));
  EXPECT_EQ(1u, r.needed());
}

}  // namespace
}  // namespace db
