// The packet's wire form, read back with msgpack-cxx as any other peer would.
#include "data/packet.h"

#include <chrono>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "rtl/datetime.h"

namespace db {
namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

TEST(PacketWriter, WritesFieldsAndRowsAsAnyPeerReadsThem) {
  PacketWriter w({{"ID", FieldType::kInteger},
                  {"NAME", FieldType::kString},
                  {"AMOUNT", FieldType::kFloat},
                  {"WHEN", FieldType::kDateTime}});
  w.AddInteger(1001);
  // Byte 0xe9 alone isn't valid UTF-8, so this value would break a reader if it were written as
  // str.
  w.AddString("caf\xe9");
  w.AddFloat(5.0);
  w.AddDateTime(EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 0));
  w.AddInteger(-5);
  w.AddNull();
  w.AddFloat(-12.5);
  w.AddNull();
  // Eight values over four fields close two rows: the count rises only when a row's last value is
  // in.
  EXPECT_EQ(2u, w.RowCount());
  std::string bytes = w.Finish();

  // The handle owns the memory that the unpacked objects point into, so it must outlive `map`,
  // `rows` and every object taken from them.
  msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size());
  auto map = oh.get().as<std::map<std::string, msgpack::object>>();
  ASSERT_EQ(2u, map.size());
  auto fields = map["fields"].as<std::vector<std::vector<std::string>>>();
  ASSERT_EQ(4u, fields.size());
  EXPECT_EQ((std::vector<std::string>{"NAME", "string"}), fields[1]);
  EXPECT_EQ((std::vector<std::string>{"WHEN", "datetime"}), fields[3]);

  // The values stay raw msgpack objects so that their wire types can be checked, not just what
  // they convert to.
  auto rows = map["rows"].as<std::vector<std::vector<msgpack::object>>>();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(1001, rows[0][0].as<int>());
  EXPECT_EQ(msgpack::type::BIN, rows[0][1].type);  // CP1252 bytes never travel as str
  EXPECT_EQ("caf\xe9", std::string(rows[0][1].via.bin.ptr, rows[0][1].via.bin.size));
  EXPECT_EQ(msgpack::type::FLOAT64, rows[0][2].type);  // even when whole
  EXPECT_EQ(5.0, rows[0][2].via.f64);
  auto when = rows[0][3].as<std::chrono::system_clock::time_point>();
  // 2008-03-05 14:30:05 as if it were UTC.
  EXPECT_EQ(1204727405, std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
  EXPECT_EQ(-5, rows[1][0].as<int>());
  EXPECT_TRUE(rows[1][1].is_nil());
  EXPECT_EQ(-12.5, rows[1][2].via.f64);
  EXPECT_TRUE(rows[1][3].is_nil());
}

// Many rows, strings of every length around the writer's buffer, some
// added one value at a time and some made aside (another writer's rows)
// and added whole, the byte count asked all along: the packet is the one
// that adds every value itself.
TEST(PacketWriter, RowsOfAnyLengthAddedWholeOrValueByValueMakeOnePacket) {
  const std::vector<FieldDef> fields = {{"ID", FieldType::kInteger}, {"TEXT", FieldType::kString}};
  PacketWriter mixed(fields), direct(fields);
  // A string of 2040 bytes just fits the writer's 2048-byte stage with 5 bytes of bin head and 3
  // of row head; 2041 goes straight to the output. 255 and 256 lie on either side of the one-byte
  // bin length, and 70000 needs the four-byte one.
  const size_t lengths[] = {0, 1, 31, 32, 255, 256, 2030, 2037, 2040, 2041, 2048, 2049, 5000, 70000};
  // Taken before any value is added, so it is the length of the header alone, 44 bytes for these
  // two fields.
  const size_t head = direct.ByteSize();
  int id = 0;
  for (int round = 0; round < 40; ++round) {
    PacketWriter aside(fields);
    // Rounds 0, 3, 6 and so on go into `mixed` value by value; the others are built in `aside`
    // first.
    const bool whole = round % 3 != 0;
    for (size_t k = 0; k < std::size(lengths); ++k) {
      // Long strings last, then first.
      const size_t n = lengths[round % 2 ? std::size(lengths) - 1 - k : k];
      const std::string text(n + static_cast<size_t>(round % 3), static_cast<char>('a' + id % 26));
      // `id` moves on only here, after `text` has taken its letter from it, so each row has its
      // own number.
      const int64_t value = id++ * 1000003LL;
      for (PacketWriter* w : {&direct, whole ? &aside : &mixed}) {
        w->AddInteger(value);
        w->AddString(text);
      }
    }
    if (whole) {
      const size_t rows = aside.RowCount();
      const std::string bytes = aside.Finish();
      // AddRows takes bare row arrays, so the header is cut off, and with it the count, which is
      // passed separately.
      mixed.AddRows(std::string_view(bytes).substr(head), rows);
    }
    // ByteSize includes what is still staged, so the sizes agree even when the two writers have
    // flushed at different points.
    EXPECT_EQ(direct.ByteSize(), mixed.ByteSize());
  }
  EXPECT_EQ(direct.RowCount(), mixed.RowCount());
  // Compared as a bool, so a failure doesn't print two packets of over three million bytes each.
  EXPECT_TRUE(direct.Finish() == mixed.Finish());
}

