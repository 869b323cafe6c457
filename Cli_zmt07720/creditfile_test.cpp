/*
 * Checks the daily credit files byte for byte and what is left on disk when a run fails. Test rows
 * are built as Movement values, packed as a server answer and loaded into a client dataset, then
 * planned or grouped by day and written to a scratch drive that stands for C:. The fixture holds
 * the drive, the decimal comma, the dataset and the one file that stays open between
 * WriteCreditFiles and CloseCreditFile. Failures are provoked with a file size limit, a folder in
 * a file's place or a packet short of columns, and the folder is then compared with its former
 * state.
 */
#include "Cli_zmt07720/creditfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "data/packet.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "services/credit_packet.h"
#include "testing/drive.h"
#include "testing/file_size_limit.h"
#include "testing/settings.h"

namespace fs = std::filesystem;
using namespace zmt07720;
using testing_support::FileSizeLimit;
using testing_support::ReadFile;
using testing_support::ScratchDrive;

namespace {

// One movement as the server sends it; nullopt is a null value.
struct Movement {
  // Each field starts with a plain value, so a test states just what differs; resetting a field
  // sends a null, which is not the same as zero or empty text.
  std::optional<int64_t> client = 1001;
  std::optional<std::string> trade = std::string("LOJA EXEMPLO");
  std::optional<int64_t> consumer = 25;
  std::optional<std::string> ident = std::string("000123");
  std::optional<std::string> name = std::string("CONSUMIDOR EXEMPLO");
  std::optional<int64_t> family = 3;
  std::optional<std::string> family_name = std::string("VALE");
  // Alone in having no default: a Movement not made through At has a null date.
  std::optional<rtl::TDateTime> when;
  std::optional<std::string> type = std::string("1");
  std::optional<double> amount = 25.5;
};

// The amount often serves as a row number, so the order of lines can be read back from a file.
Movement At(rtl::TDateTime when, double amount = 25.5) {
  Movement m;
  m.when = when;
  m.amount = amount;
  return m;
}

rtl::TDateTime Day(int y, int m, int d, int hh = 0, int nn = 0, int ss = 0) {
  return rtl::EncodeDate(y, m, d) + rtl::EncodeTime(hh, nn, ss, 0);
}

// The values carry no column name, so the order of the calls must match the order of
// CreditMovementFields; an absent value still takes its place through AddNull, or the later ones
// would shift by one column.
std::string Packet(const std::vector<Movement>& rows) {
  db::PacketWriter w(services::CreditMovementFields());
  auto i = [&](const std::optional<int64_t>& v) { v ? w.AddInteger(*v) : w.AddNull(); };
  auto s = [&](const std::optional<std::string>& v) { v ? w.AddString(*v) : w.AddNull(); };
  for (const Movement& m : rows) {
    i(m.client), s(m.trade), i(m.consumer), s(m.ident), s(m.name), i(m.family), s(m.family_name);
    m.when ? w.AddDateTime(*m.when) : w.AddNull();
    s(m.type);
    m.amount ? w.AddFloat(*m.amount) : w.AddNull();
  }
  return w.Finish();
}

class CreditFileTest : public ::testing::Test {
 protected:
  // The folder has to exist first: FilesInFolder raises on a folder that is not there.
  void SetUp() override { fs::create_directories(root_ / "Credito" / "Filial"); }
  // Drops a last day's file that a failed test left open before the scratch drive goes.
  void TearDown() override { rtl::DiscardFile(file_); }

  // Groups and writes the rows as the export run does, closing the last file.
  void Export(const std::vector<Movement>& rows) {
    cds_.LoadFromPacket(Packet(rows));
    auto days = GroupRowsByDay(cds_);
    // Returns with the last day's file still open, so the close below is what puts that day in
    // place; without it the newest file would not appear under its name.
    WriteCreditFiles(file_, cds_, days, kFolder);
    CloseCreditFile(file_);
  }

