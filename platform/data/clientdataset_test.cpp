/*
 * Drives TClientDataSet through its public calls on packets built in memory. PacketWriter makes
 * well-formed packets; Packet and Raw write msgpack directly, for shapes that are unusual or
 * wrong. The reading tests load a packet, move the cursor with First, Next or SetRecNo, and
 * compare the TField readings with a table or formula kept in the test. Other tests cover loads
 * that must fail with EDatabaseError, and the rows that survive a failed load or stay with a
 * clone. The expected texts depend on the fixture's regional settings.
 */
#include "data/clientdataset.h"

#include <functional>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "data/packet.h"
#include "rtl/datetime.h"
#include "testing/settings.h"

namespace db {
namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;
using Packer = msgpack::packer<msgpack::sbuffer>;

// Brazilian regional settings for the whole test, restored after.
class ClientDataSetTest : public ::testing::Test {
 private:
  // A member, because gtest builds a new fixture object for each test: the settings are in force
  // before the test body runs and end with the fixture. Expected texts such as "25,5" and
  // "05/03/2008" rely on this.
  testing_support::ScopedSettings brazilian_{','};
};

// Gives 128 bytes, none of them ASCII, so any change of encoding between packet and reading would
// show. The counter is an int because an unsigned char could not pass 0xff and the loop would
// never end.
std::string AllBytesFrom0x80() {
  std::string s;
  for (int c = 0x80; c <= 0xff; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// Columns of every type; row 1 full, row 2 all null, row 3 negative and odd.
std::string SamplePacket() {
  // The column order here fixes the order of the Add calls below: nothing marks the end of a row,
  // so every four values make one, nulls included.
  PacketWriter w({{"CODE", FieldType::kInteger},
                  {"NAME", FieldType::kString},
                  {"WHEN", FieldType::kDateTime},
                  {"AMOUNT", FieldType::kFloat}});
  w.AddInteger(1001);
  w.AddString("LOJA EXEMPLO");
  w.AddDateTime(EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 0));
  // 25.5 and -12.5 are exact in binary, which lets the tests compare them for equality.
  w.AddFloat(25.5);

  w.AddNull();
  w.AddNull();
  w.AddNull();
  w.AddNull();

  w.AddInteger(-42);
  w.AddString(AllBytesFrom0x80());
  w.AddDateTime(EncodeDate(2008, 3, 6));
  w.AddFloat(-12.5);
  return w.Finish();
}

// A packet written by msgpack-cxx itself: the fields, then whatever `rows`
// packs as the rows value.
std::string Packet(std::vector<std::pair<std::string, std::string>> fields, const std::function<void(Packer&)>& rows) {
  // The map header promises two entries and each array header its count, so `rows` must pack
  // exactly one value, itself an array for a well-formed packet. "fields" goes first because a
  // packet with "rows" ahead of it is rejected. Types are plain text here, so a test can also name
  // one that does not exist.
  msgpack::sbuffer buf;
  Packer pk(buf);
  pk.pack_map(2);
  pk.pack("fields");
  pk.pack_array(static_cast<uint32_t>(fields.size()));
  for (const auto& [name, type] : fields) {
    pk.pack_array(2);
    pk.pack(name);
    pk.pack(type);
  }
  pk.pack("rows");
  rows(pk);
  // The size is passed because a packet may hold zero bytes, at which a plain C string would end.
  return std::string(buf.data(), buf.size());
}

// For packets whose outermost value or keys are themselves wrong, which Packet cannot produce
// since it always writes both keys.
std::string Raw(const std::function<void(Packer&)>& f) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  f(pk);
  return std::string(buf.data(), buf.size());
}

TEST_F(ClientDataSetTest, RoundTripsEveryTypeAndNull) {
  TClientDataSet ds;
  ds.SetData(Variant::FromBytes(SamplePacket()));
  ASSERT_EQ(3u, ds.RecordCount());
  ASSERT_EQ(4u, ds.FieldCount());
  EXPECT_EQ("WHEN", ds.Fields(2).FieldName());
  EXPECT_EQ(FieldType::kDateTime, ds.Fields(2).DataType());

  std::vector<std::vector<Variant>> want = {
      {Variant(int64_t{1001}), Variant("LOJA EXEMPLO"),
       Variant::FromDate(EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 0)), Variant(25.5)},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
      {Variant(int64_t{-42}), Variant(AllBytesFrom0x80()), Variant::FromDate(EncodeDate(2008, 3, 6)), Variant(-12.5)},
  };
  size_t row = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
    // Ends the test before `want` is indexed past its end, should Eof come too late.
    ASSERT_LT(row, want.size());
    EXPECT_EQ(row, ds.RecNo());
    for (size_t col = 0; col < 4; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      Variant got = ds.Fields(col).AsVariant();
      // Dates are compared as whole milliseconds, since a time such as 14:30:05 is no exact binary
      // fraction of a day and its last bits may differ after the trip through the packet. A null
      // in the date column has another variant type and takes the equality branch.
      if (want[row][col].type() == Variant::Type::kDate) {
        ASSERT_EQ(Variant::Type::kDate, got.type());
        EXPECT_EQ(rtl::DateTimeToMilliseconds(want[row][col].AsDate()), rtl::DateTimeToMilliseconds(got.AsDate()));
      } else {
        EXPECT_EQ(want[row][col], got);
      }
      EXPECT_EQ(want[row][col].IsNull(), ds.Fields(col).IsNull());
    }
  }
  // Catches a walk that ends early, which the checks inside the loop would not notice.
  EXPECT_EQ(3u, row);
}

