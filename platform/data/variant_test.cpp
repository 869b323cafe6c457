/*
 * Checks what a Variant gives back for values of different types, that a wrong reading throws with
 * both type names in the message, that copies share their storage, and that equality needs the
 * same type as well as the same value.
 */
#include "data/variant.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(Variant, ReadsAsTheTypesItCanGive) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(1, Variant(true).AsInteger());
  EXPECT_EQ(-7, Variant(-7).AsInteger());
  // 2^40 does not fit in 32 bits, so a value narrowed to int on the way would show.
  EXPECT_EQ(int64_t{1} << 40, Variant(int64_t{1} << 40).AsInteger());
  EXPECT_DOUBLE_EQ(12.0, Variant(12).AsFloat());
  EXPECT_DOUBLE_EQ(39512.5, Variant::FromDate(39512.5).AsFloat());
  EXPECT_DOUBLE_EQ(39512.0, Variant(39512).AsDate());
  // The space ends the \x80 escape; without it c, a and f would be read as further hex digits.
  EXPECT_EQ("\x80 caf\xe9", Variant("\x80 caf\xe9").AsString());
  // The length 3 is given because the zero byte would otherwise end the string after one
  // character.
  EXPECT_EQ(std::string("a\0b", 3), Variant::FromBytes(std::string("a\0b", 3)).AsString());
  EXPECT_EQ(Variant::Type::kBytes, Variant::FromBytes("x").type());
  EXPECT_EQ(Variant::Type::kDate, Variant::FromDate(1.0).type());
  Variant arr(std::vector<Variant>{Variant(1), Variant("x")});
  ASSERT_EQ(2u, arr.AsArray().size());
  EXPECT_EQ("x", arr.AsArray()[1].AsString());
}

TEST(Variant, WrongReadingRaisesNamingBothTypes) {
  struct {
    Variant v;
    void (*read)(const Variant&);
    const char* want;
  } cases[] = {
      {Variant("abc"), [](const Variant& v) { v.AsDate(); }, "(String) into type (Date)"},
      {Variant::Null(), [](const Variant& v) { v.AsInteger(); }, "(Null) into type (Integer)"},
      {Variant(2.5), [](const Variant& v) { v.AsString(); }, "(Float) into type (String)"},
      {Variant(), [](const Variant& v) { v.AsArray(); }, "(Empty) into type (Array)"},
      {Variant::FromDate(1), [](const Variant& v) { v.AsInteger(); }, "(Date) into type (Integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    try {
      c.read(c.v);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const EVariantError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.want)) << e.Message();
    }
  }
}

TEST(Variant, CopiesShareTheirStorage) {
  Variant big = Variant::FromBytes(std::string(1 << 20, 'x'));
  Variant copy = big;
  EXPECT_EQ(&big.AsString(), &copy.AsString());
  // Three elements but still one megabyte: each holds a pointer to the same string.
  std::vector<Variant> items(3, big);
  Variant arr(items);
  Variant arr2 = arr;
  EXPECT_EQ(&arr.AsArray(), &arr2.AsArray());
}

TEST(Variant, EqualityComparesTypeAndValue) {
  EXPECT_EQ(Variant("a"), Variant(std::string("a")));
  EXPECT_NE(Variant("a"), Variant::FromBytes("a"));  // same bytes, other type
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_NE(Variant(1.0), Variant::FromDate(1.0));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant::Null(), Variant());
  // Built apart, the two arrays have different pointers, so the items themselves are compared.
  EXPECT_EQ(Variant(std::vector<Variant>{Variant(1), Variant("b")}),
            Variant(std::vector<Variant>{Variant(1), Variant("b")}));
  EXPECT_NE(Variant(std::vector<Variant>{Variant(1)}), Variant(std::vector<Variant>{Variant(2)}));
}

}  // namespace
}  // namespace db