  fs::path Out(const std::string& name) const { return root_ / "Credito" / "Filial" / name; }

  // A directory iterator gives names in no fixed order, so they are sorted to compare with a
  // literal list. Hidden temporary files are listed too, which is how leftovers show up.
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / "Credito" / "Filial")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The same folder as Out gives, but in the form the exporter receives; errors name paths in this
  // form.
  static constexpr const char* kFolder = "C:\\Credito\\Filial";
  ScratchDrive drive_;
  // The comma in expected amounts such as 25,50 depends on this setting.
  testing_support::ScopedSettings brazilian_{','};
  // Members are initialized in the order they are declared, so drive_ must stay above root_. As
  // destruction runs the other way, file_ also goes before the drive does.
  const fs::path root_ = drive_.root();
  db::TClientDataSet cds_;
  rtl::TextFile file_;
};

TEST_F(CreditFileTest, TheExampleLineByteForByte) {
  Movement m = At(Day(2008, 3, 5, 14, 30, 5));
  m.name = std::string("JOS\xC9 DA CONCEI\xC7\xC3O");  // CP1252 bytes pass unchanged
  Export({m});
  EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"CREDITO_VND_20080305.txt"});
  // 14:30:05 on 5 March 2008 becomes 05032008143005, day first, while the file name puts the year
  // first; 25.5 is padded to two decimals.
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080305.txt")),
            "1001;LOJA EXEMPLO;25;000123;JOS\xC9 DA CONCEI\xC7\xC3O;3;VALE;05032008143005;1;25,50\r\n");
}

TEST_F(CreditFileTest, EachDayGetsItsFileWithItsLinesInRowOrder) {
  Export({At(Day(2008, 3, 1, 8), 1), At(Day(2008, 3, 1, 9), 2), At(Day(2008, 3, 2, 10), 3),
          At(Day(2008, 3, 3, 23, 59, 59), 4), At(Day(2008, 3, 3, 0, 0, 0), 5)});
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"CREDITO_VND_20080301.txt", "CREDITO_VND_20080302.txt",
                                                       "CREDITO_VND_20080303.txt"}));
  const std::string head = "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;";
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080301.txt")),
            head + "01032008080000;1;1,00\r\n" + head + "01032008090000;1;2,00\r\n");
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080302.txt")), head + "02032008100000;1;3,00\r\n");
  // Midnight ends in 000000; rows of a day keep their order even when unsorted.
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080303.txt")),
            head + "03032008235959;1;4,00\r\n" + head + "03032008000000;1;5,00\r\n");
}

TEST_F(CreditFileTest, ADayThatComesBackIsWrittenWholeInOneFile) {
  // Days A, B, A: the second run of A must not empty what the first wrote.
  Export({At(Day(2008, 3, 1, 8), 1), At(Day(2008, 3, 2, 8), 2), At(Day(2008, 3, 1, 9), 3)});
  // Amounts 1 and 3 must meet in the first file, in that order, although row 2 of another day came
  // between them.
  const std::string head = "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;";
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080301.txt")),
            head + "01032008080000;1;1,00\r\n" + head + "01032008090000;1;3,00\r\n");
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080302.txt")), head + "02032008080000;1;2,00\r\n");

  cds_.LoadFromPacket(Packet({At(Day(2008, 3, 1, 8)), At(Day(2008, 3, 2, 8)), At(Day(2008, 3, 1, 9))}));
  // Checks the grouping by itself: the lists hold dataset row numbers counted from 0, so the first
  // day owns rows 0 and 2.
  auto days = GroupRowsByDay(cds_);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].day_key, "20080301");
  EXPECT_EQ(days[0].rows, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(days[1].day_key, "20080302");
  EXPECT_EQ(days[1].rows, (std::vector<uint32_t>{1}));
}