TEST_F(ClientDataSetTest, ReadingsAsTextDateAndFloat) {
  TClientDataSet ds;
  ds.LoadFromPacket(SamplePacket());
  // A date-time is a count of days with the time as the fraction, so the same number is expected
  // from AsFloat and AsDateTime. Likewise the integer 1001 read as a date is day 1001.
  const rtl::TDateTime when = EncodeDate(2008, 3, 5) + EncodeTime(14, 30, 5, 0);
  struct {
    size_t row;
    const char* field;
    std::string text;
    double as_float;
    rtl::TDateTime as_date;
  } cases[] = {
      {0, "CODE", "1001", 1001, 1001},
      {0, "NAME", "LOJA EXEMPLO", -1, -1},  // -1: reading raises, see below
      {0, "WHEN", "05/03/2008 14:30:05", when, when},
      {0, "AMOUNT", "25,5", 25.5, 25.5},
      {1, "CODE", "", 0, 0},
      {1, "NAME", "", 0, 0},
      {1, "WHEN", "", 0, 0},  // no date: day zero
      {1, "AMOUNT", "", 0, 0},
      {2, "CODE", "-42", -42, -42},
      {2, "NAME", AllBytesFrom0x80(), -1, -1},
      {2, "WHEN", "06/03/2008", EncodeDate(2008, 3, 6), EncodeDate(2008, 3, 6)},  // midnight: no time
      {2, "AMOUNT", "-12,5", -12.5, -12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " " << c.field);
    // Cases are in row order, so this stays put within a row and otherwise steps one row on, by
    // way of Next.
    ds.SetRecNo(c.row);
    TField& f = ds.FieldByName(c.field);
    EXPECT_EQ(c.text, f.AsString());
    // Starting from text that is already there shows that AppendAsString adds to the string and
    // does not replace it.
    std::string appended = "x;";
    f.AppendAsString(appended);
    EXPECT_EQ("x;" + c.text, appended);
    // An exact comparison is enough, as -1 is a literal in the table and no real value there
    // equals it.
    if (c.as_float == -1) {
      EXPECT_THROW(f.AsFloat(), rtl::EConvertError);
      EXPECT_THROW(f.AsDateTime(), rtl::EConvertError);
    } else {
      EXPECT_DOUBLE_EQ(c.as_float, f.AsFloat());
      EXPECT_DOUBLE_EQ(c.as_date, f.AsDateTime());
    }
  }
}

