#include "appserver/rowtext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "appserver/pg_rows.h"

#include <gtest/gtest.h>

#include "appserver/serverconsts.h"
#include "rtl/datetime.h"
#include "testing/resources.h"

namespace appserver {
namespace {

TEST(DateTimeReader, ReadsDatabaseTimestampsCutToTheMillisecond) {
  using rtl::EncodeDate;
  using rtl::EncodeTime;
  struct {
    const char* text;
    rtl::TDateTime want;
  } cases[] = {
      {"2008-03-05 10:30:15", EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 15, 0)},
      {"2008-03-05T10:30:15.25", EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 15, 250)},
      {"2008-03-05 10:30:15.123456", EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 15, 123)},
      {"2008-03-05 10:30:15.1239", EncodeDate(2008, 3, 5) + EncodeTime(10, 30, 15, 123)},  // cut, not rounded
      {"2008-03-05 23:59:59.9996", EncodeDate(2008, 3, 5) + EncodeTime(23, 59, 59, 999)},  // stays in its day
      {"9999-12-31 23:59:59.9999999", EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999)},
      {"2008-03-05 19:46:58.7", EncodeDate(2008, 3, 5) + EncodeTime(19, 46, 58, 700)},  // every digit
      {"2008-03-05", EncodeDate(2008, 3, 5)},
      {"2008-03-06 00:00:00", EncodeDate(2008, 3, 6)},  // after a cached day, another
  };
  DateTimeReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rtl::TDateTime got = -1;
    ASSERT_TRUE(reader.Read(c.text, got));
    EXPECT_EQ(rtl::DateTimeToMilliseconds(c.want), rtl::DateTimeToMilliseconds(got));
  }
  for (const char* bad : {"", "2008-3-5", "2008-02-30 10:00:00", "2008-03-05 24:00:00", "2008-03-05 10:00",
                          "2008-03-05 10:00:00.", "2008-03-05 10:00:00+01", "05/03/2008", "2008-03-05 1:00:00",
                          "2008-03-05 10:6x:00", "2008-03-05 10:00:00.5a"}) {
    SCOPED_TRACE(bad);
    rtl::TDateTime got;
    EXPECT_FALSE(reader.Read(bad, got));
  }
}

TEST(ReadDecimal, TakesOnlyAPlainNumberThatIsFinite) {
  struct {
    const char* text;
    double want;
  } good[] = {{"12.50", 12.5}, {"-3", -3},    {"+0.125", 0.125}, {".5", 0.5},
              {"7.", 7},       {"1e3", 1000}, {"-2.5E-1", -0.25}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    double got = 0;
    ASSERT_TRUE(ReadDecimal(c.text, got));
    EXPECT_EQ(c.want, got);
  }
  for (const char* bad :
       {"12,50", "abc", "", " 12.5", "12.5 ", "1e999", "-", ".", "1e", "0x10", "inf", "nan", "1.2.3"}) {
    SCOPED_TRACE(bad);
    double got;
    EXPECT_FALSE(ReadDecimal(bad, got));
  }
}

// A numeric as PostgreSQL sends it in binary: the digits' count, the
// weight of the first, the sign, the scale, then the base-10000 digits.
static std::string BinaryNumeric(int weight, unsigned sign, std::vector<unsigned> digits) {
  std::string b;
  auto u16 = [&](unsigned v) {
    b += static_cast<char>(v >> 8 & 0xff);
    b += static_cast<char>(v & 0xff);
  };
  u16(static_cast<unsigned>(digits.size()));
  u16(static_cast<unsigned>(weight) & 0xffff);
  u16(sign);
  u16(3);
  for (unsigned d : digits) u16(d);
  return b;
}

// Each numeric becomes the double its text parses to (as its cast to float8
// gives it); NaN, the infinities and a value past a double's range are none.
TEST(PgNumeric, IsTheNearestDoubleAsItsTextParsesOrNone) {
  struct Case {
    std::string binary;
    const char* text;  // nullptr: no amount
  } cases[] = {
      {BinaryNumeric(0, 0, {}), "0"},
      {BinaryNumeric(-1, 0, {1000}), "0.1"},
      {BinaryNumeric(0, 0x4000, {12, 3450}), "-12.345"},
      {BinaryNumeric(2, 0, {1234, 5678, 9012, 3450}), "123456789012.345"},
      {BinaryNumeric(-2, 0, {5}), "0.00000005"},
      {BinaryNumeric(3, 0, {9007, 1992, 5474, 993}), "9007199254740993"},
      {BinaryNumeric(-1, 0x4000, {2500}), "-0.25"},
      {BinaryNumeric(0, 0xC000, {}), nullptr},
      {BinaryNumeric(0, 0xD000, {}), nullptr},
      {BinaryNumeric(0, 0xF000, {}), nullptr},
      {BinaryNumeric(80, 0, {1}), nullptr},  // 1e320
  };
  for (const Case& c : cases) {
    double v = -1;
    const bool read = appserver::PgNumeric(c.binary.data(), static_cast<int>(c.binary.size()), v);
    EXPECT_EQ(c.text != nullptr, read) << (c.text ? c.text : "none");
    if (c.text && read) {
      EXPECT_EQ(std::strtod(c.text, nullptr), v) << c.text;
    }
  }
}

// Random amounts of up to six base-10000 digits, at weights that keep some
// within a double's exact powers of ten and take others past them: each
// reads as strtod reads its decimal text.
TEST(PgNumeric, ReadsEveryFewDigitAmountAsItsText) {
  std::mt19937_64 random(7720);
  for (int n = 0; n < 200000; ++n) {
    const int count = 1 + static_cast<int>(random() % 6);
    const int weight = static_cast<int>(random() % 17) - 8;
    const unsigned sign = random() % 2 ? 0x4000 : 0;
    std::vector<unsigned> digits(static_cast<size_t>(count));
    std::string text = sign ? "-" : "";
    for (unsigned& d : digits) {
      // Zeros and nines often: trailing zeros and values near a power of ten.
      const unsigned pick = static_cast<unsigned>(random() % 4);
      d = pick == 0 ? 0 : pick == 1 ? 9999 : static_cast<unsigned>(random() % 10000);
      char four[8];
      std::snprintf(four, sizeof four, "%04u", d);
      text += four;
    }
    text += "e" + std::to_string(4 * (weight - (count - 1)));
    const std::string binary = BinaryNumeric(weight, sign, digits);
    double v = 0;
    ASSERT_TRUE(appserver::PgNumeric(binary.data(), static_cast<int>(binary.size()), v)) << text;
    const double want = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(0, std::memcmp(&want, &v, sizeof v)) << text;
  }
}

}  // namespace
}  // namespace appserver

TEST(ServerResources, EveryTextHasItsTranslation) {
  EXPECT_EQ(testing_support::ResourceFileProblems(appserver::res::kAllResources, "appserver/pt_BR.res"),
            std::vector<std::string>{});
}