TEST_F(CreditFileTest, NullsAndEmptyTextGiveEmptyFieldsZeroAndDayZero) {
  Movement m;  // no date, no amount
  m.when.reset();
  m.amount.reset();
  m.ident.reset();
  m.trade = std::string("");
  Export({m});
  // A null date reads as 0, which is 30 December 1899, and so names both the file and the date
  // field. A null text and an empty one both leave nothing between the separators, and a null
  // amount prints as 0,00.
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_18991230.txt")), "1001;;25;;CONSUMIDOR EXEMPLO;3;VALE;30121899000000;1;0,00\r\n");
}

TEST_F(CreditFileTest, ACompletedWriteReplacesTheFormerFileWhole) {
  // Far longer than the one line that replaces it, so writing over the old bytes without replacing
  // the file would leave a tail of it.
  std::ofstream(Out("CREDITO_VND_20080305.txt"), std::ios::binary) << std::string(5000, 'o') << "\r\n";
  Export({At(Day(2008, 3, 5, 14, 30, 5), -12.5)});
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080305.txt")),
            "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;05032008143005;1;-12,50\r\n");
  EXPECT_EQ(FilesInFolder().size(), 1u);  // no temporary file left
}

TEST_F(CreditFileTest, AFailedWriteKeepsTheFormerFileAndLeavesNoTemporaryFile) {
  const std::string former = "former line\r\n";
  std::ofstream(Out("CREDITO_VND_20080302.txt"), std::ios::binary) << former;
  std::vector<Movement> rows = {At(Day(2008, 3, 1, 8))};
  for (int i = 0; i < 20000; ++i) rows.push_back(At(Day(2008, 3, 2, 8)));  // ~1.7 MB

  cds_.LoadFromPacket(Packet(rows));
  auto days = GroupRowsByDay(cds_);
  {
    // Held in a block of its own, so the limit is lifted before the folder is checked.
    FileSizeLimit limit(64 * 1024);  // the kernel refuses bytes past 64 KiB
    // Both calls belong inside the try, since the last day's bytes may be refused while writing or
    // only at the close. The discard then drops the temporary file, and the rethrow lets
    // EXPECT_THROW see the error.
    EXPECT_THROW(
        {
          try {
            WriteCreditFiles(file_, cds_, days, kFolder);
            CloseCreditFile(file_);
          } catch (...) {
            DiscardCreditFile(file_);
            throw;
          }
        },
        rtl::EInOutError);
  }

  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080302.txt")), former);
  // The first day was put in place before the second one failed, because files are placed in day
  // order.
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"CREDITO_VND_20080301.txt", "CREDITO_VND_20080302.txt"}));
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080301.txt")),  // the first day is complete
            "1001;LOJA EXEMPLO;25;000123;CONSUMIDOR EXEMPLO;3;VALE;01032008080000;1;25,50\r\n");
}

TEST_F(CreditFileTest, ADiskThatFillsOnTheThirdOfFiveDaysLosesNothingWritten) {
  // Five days; the third is big enough to pass the file size limit that the
  // kernel enforces (as a full disk would refuse the write).
  std::vector<Movement> rows;
  for (int day = 1; day <= 5; ++day) {
    // A line here takes 77 bytes, so 5 rows make 385 and stay far below the 16 KiB limit, while
    // 3000 rows make 231000 and pass it.
    int count = day == 3 ? 3000 : 5;
    for (int i = 0; i < count; ++i) rows.push_back(At(Day(2008, 3, day, 8, i % 60), day));
  }
  const std::string former = "the third day's former file\r\n";
  std::ofstream(Out("CREDITO_VND_20080303.txt"), std::ios::binary) << former;
  cds_.LoadFromPacket(Packet(rows));
  auto days = GroupRowsByDay(cds_);

  std::string error;
  {
    FileSizeLimit limit(16 * 1024);
    try {
      WriteCreditFiles(file_, cds_, days, kFolder);
      CloseCreditFile(file_);
    } catch (const rtl::EInOutError& e) {
      error = e.Message();
      DiscardCreditFile(file_);
    }
  }

  // The days are written side by side, yet the error raised must be that of the first day that
  // failed, here the third.
  EXPECT_NE(error.find("CREDITO_VND_20080303.txt"), std::string::npos) << error;
  // Days 4 and 5 may already have been written to temporary files when day 3 fails; neither they
  // nor their temporaries may remain.
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"CREDITO_VND_20080301.txt", "CREDITO_VND_20080302.txt",
                                                       "CREDITO_VND_20080303.txt"}));
  for (const char* done : {"CREDITO_VND_20080301.txt", "CREDITO_VND_20080302.txt"}) {
    SCOPED_TRACE(done);
    std::string bytes = ReadFile(Out(done));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 5);  // complete
  }
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080303.txt")), former);  // no partial file
}