TEST_F(ClientDataSetTest, StringColumnsParseAsRegionalNumbersAndDates) {
  // With a single column each AddString makes a row, so string i of the list is row i and is
  // judged by want[i].
  PacketWriter w({{"S", FieldType::kString}});
  for (const char* s : {"25,5", " -0,125 ", "000123", "1e3", "05/03/2008", "25.5", "1.234,5", "", "12,"}) {
    w.AddString(s);
  }
  TClientDataSet ds;
  ds.LoadFromPacket(w.Finish());
  TField& f = ds.FieldByName("S");
  struct {
    bool number;
    double value;
    bool date;
  } want[] = {{true, 25.5, false}, {true, -0.125, false}, {true, 123, false},
              {true, 1000, false}, {false, 0, true},      {false, 0, false},  // '.' is no separator here
              {false, 0, false},   {false, 0, false},     {true, 12, false}};
  // Blanks around a number, leading zeros, an exponent and a trailing comma are accepted: " -0,125
  // " gives -0.125 and "12," gives 12. An empty string raises, unlike a null, which reads as 0.
  for (size_t i = 0; i < std::size(want); ++i) {
    ds.SetRecNo(i);
    SCOPED_TRACE(f.AsString());
    if (want[i].number) {
      EXPECT_DOUBLE_EQ(want[i].value, f.AsFloat());
    } else {
      EXPECT_THROW(f.AsFloat(), rtl::EConvertError);
    }
    // A false `date` only means that the date reading is not checked for that row. "05/03/2008"
    // must come out as 5 March, day before month.
    if (want[i].date) {
      EXPECT_DOUBLE_EQ(EncodeDate(2008, 3, 5), f.AsDateTime());
    }
  }
  // Row 2 holds "000123": the leading zeros do not make it octal.
  ds.SetRecNo(2);
  EXPECT_EQ(123, f.AsInteger());
}

TEST_F(ClientDataSetTest, FieldsAreFoundByNameOrNamedInTheError) {
  TClientDataSet ds;
  ds.LoadFromPacket(SamplePacket());
  // Addresses are compared, so a lookup by name must return the very object that the index gives.
  // The next line shows that case does not matter in a name.
  EXPECT_EQ(&ds.Fields(1), &ds.FieldByName("NAME"));
  EXPECT_EQ(&ds.Fields(1), ds.FindField("name"));
  EXPECT_EQ(nullptr, ds.FindField("NMFANTCLIE"));
  // Written as try and catch because the message is checked too, not just the exception's type.
  try {
    ds.FieldByName("NMFANTCLIE");
    FAIL() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ("Field 'NMFANTCLIE' not found", e.Message());
  }
}

TEST_F(ClientDataSetTest, EmptyPacketHasFieldsAndNoRows) {
  TClientDataSet ds;
  // A dataset that was never loaded must already answer as an empty one.
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  ds.LoadFromPacket(PacketWriter({{"A", FieldType::kInteger}, {"B", FieldType::kString}}).Finish());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(0u, ds.RecordCount());
  EXPECT_EQ(2u, ds.FieldCount());
  EXPECT_TRUE(ds.FieldByName("B").IsNull());  // no current row reads as null
  EXPECT_EQ("", ds.FieldByName("B").AsString());
}

TEST_F(ClientDataSetTest, NavigationStopsAtTheEnd) {
  TClientDataSet ds;
  ds.LoadFromPacket(SamplePacket());
  ds.SetRecNo(2);
  EXPECT_EQ(-42, ds.FieldByName("CODE").AsInteger());
  // From row 2 of 3 this moves to position 3, equal to RecordCount, which is Eof. The second Next
  // finds the cursor there and returns without moving.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.Next();
  EXPECT_EQ(3u, ds.RecNo());
  // Position 3 is allowed but 4 is not. The cursor is at 3, so 4 is the next position, yet it
  // fails the test against the row count and does not pass for a plain Next.
  EXPECT_THROW(ds.SetRecNo(4), EDatabaseError);
  ds.First();
  EXPECT_EQ(1001, ds.FieldByName("CODE").AsInteger());
}