TEST(PacketWriter, TimestampsTakeTheFormTheirValueNeeds) {
  // Whole seconds from 1970 on that fit in 32 bits take 4 bytes, a fraction such as 250 ms takes
  // 8, and a negative time takes 12. The nanoseconds are unsigned, so -500 ms travels as second -1
  // plus 500000000 ns.
  struct {
    rtl::TDateTime when;
    uint32_t ext_size;  // 4, 8 or 12 data bytes
    int64_t unix_ms;
  } cases[] = {
      {EncodeDate(2008, 3, 5), 4, 1204675200000},
      {EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 250), 8, 1204727405250},
      {0.0, 12, -2209161600000},  // day zero, before 1970
      {EncodeDate(1969, 12, 31) + EncodeTime(23, 59, 59, 500), 12, -500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_ms);
    PacketWriter w({{"WHEN", FieldType::kDateTime}});
    w.AddDateTime(c.when);
    std::string bytes = w.Finish();
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size());
    auto map = oh.get().as<std::map<std::string, msgpack::object>>();
    // The first value of the first row, reached through raw pointers without a check of type or
    // size.
    msgpack::object v = map["rows"].via.array.ptr[0].via.array.ptr[0];
    ASSERT_EQ(msgpack::type::EXT, v.type);
    EXPECT_EQ(-1, v.via.ext.type());
    EXPECT_EQ(c.ext_size, v.via.ext.size);
    auto tp = v.as<std::chrono::system_clock::time_point>();
    EXPECT_EQ(c.unix_ms, std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count());
  }
}

TEST(PacketWriter, IntegersKeepTheirValueAtEveryWidth) {
  // Neighbours on both sides of each change of form: 127 is a single byte while 128 gets a tag and
  // one byte, and -32 is a single byte while -33 is tagged.
  const int64_t values[] = {0,  127, 128, 255,  256,  65535,  65536,  4294967295LL,  4294967296LL,  INT64_MAX,
                            -1, -32, -33, -128, -129, -32768, -32769, -2147483648LL, -2147483649LL, INT64_MIN};
  PacketWriter w({{"N", FieldType::kInteger}});
  for (int64_t v : values) w.AddInteger(v);
  std::string bytes = w.Finish();
  msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size());
  auto map = oh.get().as<std::map<std::string, msgpack::object>>();
  auto rows = map["rows"].as<std::vector<std::vector<int64_t>>>();
  // Must stop here on a mismatch, since the loop below indexes `values` by the number of rows
  // read.
  ASSERT_EQ(std::size(values), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(values[i], rows[i][0]);
}

TEST(PacketWriter, ShortLastRowIsAnError) {
  PacketWriter w({{"A", FieldType::kInteger}, {"B", FieldType::kInteger}});
  w.AddInteger(1);
  w.AddInteger(2);
  // Opens a second row and leaves it at one of two values, which RowCount leaves out and Finish
  // refuses.
  w.AddInteger(3);
  EXPECT_EQ(1u, w.RowCount());
  EXPECT_THROW(w.Finish(), EDatabaseError);
}

// Pieces written apart, among them empty ones, make the very bytes of one
// writer given all their rows; a piece of other fields is refused.
TEST(JoinedPacketHeader, PiecesMakeTheBytesOfOneWriter) {
  const std::vector<FieldDef> fields = {{"ID", FieldType::kInteger}, {"NAME", FieldType::kString}};
  PacketWriter whole(fields);
  std::vector<std::string> pieces;
  // The 300 rows hold more than 5000 bytes of text, so that piece passes through the stage several
  // times.
  for (int rows : {2, 0, 300, 1, 0}) {
    PacketWriter piece(fields);
    for (int i = 0; i < rows; ++i) {
      for (PacketWriter* w : {&whole, &piece}) {
        w->AddInteger(i * 1000);
        w->AddString(std::string(static_cast<size_t>(i % 40), 'x'));
      }
    }
    pieces.push_back(piece.Finish());
  }
  // The views point into the strings of `pieces`, which must not change or grow while they are in
  // use.
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  // The counts add up to 2 + 0 + 300 + 1 + 0 = 303, stored big-endian as 00 00 01 2f in the
  // header's last four bytes.
  std::string joined = JoinedPacketHeader(fields, views);
  const size_t head = joined.size();
  // An empty piece is exactly `head` bytes long, so its substr is valid and adds nothing.
  for (const std::string& p : pieces) joined += p.substr(head);
  EXPECT_EQ(whole.Finish(), joined);

  std::string other = PacketWriter({{"ID", FieldType::kFloat}, {"NAME", FieldType::kString}}).Finish();
  views.push_back(other);
  EXPECT_THROW(JoinedPacketHeader(fields, views), EDatabaseError);
  // Five bytes are fewer than the header, so the size check throws before any count bytes are
  // read.
  EXPECT_THROW(JoinedPacketHeader(fields, {std::string_view(other).substr(0, 5)}), EDatabaseError);
}

}  // namespace
}  // namespace db
