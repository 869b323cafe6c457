// Rows made aside are the bytes the packet makes of the same values.
#include "appserver/row_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/packet.h"
#include "rtl/datetime.h"

namespace appserver {
namespace {

using db::FieldDef;
using db::FieldType;

// Every kind of value, strings around the sizes MessagePack's heads change
// at, and times as milliseconds from the first day to the last, before day
// zero and 1970 too: a packet of rows made in RowBytes and added whole is
// the packet of the same values added one by one.
TEST(RowBytes, RowsAreThePacketsBytesOfTheSameValues) {
  const std::vector<FieldDef> fields = {{"N", FieldType::kInteger},
                                        {"S", FieldType::kString},
                                        {"F", FieldType::kFloat},
                                        {"T", FieldType::kDateTime},
                                        {"U", FieldType::kDateTime}};
  constexpr int64_t kDay = 86400000;
  const int64_t first = rtl::DateTimeToMilliseconds(rtl::EncodeDate(1, 1, 1));
  const int64_t last = rtl::DateTimeToMilliseconds(rtl::EncodeDate(9999, 12, 31)) + kDay - 1;
  std::vector<int64_t> times = {
      first, last, 0, -1, 1, -kDay, -kDay + 1, 25569 * kDay - 1, 25569 * kDay, 25569 * kDay + 999, 25569 * kDay - 1000};
  uint64_t seed = 42;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    times.push_back(first + static_cast<int64_t>((seed >> 11) % static_cast<uint64_t>(last - first + 1)));
  }
  const size_t lengths[] = {0, 1, 8, 9, 31, 32, 255, 256, 65535, 65536};
  const int64_t integers[] = {0, 127, 128, -32, -33, 65536, -2147483649LL, INT64_MIN, INT64_MAX};

  db::PacketWriter direct(fields), aside(fields);
  RowBytes rows;
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t n = integers[i % std::size(integers)];
    const std::string s(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26));
    const double f = static_cast<double>(n) / 3;
    const bool null = i % 7 == 0;
    direct.AddInteger(n);
    null ? direct.AddNull() : direct.AddString(s);
    direct.AddFloat(f);
    direct.AddDateTime(rtl::MillisecondsToDateTime(times[i]));
    direct.AddDateTime(rtl::MillisecondsToDateTime(times[i]));
    rows.StartRow(fields.size());
    rows.AddInteger(n);
    null ? rows.AddNull() : rows.AddString(s);
    rows.AddFloat(f);
    rows.AddDateTime(rtl::MillisecondsToDateTime(times[i]));
    rows.AddMilliseconds(times[i]);
    if (rows.Size() > 100000 || i + 1 == times.size()) {
      aside.AddRows(std::string_view(rows.Data(), rows.Size()), rows.Rows());
      rows.Clear();
    }
  }
  EXPECT_EQ(direct.RowCount(), aside.RowCount());
  EXPECT_TRUE(direct.Finish() == aside.Finish());
}

}  // namespace
}  // namespace appserver