// Enough rows that the null bits of a row straddle bytes, strings whose
// length takes one, two and three prefix bytes, integers at the extremes:
// every row reads the same whichever way the cursor got there.
TEST_F(ClientDataSetTest, EveryRowReadsAlikeAfterAnyMove) {
  // 127 and 16383 are the largest lengths that fit in 7 and 14 bits, and 128 and 16384 the first
  // that do not.
  const size_t kLengths[] = {0, 1, 16, 127, 128, 300, 16383, 16384, 20000};
  // INT64_MIN has the longest text, 20 characters with its sign, and no positive counterpart in
  // int64, so code that negates first would go wrong on it.
  const int64_t kInts[] = {0, -1, 9, 10, INT64_MIN, INT64_MAX, -1000000007};
  const size_t kRows = 37;
  // The pattern repeats every five rows: row 0 has a null I, row 1 a null F, row 3 a null S, rows
  // 2 and 4 none. So a null bit left over from a neighbouring row shows up.
  auto is_null = [](size_t row, size_t col) { return (row * 3 + col) % 5 == 0; };
  // Rows with the same length get different letters, for instance B in row 1 and K in row 10, so
  // text taken from the wrong row cannot pass unless it is empty.
  auto text = [&](size_t row) {
    return std::string(kLengths[row % std::size(kLengths)], static_cast<char>('A' + row % 26));
  };
  PacketWriter w({{"I", FieldType::kInteger}, {"S", FieldType::kString}, {"F", FieldType::kFloat}});
  for (size_t r = 0; r < kRows; ++r) {
    is_null(r, 0) ? w.AddNull() : w.AddInteger(kInts[r % std::size(kInts)]);
    is_null(r, 1) ? w.AddNull() : w.AddString(text(r));
    // The product is a double before 3 is taken away, so row 0 gives -3.0 and does not wrap as
    // unsigned. Quarters are exact in binary.
    is_null(r, 2) ? w.AddNull() : w.AddFloat(r * 0.25 - 3);
  }
  TClientDataSet ds;
  ds.LoadFromPacket(w.Finish());
  // The references are taken once, before any move, and must follow the cursor to every row.
  TField& i = ds.FieldByName("I");
  TField& s = ds.FieldByName("S");
  TField& f = ds.FieldByName("F");
  auto check_row = [&](size_t r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    // A failed ASSERT inside the lambda leaves only this call; the walk goes on with the next row.
    ASSERT_EQ(r, ds.RecNo());
    EXPECT_EQ(is_null(r, 0), i.IsNull());
    EXPECT_EQ(is_null(r, 1), s.IsNull());
    EXPECT_EQ(is_null(r, 2), f.IsNull());
    const int64_t want_i = is_null(r, 0) ? 0 : kInts[r % std::size(kInts)];
    EXPECT_EQ(want_i, i.AsInteger());
    EXPECT_EQ(is_null(r, 0) ? "" : std::to_string(want_i), i.AsString());
    std::string line = "<";
    s.AppendAsString(line);
    EXPECT_EQ("<" + (is_null(r, 1) ? "" : text(r)), line);
    // A null in a string column still gives a view, an empty one, so value() does not throw. Only
    // a column of another type gives nullopt.
    EXPECT_EQ(is_null(r, 1) ? "" : text(r), s.StringView().value());
    EXPECT_FALSE(i.StringView().has_value());  // not a string column
    EXPECT_DOUBLE_EQ(is_null(r, 2) ? 0.0 : r * 0.25 - 3, f.AsFloat());
  };
  for (ds.First(); !ds.Eof(); ds.Next()) check_row(ds.RecNo());
  // Walks backwards from Eof, which goes through MoveTo where the forward walk used Next. The test
  // `r-- > 0` lets row 0 be visited without the unsigned counter wrapping into the body.
  for (size_t r = kRows; r-- > 0;) {
    ds.SetRecNo(r);
    check_row(r);
  }
  // Past the last row, however reached, every field reads as null.
  for (int how = 0; how < 2; ++how) {
    if (how == 0) {
      ds.SetRecNo(kRows - 1);
      ds.Next();
    } else {
      ds.SetRecNo(kRows);
    }
    // One more Next at the end must leave the position and the nulls as they are.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(i.IsNull() && s.IsNull() && f.IsNull());
    EXPECT_EQ("", s.AsString());
    EXPECT_EQ(0, i.AsInteger());
  }
  // Coming back from Eof must decode row 0 afresh, with its null bits replacing those that made
  // every field null.
  ds.First();
  check_row(0);
}