TEST_F(CreditFileTest, ARunThatCannotReplaceEveryFileTouchesNone) {
  std::vector<Movement> rows;
  for (int day = 1; day <= 6; ++day) rows.push_back(At(Day(2008, 3, day, 8)));
  for (int day = 1; day <= 5; ++day)
    std::ofstream(Out("CREDITO_VND_2008030" + std::to_string(day) + ".txt")) << "former";
  // The obstacle sits on the last day, so a run that checked each file just before replacing it
  // would already have changed five.
  fs::create_directory(Out("CREDITO_VND_20080306.txt"));  // the last day's name taken by a folder
  // What a killed run left, and names near it that are not its own.
  const std::vector<std::string> left = {".CREDITO_VND_20080302.txt.AbC123.tmp",
                                         ".CREDITO_VND_20071231.txt.zZ9q0B.tmp"};
  // The first has seven digits where a credit file name has eight, the second is no credit file at
  // all, and the third goes on after .tmp. Removing any of them would be deleting somebody else's
  // file.
  const std::vector<std::string> others = {".CREDITO_VND_2008030.txt.AbC123.tmp", ".notes.txt.AbC123.tmp",
                                           ".CREDITO_VND_20080302.txt.AbC123.tmp~"};
  for (const auto& names : {left, others})
    for (const std::string& n : names) std::ofstream(Out(n)) << "x";
  const std::vector<std::string> before = FilesInFolder();
  cds_.LoadFromPacket(Packet(rows));
  auto days = GroupRowsByDay(cds_);
  try {
    PrepareCreditFiles(kFolder, days);
    // Records the failure without leaving the test, so the folder is still compared below.
    ADD_FAILURE() << "no EInOutError";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.Path(), "C:\\Credito\\Filial\\CREDITO_VND_20080306.txt");
    EXPECT_EQ(e.Code(), EISDIR);
  }
  // The leftovers are still there as well, because PrepareCreditFiles removes them only after
  // every day has passed its check.
  EXPECT_EQ(FilesInFolder(), before);  // nothing replaced, nothing removed
  for (int day = 1; day <= 5; ++day)
    EXPECT_EQ(ReadFile(Out("CREDITO_VND_2008030" + std::to_string(day) + ".txt")), "former");

  // With the obstacle gone the same days pass, and now the leftovers are removed. The five former
  // files stay, as preparing replaces nothing.
  fs::remove(Out("CREDITO_VND_20080306.txt"));
  PrepareCreditFiles(kFolder, days);
  std::vector<std::string> expected = before;
  // Every name searched for was listed in before, so find cannot return end, which erase must not
  // be given.
  for (const std::string& n : left) expected.erase(std::find(expected.begin(), expected.end(), n));
  expected.erase(std::find(expected.begin(), expected.end(), "CREDITO_VND_20080306.txt"));
  EXPECT_EQ(FilesInFolder(), expected);
}

