#include "appserver/pieces.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appserver/rowtext.h"
#include "appserver/store.h"
#include "rtl/datetime.h"

namespace appserver {
namespace {

int32_t Day(int y, int m, int d) { return static_cast<int32_t>(rtl::EncodeDate(y, m, d)); }
DayRange Range(int32_t first, int32_t last) { return DayRange{rtl::TDateTime(first), rtl::TDateTime(last)}; }

// What every cut holds to: the pieces follow one another with no gap, from
// the period's first day to its end, and their shares add up to its days.
void ExpectWhole(const std::vector<Piece>& pieces, const std::string& from, const std::string& until, double shares) {
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(from, pieces.front().from);
  EXPECT_EQ(until, pieces.back().until);
  double sum = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LT(pieces[i].from, pieces[i].until) << i;
    if (i > 0) {
      EXPECT_EQ(pieces[i - 1].until, pieces[i].from) << i;
    }
    sum += pieces[i].share;
  }
  EXPECT_NEAR(shares, sum, 1e-9);
}

TEST(CutPieces, SqliteCutsAtTheDaysThatHoldMovementsIntoHoursForTheWorkers) {
  const int32_t mar1 = Day(2008, 3, 1), mar2 = Day(2008, 3, 2), last = Day(9999, 12, 31);
  std::vector<int32_t> month;
  for (int d = 0; d < 31; ++d) month.push_back(mar1 + d);
  struct {
    const char* name;
    DayRange range;
    std::vector<int32_t> days;
    size_t workers;
    size_t count;
    std::string first_until, until;
    double shares;
  } cases[] = {
      // No day holds movements: one piece, nothing expected of it.
      {"empty", Range(mar1, mar1 + 30), {}, 4, 1, "2008-04-01", "2008-04-01", 0},
      // Days outside the period are not cut.
      {"outside", Range(mar1, mar1), {mar1 - 2, mar1 + 4}, 4, 1, "2008-03-02", "2008-03-02", 0},
      // The text before the first day held is a piece of no share; sixteen
      // pieces a worker, a day in parts of two hours.
      {"one day, one worker", Range(mar1, mar1 + 2), {mar2}, 1, 13, "2008-03-02", "2008-03-04", 1},
      // No more than an hour a piece.
      {"one day, two workers", Range(mar2, mar2), {mar2}, 2, 24, "2008-03-02 01", "2008-03-03", 1},
      // A month on sixteen workers: eight pieces a day of three hours.
      {"month", Range(mar1, mar1 + 30), month, 16, 248, "2008-03-01 03", "2008-04-01", 31},
      // The last day of the calendar ends before a text no day reaches.
      {"last day", Range(last, last), {last}, 1, 12, "9999-12-31 02", "9999-12-32", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Piece> pieces = CutPieces(c.range, c.days, c.workers);
    EXPECT_EQ(c.count, pieces.size());
    ExpectWhole(pieces, DayText(c.range.first), c.until, c.shares);
    EXPECT_EQ(c.first_until, pieces.front().until);
  }
}

TEST(CutPieces, PostgresCutsWholeDaysOrHoursForTheWorkers) {
  const int32_t mar1 = Day(2008, 3, 1);
  struct {
    const char* name;
    DayRange range;
    size_t workers;
    size_t count;
    std::string first_until;
    double first_share;
  } cases[] = {
      // Fewer days than eight a worker: hours.
      {"one day", Range(mar1, mar1), 16, 24, "2008-03-01 01:00:00", 1.0 / 24},
      {"month on sixteen", Range(mar1, mar1 + 30), 16, 155, "2008-03-01 05:00:00", 5.0 / 24},
      {"month on fifteen", Range(mar1, mar1 + 30), 15, 124, "2008-03-01 06:00:00", 0.25},
      {"three days on one", Range(mar1, mar1 + 2), 1, 9, "2008-03-01 08:00:00", 1.0 / 3},
      // Enough days: whole ones, several a piece past sixteen a worker.
      {"twelve days on one", Range(mar1, mar1 + 11), 1, 12, "2008-03-02 00:00:00", 1},
      {"month on one", Range(mar1, mar1 + 30), 1, 16, "2008-03-03 00:00:00", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Piece> pieces = CutPieces(c.range, c.workers);
    EXPECT_EQ(c.count, pieces.size());
    ExpectWhole(pieces, DayText(c.range.first) + " 00:00:00", DayText(c.range.last + 1),
                static_cast<double>(c.range.last - c.range.first) + 1);
    EXPECT_EQ(c.first_until, pieces.front().until);
    EXPECT_DOUBLE_EQ(c.first_share, pieces.front().share);
  }
}

TEST(AnswerMeter, LearnsTheLargestDayAndExpectsTheRestAtIt) {
  struct Finish {
    const char* from;
    double share;
    size_t bytes;
  };
  struct {
    const char* name;
    size_t largest_before;
    double shares, slack;
    bool handed_on;
    std::vector<Finish> finished;
    size_t largest, expected;
  } cases[] = {
      {"nothing seen", 0, 3, 1.5, false, {}, 0, 0},
      {"a whole day", 0, 3, 1.0, false, {{"2008-03-01", 1, 1000}}, 1000, 1000 + 2000},
      {"the slack on the rest", 0, 3, 1.5, false, {{"2008-03-01", 1, 1000}}, 1000, 1000 + 3000},
      {"several days in one piece", 0, 4, 1.0, false, {{"2008-03-01", 2, 1000}}, 500, 1000 + 1000},
      {"a day's parts added up",
       0,
       2,
       1.0,
       false,
       {{"2008-03-01 00", 0.5, 400}, {"2008-03-01 12", 0.5, 600}},
       1000,
       1000 + 1000},
      {"a day not finished", 0, 2, 1.0, false, {{"2008-03-01 00", 0.5, 400}}, 0, 400},
      {"parts of two days", 0, 2, 1.0, false, {{"2008-03-01 12", 0.5, 600}, {"2008-03-02 00", 0.5, 400}}, 0, 1000},
      {"no share, nothing learned", 0, 1, 1.0, false, {{"2008-02-01", 0, 100}}, 0, 100},
      {"a smaller day keeps the largest", 5000, 2, 1.0, false, {{"2008-03-01", 1, 1000}}, 5000, 1000 + 5000},
      {"handed on: none under way", 0, 2, 1.0, true, {{"2008-03-01", 1, 1000}}, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> largest{c.largest_before};
    AnswerMeter meter(largest, c.shares, c.slack, c.handed_on);
    for (const Finish& f : c.finished) {
      std::vector<std::string> packets{std::string(f.bytes / 2, 'x'), std::string(f.bytes - f.bytes / 2, 'y')};
      for (auto& p : packets) p.shrink_to_fit();  // the memory held is the bytes
      meter.Finished(f.from, f.share, packets);
    }
    EXPECT_EQ(c.largest, meter.Largest());
    EXPECT_EQ(c.expected, meter.Expected());
  }
}

// Pieces handed on are held from their start until the sink took them: the
// count is the pieces under way, and no more go out than the room holds.
TEST(AnswerMeter, HandedOnCountsThePiecesUnderWayWithinTheRoom) {
  std::atomic<size_t> largest{0};
  AnswerMeter meter(largest, 31, 1.5, true);
  EXPECT_EQ(1u, meter.Width(0.125, 1000));  // one at a time until a day is seen
  largest = 8000;                           // a day: pieces of 1000, 1500 with the slack
  meter.Started(0.125);
  meter.Started(0.125);
  EXPECT_EQ(3000u, meter.Expected());  // not the 31 days left
  meter.Finished("2008-03-01 00", 0.125, {});
  EXPECT_EQ(3000u, meter.Expected());  // finished, still held until passed on
  meter.Passed(0.125);
  EXPECT_EQ(1500u, meter.Expected());
  struct {
    size_t room;
    size_t width;
  } cases[] = {{SIZE_MAX, SIZE_MAX}, {15000, 10}, {15999, 10}, {1000, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(c.width, meter.Width(0.125, c.room)) << c.room;
  // An answer joined at the end is bound by its whole size, not by a width.
  AnswerMeter joined(largest, 31, 1.5, false);
  EXPECT_EQ(SIZE_MAX, joined.Width(0.125, 1000));
}

}  // namespace
}  // namespace appserver