TEST_F(ClientDataSetTest, IntegersInAFloatColumnAreWholeFloats) {
  // msgpack-cxx writes a whole double as an integer.
  std::string bytes = Packet({{"V", "float"}}, [](Packer& pk) {
    pk.pack_array(3);
    pk.pack_array(1);
    pk.pack(5.0);
    pk.pack_array(1);
    pk.pack(-3.0);
    pk.pack_array(1);
    // Packed in single precision, to show that the narrower float is read as well; 0.5 is exact in
    // both sizes.
    pk.pack(static_cast<float>(0.5));
  });
  TClientDataSet ds;
  ds.LoadFromPacket(bytes);
  EXPECT_DOUBLE_EQ(5.0, ds.FieldByName("V").AsFloat());
  EXPECT_EQ("5", ds.FieldByName("V").AsString());
  ds.Next();
  EXPECT_DOUBLE_EQ(-3.0, ds.FieldByName("V").AsFloat());
  ds.Next();
  EXPECT_DOUBLE_EQ(0.5, ds.FieldByName("V").AsFloat());
}

TEST_F(ClientDataSetTest, HostilePacketsAreRejected) {
  // Wraps one value as a packet's rows: an array of one row, which is an array of one value.
  // `value` is captured by copy because the returned function runs after this call has ended.
  auto one_row = [](std::function<void(Packer&)> value) {
    return [value](Packer& pk) {
      pk.pack_array(1);
      pk.pack_array(1);
      value(pk);
    };
  };
  struct {
    const char* name;
    std::string bytes;
    const char* message;  // a part of the message
  } cases[] = {
      {"wrong row length",
       Packet({{"A", "integer"}, {"B", "integer"}},
              [](Packer& pk) {
                pk.pack_array(1);
                pk.pack_array(3);
                pk.pack(1);
                pk.pack(2);
                pk.pack(3);
              }),
       "row 1 has 3 values for 2 fields"},
      {"float in a datetime column", Packet({{"D", "datetime"}}, one_row([](Packer& pk) { pk.pack(39512.5); })),
       "row 1, field 'D': a float in a datetime column"},
      {"integer in a datetime column", Packet({{"D", "datetime"}}, one_row([](Packer& pk) { pk.pack(39512); })),
       "an integer in a datetime column"},
      {"str instead of bin", Packet({{"S", "string"}}, one_row([](Packer& pk) { pk.pack("text"); })), "a str"},
      {"bin in an integer column", Packet({{"I", "integer"}}, one_row([](Packer& pk) {
                                            // msgpack-cxx packs the header and the body of a bin
                                            // or ext separately, which is also what lets a later
                                            // case send a huge bin header with no body.
                                            pk.pack_bin(1);
                                            pk.pack_bin_body("1", 1);
                                          })),
       "a bin in an integer column"},
      {"float in an integer column", Packet({{"I", "integer"}}, one_row([](Packer& pk) { pk.pack(1.5); })),
       "a float in an integer column"},
      {"Boolean value", Packet({{"I", "integer"}}, one_row([](Packer& pk) { pk.pack(true); })), "a Boolean"},
      {"integer beyond int64", Packet({{"I", "integer"}}, one_row([](Packer& pk) { pk.pack(UINT64_MAX); })),
       "integer out of range"},
      {"ext that is no timestamp", Packet({{"D", "datetime"}}, one_row([](Packer& pk) {
                                            // Four bytes is a valid length for a msgpack
                                            // timestamp, so the type 5 alone makes this value
                                            // wrong; timestamps have type -1.
                                            pk.pack_ext(4, 5);
                                            pk.pack_ext_body("abcd", 4);
                                          })),
       "no timestamp"},
      {"timestamp too far", Packet({{"D", "datetime"}}, one_row([](Packer& pk) {
                                     char body[12] = {0,    0, 0, 0, 0, 0,
                                                      0x10, 0, 0, 0, 0, 0};  // 2^44 seconds: year 500000
                                     // In the 12-byte form the first four bytes are nanoseconds
                                     // and the other eight are seconds, big-endian. The 0x10 is
                                     // the third of those eight, hence 0x10 times 2^40, or 2^44.
                                     pk.pack_ext(12, -1);
                                     pk.pack_ext_body(body, 12);
                                   })),
       "timestamp out of range"},
      {"nested array in a row", Packet({{"A", "integer"}}, one_row([](Packer& pk) { pk.pack_array(0); })),
       "nesting deeper than a row"},
      {"nested map in a row", Packet({{"A", "integer"}}, one_row([](Packer& pk) { pk.pack_map(0); })),
       "nesting deeper than a row"},
      {"row that is no array",
       Packet({{"A", "integer"}},
              [](Packer& pk) {
                pk.pack_array(1);
                pk.pack(1);
              }),
       "row 1 is an integer, not an array"},
      {"huge rows header, few bytes",
       Packet({{"A", "integer"}},
              [](Packer& pk) {
                // Claims 4294967295 rows while only one follows. The expected message concerns the
                // count itself, so the load must compare it with the bytes at hand and not rely on
                // it.
                pk.pack_array(0xffffffffu);
                pk.pack_array(1);
                pk.pack(1);
              }),
       "more than the packet holds"},
      {"huge bin header, few bytes", Packet({{"S", "string"}}, one_row([](Packer& pk) { pk.pack_bin(0xfffffff0u); })),
       "truncated"},
      {"unknown type", Packet({{"A", "money"}}, [](Packer& pk) { pk.pack_array(0); }),
       "field 'A' has unknown type 'money'"},
      {"field of one item", Raw([](Packer& pk) {
         pk.pack_map(2);
         pk.pack("fields");
         pk.pack_array(1);
         // The outer array holds one field, and this inner one holds a name without its type.
         pk.pack_array(1);
         pk.pack("A");
         pk.pack("rows");
         pk.pack_array(0);
       }),
       "field 1 is not a [name, type] pair"},
      {"field that is a string", Raw([](Packer& pk) {
         pk.pack_map(2);
         pk.pack("fields");
         pk.pack_array(1);
         pk.pack("A");
         pk.pack("rows");
         pk.pack_array(0);
       }),
       "field 1 is not a [name, type] pair"},
      {"field name that is a number", Raw([](Packer& pk) {
         pk.pack_map(2);
         pk.pack("fields");
         pk.pack_array(1);
         pk.pack_array(2);
         // The pair has the right length, so it is the type of its first item that must be
         // checked.
         pk.pack(7);
         pk.pack("integer");
         pk.pack("rows");
         pk.pack_array(0);
       }),
       "field 1 is not a [name, type] pair"},
      {"not a map", Raw([](Packer& pk) { pk.pack_array(0); }), "expected a map"},
      {"unknown key", Raw([](Packer& pk) {
         pk.pack_map(1);
         pk.pack("colunas");
         pk.pack_array(0);
       }),
       "unknown key 'colunas'"},
      {"rows before fields", Raw([](Packer& pk) {
         pk.pack_map(1);
         pk.pack("rows");
         pk.pack_array(0);
       }),
       "'rows' before 'fields'"},
      {"no rows", Raw([](Packer& pk) {
         pk.pack_map(1);
         pk.pack("fields");
         pk.pack_array(0);
       }),
       "no 'rows'"},
      {"trailing bytes", SamplePacket() + "x", "1 bytes after its end"},
      {"empty", "", "no bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dataset for each case, so no case can lean on rows or fields from an earlier one.
    TClientDataSet ds;
    try {
      ds.LoadFromPacket(c.bytes);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.message)) << e.Message();
      // Position 0 means that the message begins with this prefix, whichever check raised it.
      EXPECT_EQ(0u, e.Message().find("Invalid data packet: ")) << e.Message();
    }
  }
}