TEST_F(CreditFileTest, AFolderThatRunsThroughAFileIsAnInOutError) {
  // An ordinary file stands where the folder should be, so no day's file can be created below it.
  // The error arises on a writer thread and must still reach the caller with its type.
  std::ofstream(root_ / "Credito" / "plain") << "x";
  cds_.LoadFromPacket(Packet({At(Day(2008, 3, 1, 8))}));
  auto days = GroupRowsByDay(cds_);
  EXPECT_THROW(WriteCreditFiles(file_, cds_, days, "C:\\Credito\\plain"), rtl::EInOutError);
}

TEST_F(CreditFileTest, RowsWhoseTextWouldBreakTheLineAreFound) {
  // The cases put a separator at the start, in the middle and at the very end of texts of
  // different lengths, as a search that takes several bytes at a time could miss one at an edge.
  // The 41 plain letters are the counterpart of the 40 letters with a line feed, and bytes above
  // 127 must not be taken for separators.
  struct {
    const char* what;
    std::string value;
    bool found;
  } cases[] = {{"semicolon", "LOJA;X", true},
               {"line feed", "LOJA\nX", true},
               {"carriage return", "LOJA\rX", true},
               {"clean", "LOJA X", false},
               {"semicolon past the first eight bytes", "LOJA EXEMPLO;X", true},
               {"line feed as the last of a long text", std::string(40, 'A') + "\n", true},
               {"carriage return in the first of many words", "\rLOJA EXEMPLO CENTRO", true},
               {"clean long text", std::string(41, 'A'), false},
               {"high CP1252 bytes", "\xBB\x8D\x8A\xBB\xCA\xC3\xC9\x80\xBB\x8D\x8A", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Movement bad = At(Day(2008, 3, 2, 8));
    // Codes unlike the defaults 1001 and 25, so a report of the first row, which is clean, would
    // be noticed.
    bad.client = 1002;
    bad.consumer = 77;
    bad.trade = c.value;
    cds_.LoadFromPacket(Packet({At(Day(2008, 3, 1, 8)), bad}));
    auto found = FindRowWithSeparator(cds_);
    ASSERT_EQ(found.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(found->client, "1002");
      EXPECT_EQ(found->consumer, "77");
      EXPECT_EQ(found->when, Day(2008, 3, 2, 8));
    }
    // The export's single walk finds the same row, and days only without it.
    ExportPlan plan = PlanExport(cds_);
    ASSERT_EQ(plan.row_with_separator.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(plan.row_with_separator->consumer, "77");
    }
    // The two rows lie on two days; when one of them is refused the plan must offer no day to
    // write.
    EXPECT_EQ(plan.days.size(), c.found ? 0u : 2u);
    EXPECT_EQ(cds_.RecNo(), 0u);
  }
}

TEST_F(CreditFileTest, ALargeAnswerIsPlannedAsOneWalkFromTheFirstRow) {
  // Enough rows to be walked in stretches side by side: the days come in the
  // order of their first row in the whole answer, a day that comes back in a
  // later stretch keeps all its rows in their order, and of two rows whose
  // text holds a separator the first is the one found.
  constexpr int kRows = 70000;
  // Rows 0 to 99 fall on day 9, and after them every seventh row on day 2, so that day returns in
  // each stretch. The rest move from day 3 to day 6 in steps of 20000 rows. The order of first
  // rows is therefore 9, 3, 2, 4, 5, 6, which sorting by date would not give.
  auto day_of = [](int r) { return r < 100 ? 9 : r % 7 == 0 ? 2 : 3 + (r / 20000); };
  // 70000 rows allow up to four stretches of 17500. Rows 31000 and 52000 then lie in the second
  // and third, so two walks each stop at a row of their own and the merge has to choose the
  // earlier. They are listed in reverse so the order here plays no part.
  struct {
    const char* what;
    std::vector<int> bad_rows;
  } cases[] = {{"clean", {}}, {"two bad rows", {52000, 31000}}, {"in the last rows only", {kRows - 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Movement> rows;
    for (int r = 0; r < kRows; ++r) {
      rows.push_back(At(Day(2008, 3, day_of(r), 8, 0, r % 60)));
      // The consumer code equals the row number, which tells exactly which row was found.
      rows.back().consumer = r;
    }
    for (int r : c.bad_rows) rows[r].name = std::string("A;B");
    cds_.LoadFromPacket(Packet(rows));
    ExportPlan plan = PlanExport(cds_);
    EXPECT_EQ(cds_.RecNo(), 0u);
    if (!c.bad_rows.empty()) {
      ASSERT_TRUE(plan.row_with_separator.has_value());
      EXPECT_EQ(plan.row_with_separator->consumer,
                std::to_string(*std::min_element(c.bad_rows.begin(), c.bad_rows.end())));
      EXPECT_TRUE(plan.days.empty());
      continue;
    }
    ASSERT_FALSE(plan.row_with_separator.has_value());
    // The expected groups come from a plain walk, row by row on one thread; keys and expected run
    // in parallel, one entry per day.
    std::vector<std::string> keys;
    std::vector<std::vector<uint32_t>> expected;
    for (int r = 0; r < kRows; ++r) {
      // The days used have one digit, so the key comes out at eight characters.
      const std::string key = "2008030" + std::to_string(day_of(r));
      auto at = std::find(keys.begin(), keys.end(), key);
      // push_back may move the keys, so the iterator is taken again before it serves as the index
      // into expected.
      if (at == keys.end()) keys.push_back(key), expected.emplace_back(), at = keys.end() - 1;
      expected[at - keys.begin()].push_back(static_cast<uint32_t>(r));
    }
    ASSERT_EQ(plan.days.size(), keys.size());
    for (size_t d = 0; d < keys.size(); ++d) {
      EXPECT_EQ(plan.days[d].day_key, keys[d]);
      EXPECT_EQ(plan.days[d].rows, expected[d]) << keys[d];
    }
  }
}

// The line read field by field through the dataset's text and the platform's
// formatting, as the writer must give it whichever way it builds it.
std::string FieldByFieldLine(db::TClientDataSet& cds) {
  std::string line;
  for (int i = 0; i < 10; ++i) {
    db::TField& f = cds.FieldByName(services::kCreditColumns[i]);
    if (i) line += ';';
    // Counted from 0, column 7 is the date and column 9 the amount; these two have a format of
    // their own, and the others are written as the dataset's text.
    if (i == 7)
      line += rtl::FormatDateTime("DDMMYYYYHHNNSS", f.AsDateTime());
    else if (i == 9)
      line += rtl::FormatFloat("0.00", f.AsFloat());
    else
      line += f.AsString();
  }
  return line + "\r\n";
}

TEST_F(CreditFileTest, EveryLineIsItsFieldsAsText) {
  const rtl::TDateTime day = Day(2008, 3, 5);
  std::vector<Movement> rows;
  auto add = [&](auto change) {
    // Each row comes one second after the one before, since 1/86400 of a day is a second; row 3 is
    // at 00:00:03. All stay on one day and so in one file.
    Movement m = At(day + rows.size() / 86400.0);
    change(m);
    rows.push_back(m);
  };
  // The second text takes n modulo 40, so the pair varies together: 33 gives 33, 128 gives 8 and
  // 300 gives 20.
  for (size_t n : {0, 1, 15, 16, 17, 33, 127, 128, 300}) {  // texts of every copy size, and longer
    add([&](Movement& m) {
      m.name = std::string(n, 'n');
      m.trade = std::string(n % 40, 't');
    });
  }
  // The extremes of a 64-bit integer and the values on either side of the 32-bit boundary, then
  // numbers where the count of digits changes, such as 9 and 10.
  add([](Movement& m) { m.client = INT64_MIN, m.consumer = INT64_MAX, m.family = -7; });
  add([](Movement& m) { m.client = 4294967295, m.consumer = 4294967296, m.family = 0; });
  add([](Movement& m) { m.client = 9, m.consumer = 10, m.family = 999999999; });
  add([](Movement& m) { m.client.reset(), m.consumer.reset(), m.type.reset(); });
  // Among these are halves that binary cannot hold exactly, such as 1.005, small negatives that
  // may round to zero, both zeros and amounts near the limit of a double. The expected text is
  // taken from FormatFloat, so the test settles no rounding rule itself.
  for (double amount : {1.005, 2.675, -0.001, -0.005, 0.125, 999.995, 9999999999.99, 1e10, 1e12, -1234567890123.45,
                        1e300, -1.7976931348623157e308, 0.0, -0.0}) {
    add([&](Movement& m) { m.amount = amount; });
  }
  // One millisecond before midnight: rounding the time to whole seconds would move the row into
  // the next day's file.
  add([&](Movement& m) { m.when = day + rtl::EncodeTime(23, 59, 59, 999); });  // still the day
  Export(rows);

  std::string want;
  // Starts again from First because writing the files leaves the dataset on the last row written.
  for (cds_.First(); !cds_.Eof(); cds_.Next()) want += FieldByFieldLine(cds_);
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080305.txt")), want);
  // One writer serves all rows, as it reads whichever row is current. Line builds a string through
  // AppendLine, whereas the file above was filled through its own buffer, so both ways are held to
  // the same text.
  MovementLineWriter line(cds_);
  for (cds_.First(); !cds_.Eof(); cds_.Next()) {
    const std::string expected = FieldByFieldLine(cds_);
    EXPECT_EQ(line.Line() + "\r\n", expected);
  }
}

TEST_F(CreditFileTest, ColumnsOfOtherTypesAreWrittenAsTheirText) {
  // A code that comes as a float and an amount as text still read as the
  // dataset reads them.
  db::PacketWriter w({{services::kCDCLIENTE, db::FieldType::kFloat},
                      {services::kNMFANTCLIE, db::FieldType::kString},
                      {services::kCDCONSUMIDOR, db::FieldType::kInteger},
                      {services::kCDIDCONSUMID, db::FieldType::kString},
                      {services::kNMCONSUMIDOR, db::FieldType::kString},
                      {services::kCDFAMILISALD, db::FieldType::kInteger},
                      {services::kNMFAMILISALD, db::FieldType::kString},
                      {services::kDTMOVEXTCONS, db::FieldType::kDateTime},
                      {services::kIDTPMOVEXT, db::FieldType::kString},
                      {services::kVRMOVEXTCONS, db::FieldType::kString}});
  // The client code 1001.5 must come out as 1001,5, and the amount sent as the text 25,5 must be
  // read as a number and printed as 25,50.
  w.AddFloat(1001.5), w.AddString("LOJA"), w.AddInteger(25), w.AddString("7"), w.AddString("N");
  w.AddInteger(3), w.AddString("VALE"), w.AddDateTime(Day(2008, 3, 5, 14, 30, 5));
  w.AddString("1"), w.AddString("25,5");
  cds_.LoadFromPacket(w.Finish());
  WriteCreditFiles(file_, cds_, GroupRowsByDay(cds_), kFolder);
  CloseCreditFile(file_);
  EXPECT_EQ(ReadFile(Out("CREDITO_VND_20080305.txt")), "1001,5;LOJA;25;7;N;3;VALE;05032008143005;1;25,50\r\n");
}

TEST_F(CreditFileTest, AMissingColumnIsNamed) {
  // The date is present, so grouping would have its column; it is the line writer that needs all
  // ten.
  db::PacketWriter w({{services::kDTMOVEXTCONS, db::FieldType::kDateTime}});
  w.AddDateTime(Day(2008, 3, 1));
  cds_.LoadFromPacket(w.Finish());
  try {
    // The constructor looks the columns up in line order, so it raises at the first one, before a
    // line is asked for.
    MovementLineWriter line(cds_);
    FAIL() << "no error";
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(e.Message().find("CDCLIENTE"), std::string::npos) << e.Message();
  }
}

}  // namespace
