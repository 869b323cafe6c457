#include "appserver/rowtext.h"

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
                          "2008-03-05 10:00:00.", "2008-03-05 10:00:00+01", "05/03/2008"}) {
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

}  // namespace
}  // namespace appserver

TEST(ServerResources, EveryTextHasItsTranslation) {
  EXPECT_EQ(testing_support::ResourceFileProblems(appserver::res::kAllResources, "appserver/pt_BR.res"),
            std::vector<std::string>{});
}