TEST_F(ClientDataSetTest, EveryTruncationIsRejected) {
  const std::string good = SamplePacket();
  // Runs from no bytes at all to one byte short of the whole packet; the full length is left out
  // because it must load.
  for (size_t n = 0; n < good.size(); ++n) {
    TClientDataSet ds;
    EXPECT_THROW(ds.LoadFromPacket(std::string_view(good.data(), n)), EDatabaseError) << n << " bytes";
  }
}

TEST_F(ClientDataSetTest, CorruptBytesLoadOrRaiseEDatabaseErrorOnly) {
  // Any byte changed to any of these: the packet loads or is rejected
  // cleanly, never another exception or a crash.
  const std::string good = SamplePacket();
  const unsigned char kBytes[] = {0x00, 0x7f, 0x90, 0xc0, 0xc4, 0xc6, 0xcb, 0xd7, 0xdd, 0xdf, 0xff};
  for (size_t at = 0; at < good.size(); ++at) {
    for (unsigned char b : kBytes) {
      // Starts from the good packet each time, so at most one byte differs from it.
      std::string bad = good;
      bad[at] = static_cast<char>(b);
      TClientDataSet ds;
      try {
        ds.LoadFromPacket(bad);
        // The rows are walked inside the try block because loading alone does not decode each row;
        // a changed byte could still cause trouble when its row is read.
        for (ds.First(); !ds.Eof(); ds.Next()) {
          for (size_t i = 0; i < ds.FieldCount(); ++i) ds.Fields(i).AsVariant();
        }
      } catch (const EDatabaseError&) {
      } catch (const std::exception& e) {
        // The byte is printed through int so that it appears as a number, not as a raw character.
        ADD_FAILURE() << "byte " << at << " = " << int(b) << ": " << e.what();
      }
    }
  }
}

TEST_F(ClientDataSetTest, FailedLoadKeepsTheFormerRows) {
  TClientDataSet ds;
  ds.SetData(Variant::FromBytes(SamplePacket()));
  ds.SetRecNo(2);
  // Taken before the failing loads, so it also shows that they leave the field objects in place,
  // not just the rows.
  TField& code = ds.FieldByName("CODE");
  std::string bad = SamplePacket();
  bad.resize(bad.size() - 3);
  EXPECT_THROW(ds.SetData(Variant::FromBytes(bad)), EDatabaseError);
  // These fail for a different reason than the cut packet: the variant holds no bytes to read at
  // all.
  EXPECT_THROW(ds.SetData(Variant(42)), EDatabaseError);
  EXPECT_THROW(ds.SetData(Variant()), EDatabaseError);
  EXPECT_EQ(3u, ds.RecordCount());
  EXPECT_EQ(2u, ds.RecNo());
  EXPECT_EQ(-42, code.AsInteger());  // the field reference still holds
  EXPECT_EQ(AllBytesFrom0x80(), ds.FieldByName("NAME").AsString());
}

TEST_F(ClientDataSetTest, AClonedCursorWalksTheSameRowsOnItsOwn) {
  TClientDataSet ds;
  ds.LoadFromPacket(SamplePacket());
  ds.SetRecNo(2);
  TClientDataSet clone;
  clone.CloneCursor(ds);
  EXPECT_EQ(0u, clone.RecNo());  // at the first row, the source where it was
  EXPECT_EQ(2u, ds.RecNo());
  ASSERT_EQ(ds.FieldCount(), clone.FieldCount());
  TField& code = clone.FieldByName("CODE");
  // Asked for in lower case although the column is "NAME"; lookup ignores case in a clone as well.
  TField& name = clone.FieldByName("name");
  EXPECT_EQ(1001, code.AsInteger());
  EXPECT_EQ(-42, ds.FieldByName("CODE").AsInteger());
  clone.Next();
  EXPECT_TRUE(code.IsNull());
  EXPECT_EQ(2u, ds.RecNo());
  // The rows stay the clone's when the source loads others or is cleared.
  ds.Clear();
  // The clone shares ownership of the packet, and its string values are addresses within those
  // bytes. Reading the text of row 2 after the source was cleared shows that they are still held.
  clone.SetRecNo(2);
  EXPECT_EQ(-42, code.AsInteger());
  EXPECT_EQ(AllBytesFrom0x80(), name.AsString());
  EXPECT_EQ(3u, clone.RecordCount());
}

TEST_F(ClientDataSetTest, ClearDropsRowsAndFields) {
  TClientDataSet ds;
  ds.LoadFromPacket(SamplePacket());
  ds.Clear();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(0u, ds.FieldCount());
  // FindField answers nullptr for a field that is gone, where FieldByName would raise.
  EXPECT_EQ(nullptr, ds.FindField("CODE"));
}

}  // namespace
}  // namespace db
