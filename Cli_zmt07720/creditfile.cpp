#include "Cli_zmt07720/creditfile.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "rtl/datetime.h"
#include "rtl/gathered.h"
#include "rtl/orderedwindow.h"
#include "rtl/parallel.h"
#include "rtl/sysutils.h"
#include "rtl/textbytes.h"
#include "services/appserver_contract.h"

namespace zmt07720 {

namespace {

constexpr int kWhen = services::kColDTMOVEXTCONS;
constexpr int kAmount = services::kColVRMOVEXTCONS;
constexpr int kConsumer = services::kColCDCONSUMIDOR;
constexpr const char* kWhenPattern = "DDMMYYYYHHNNSS";
constexpr const char* kAmountPicture = "0.00";
// Room for the texts of a line that PutLine writes; a longer line (rare)
// goes the general way.
constexpr size_t kTextRoom = 1024;

}  // namespace

std::string CreditFileName(const std::string& day_key) { return "CREDITO_VND_" + day_key + ".txt"; }

std::string CreditFilePath(const std::string& folder, const std::string& file_name) {
  return folder + "\\" + file_name;
}

MovementLineWriter::MovementLineWriter(db::TClientDataSet& cds)
    : when_(kWhenPattern), amount_(kAmountPicture), separators_(services::kTextSeparators) {
  for (int i = 0; i < services::kCreditColumnCount; ++i) fields_[i] = &cds.FieldByName(services::kCreditColumns[i]);
  fixed_room_ = 9 + when_.MaxLength() + amount_.MaxLength();
  line_room_ = kTextRoom + fixed_room_;
}

void MovementLineWriter::AppendLineGeneral(std::string& out) const {
  for (int i = 0; i < services::kCreditColumnCount; ++i) {
    if (i) out.push_back(';');
    if (i == kWhen) {
      out += rtl::FormatDateTime(kWhenPattern, fields_[i]->AsDateTime());
    } else if (i == kAmount) {
      out += rtl::FormatFloat(kAmountPicture, fields_[i]->AsFloat());
    } else {
      fields_[i]->AppendAsString(out);
    }
  }
}

char* MovementLineWriter::PutLine(char* out) const {
  // The texts stop short of the room's end by what the separators, the
  // date and the amount may take, so these always fit.
  const char* const text_limit = out + line_room_ - fixed_room_;
  char* p = out;
  for (int i = 0; i < services::kCreditColumnCount && p; ++i) {
    if (i) *p++ = ';';
    if (i == kWhen) {
      p = fields_[i]->PutAsDateTime(p, when_);
    } else if (i == kAmount) {
      p = fields_[i]->PutAsFloat(p, amount_);
    } else {
      p = fields_[i]->PutAsString(p, text_limit);
    }
  }
  return p;
}

void MovementLineWriter::AppendLine(std::string& out) const {
  char local[2048];
  if (line_room_ <= sizeof local) {
    if (char* end = PutLine(local)) {
      out.append(local, end);
      return;
    }
  }
  AppendLineGeneral(out);
}

std::string MovementLineWriter::Line() const {
  std::string out;
  AppendLine(out);
  return out;
}

int64_t MovementLineWriter::DayNumber() const {
  // The value rounded to the millisecond, as FormatDateTime splits it, so
  // the group and the day key printed from it always agree.
  constexpr int64_t kMsPerDay = 86400000;
  const int64_t ms = rtl::DateTimeToMilliseconds(fields_[kWhen]->AsDateTime());
  return ms / kMsPerDay - (ms % kMsPerDay < 0);  // towards minus infinity
}

bool MovementLineWriter::HasSeparatorInText() const {
  for (int i = 0; i < services::kCreditColumnCount; ++i) {
    if (i == kWhen || i == kAmount) continue;
    // Only text can hold a separator; a number's digits never do.
    if (std::optional<std::string_view> text = fields_[i]->StringView())
      if (separators_.In(*text)) return true;
  }
  return false;
}

std::string MovementLineWriter::ConsumerCode() const { return fields_[kConsumer]->AsString(); }

namespace {

// What one walk over a stretch of the rows found: its days in the order of
// their first row there, the days of its rows as runs of rows of one day
// (rows mostly come ordered by date: a run is usually a whole day), and the first row
// whose text holds a separator or that could not be read (the walk stopped
// there).
struct Stretch {
  size_t begin = 0, end = 0;
  struct Day {
    int64_t number;
    std::string key;
    size_t group = 0;  // in the whole answer, once the stretches are merged
  };
  std::vector<Day> days;
  struct Run {
    uint32_t day;  // into `days`
    uint32_t rows;
  };
  std::vector<Run> runs;  // for rows begin, begin + 1, ... in turn
  std::optional<RowWithSeparator> row_with_separator;
  std::exception_ptr error;
};

void WalkStretch(db::TClientDataSet& cds, const MovementLineWriter& line, bool group, bool check, Stretch& out) {
  db::TField& when = cds.FieldByName(services::kDTMOVEXTCONS);
  db::TField& client = cds.FieldByName(services::kCDCLIENTE);
  // Rows mostly come ordered by date: remember the last day so the map is
  // asked only when the day changes.
  std::unordered_map<int64_t, uint32_t> day_index;
  int64_t last_day = 0;
  cds.SetRecNo(out.begin);
  for (size_t r = out.begin; r < out.end; ++r, cds.Next()) {
    if (check && line.HasSeparatorInText()) {
      out.row_with_separator = RowWithSeparator{when.AsDateTime(), client.AsString(), line.ConsumerCode()};
      return;
    }
    if (!group) continue;
    const int64_t day = line.DayNumber();
    if (out.runs.empty() || day != last_day) {
      auto [it, added] = day_index.try_emplace(day, static_cast<uint32_t>(out.days.size()));
      if (added) out.days.push_back({day, rtl::FormatDateTime("YYYYMMDD", when.AsDateTime())});
      last_day = day;
      out.runs.push_back({it->second, 0});
    }
    ++out.runs.back().rows;
  }
}

// Cursors of their own on the rows of `cds`, one per walk or writer going
// on at once, each with the line writer that reads through it.
struct Cursors {
  Cursors(db::TClientDataSet& cds, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      cursors.push_back(std::make_unique<db::TClientDataSet>());
      cursors.back()->CloneCursor(cds);
      lines.push_back(std::make_unique<MovementLineWriter>(*cursors.back()));
    }
  }
  std::vector<std::unique_ptr<db::TClientDataSet>> cursors;
  std::vector<std::unique_ptr<MovementLineWriter>> lines;
};

ExportPlan JoinStretches(std::vector<Stretch>& stretches, bool group);

// One walk over the rows for what the export must know before it touches a
// file: the day groups (when `group`) and the first row whose text holds a
// separator (when `check`; nothing is grouped then). A large answer is
// walked in stretches side by side, each through a cursor of its own; the
// stretches are then taken in row order, so the result is that of one walk
// from the first row. Leaves the dataset at its first row.
ExportPlan WalkRows(db::TClientDataSet& cds, bool group, bool check) {
  ExportPlan plan;
  cds.First();
  if (cds.IsEmpty()) return plan;
  const size_t rows = cds.RecordCount();
  const size_t walkers = rtl::ParallelWidth(rtl::ParallelStep::kRowWalk, rows);

  std::vector<Stretch> stretches(walkers);
  for (size_t w = 0; w < walkers; ++w) {
    stretches[w].begin = rows * w / walkers;
    stretches[w].end = rows * (w + 1) / walkers;
  }
  if (walkers == 1) {
    MovementLineWriter line(cds);
    WalkStretch(cds, line, group, check, stretches[0]);
    cds.First();
  } else {
    Cursors own(cds, walkers);
    // Each walk keeps its failure: which one counts is decided below, in
    // row order, with the rows that stop a walk.
    rtl::InOrderSteps walk;
    walk.make = [&](size_t w, size_t) {
      try {
        WalkStretch(*own.cursors[w], *own.lines[w], group, check, stretches[w]);
      } catch (...) {
        stretches[w].error = std::current_exception();
      }
    };
    rtl::RunInOrder(walkers, walkers, walkers, walk);
  }
  return JoinStretches(stretches, group);
}

// The result of one walk from the first row, from the walks of `stretches`,
// which hold every row in row order.
ExportPlan JoinStretches(std::vector<Stretch>& stretches, bool group) {
  ExportPlan plan;
  // The first stretch that stopped early holds the first row that stops
  // the walk.
  for (Stretch& st : stretches) {
    if (st.error) std::rethrow_exception(st.error);
    if (st.row_with_separator) {
      plan.row_with_separator = std::move(st.row_with_separator);
      return plan;
    }
  }
  if (!group) return plan;

  // Days in the order of their first row in the whole answer, and each
  // day's rows counted first, so its list takes no more room than it needs.
  std::vector<DayGroup>& days = plan.days;
  std::unordered_map<int64_t, size_t> group_of_day;
  for (Stretch& st : stretches) {
    for (Stretch::Day& d : st.days) {
      auto [it, added] = group_of_day.try_emplace(d.number, days.size());
      if (added) {
        DayGroup g;
        g.day_key = std::move(d.key);
        days.push_back(std::move(g));
      }
      d.group = it->second;
    }
  }
  std::vector<size_t> counts(days.size(), 0);
  for (const Stretch& st : stretches)
    for (const Stretch::Run& run : st.runs) counts[st.days[run.day].group] += run.rows;
  for (size_t g = 0; g < days.size(); ++g) days[g].rows.reserve(counts[g]);
  for (const Stretch& st : stretches) {
    auto row = static_cast<uint32_t>(st.begin);
    for (const Stretch::Run& run : st.runs) {
      std::vector<uint32_t>& rows = days[st.days[run.day].group].rows;
      rows.resize(rows.size() + run.rows);
      std::iota(rows.end() - run.rows, rows.end(), row);
      row += run.rows;
    }
  }
  return plan;
}

}  // namespace

std::vector<DayGroup> GroupRowsByDay(db::TClientDataSet& cds) { return WalkRows(cds, true, false).days; }

std::optional<RowWithSeparator> FindRowWithSeparator(db::TClientDataSet& cds) {
  return WalkRows(cds, false, true).row_with_separator;
}

ExportPlan PlanExport(db::TClientDataSet& cds) { return WalkRows(cds, true, true); }

// The stretches as they were walked, in any order.
struct ExportPlanner::Walked : rtl::Gathered<Stretch> {};

ExportPlanner::ExportPlanner() : walked_(std::make_unique<Walked>()) {}

ExportPlanner::~ExportPlanner() = default;

db::RowWork ExportPlanner::Work() {
  return [walked = walked_.get()](db::TClientDataSet& rows, size_t begin, size_t end) {
    Stretch st;
    st.begin = begin;
    st.end = end;
    try {
      MovementLineWriter line(rows);
      WalkStretch(rows, line, true, true, st);
    } catch (...) {
      st.error = std::current_exception();
    }
    walked->Add(std::move(st));
  };
}

ExportPlan ExportPlanner::Plan(db::TClientDataSet& cds) {
  std::vector<Stretch> stretches = walked_->Take();
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
  size_t next = 0;
  for (const Stretch& st : stretches) {
    if (st.begin != next) break;
    next = st.end;
  }
  // An answer in one message, or rows that are not those walked: one walk now.
  if (stretches.empty() || next != cds.RecordCount() || stretches.back().end != next) return PlanExport(cds);
  cds.First();
  return JoinStretches(stretches, true);
}

bool IsCreditFileName(const std::string& name) {
  const std::string_view prefix = "CREDITO_VND_", suffix = ".txt";
  if (name.size() != prefix.size() + 8 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

void PrepareCreditFiles(const std::string& folder, const std::vector<DayGroup>& days) {
  for (const DayGroup& day : days) rtl::CheckReplaceOnClose(CreditFilePath(folder, CreditFileName(day.day_key)));
  rtl::RemoveReplaceLeftovers(folder, IsCreditFileName);
}

void OpenCreditFile(rtl::TextFile& f, const std::string& path) {
  rtl::AssignFile(f, path);
  rtl::Rewrite(f, rtl::RewriteMode::kReplaceOnClose);
}

void WriteMovementLine(rtl::TextFile& f, const MovementLineWriter& line, std::string& scratch) {
  // Most lines are formatted straight into the file's buffer.
  const size_t room = line.LineRoom() + 2;
  if (room <= rtl::kMaxReserve) {
    char* const begin = rtl::ReserveWrite(f, room);
    if (char* end = line.PutLine(begin)) {
      end[0] = '\r';
      end[1] = '\n';
      rtl::CommitWrite(f, static_cast<size_t>(end + 2 - begin));
      return;
    }
  }
  scratch.clear();
  line.AppendLine(scratch);
  scratch.append("\r\n");
  rtl::Write(f, scratch);
}

void CloseCreditFile(rtl::TextFile& f) { rtl::CloseFile(f); }

void DiscardCreditFile(rtl::TextFile& f) { rtl::DiscardFile(f); }

namespace {

// Opens the day's file and writes its rows' lines; the file stays open.
// Lines are formatted into one large stretch of the file's buffer at a
// time, taken and kept with one call each rather than one per line.
void WriteDay(rtl::TextFile& f, db::TClientDataSet& cds, const MovementLineWriter& line, const std::string& path,
              const std::vector<uint32_t>& rows, std::string& scratch) {
  OpenCreditFile(f, path);
  const size_t room = line.LineRoom() + 2;
  if (room > rtl::kMaxReserve / 4) {
    for (uint32_t row : rows) {
      cds.SetRecNo(row);
      WriteMovementLine(f, line, scratch);
    }
    return;
  }
  char* begin = rtl::ReserveWrite(f, rtl::kMaxReserve);
  char* limit = begin + rtl::kMaxReserve - room;
  char* p = begin;
  for (uint32_t row : rows) {
    cds.SetRecNo(row);
    if (p > limit) {
      rtl::CommitWrite(f, static_cast<size_t>(p - begin));
      p = begin = rtl::ReserveWrite(f, rtl::kMaxReserve);
      limit = begin + rtl::kMaxReserve - room;
    }
    if (char* end = line.PutLine(p)) {
      end[0] = '\r';
      end[1] = '\n';
      p = end + 2;
    } else {
      // A line too long for the room goes the general way.
      rtl::CommitWrite(f, static_cast<size_t>(p - begin));
      WriteMovementLine(f, line, scratch);
      p = begin = rtl::ReserveWrite(f, rtl::kMaxReserve);
      limit = begin + rtl::kMaxReserve - room;
    }
  }
  rtl::CommitWrite(f, static_cast<size_t>(p - begin));
}

}  // namespace

void WriteCreditFiles(rtl::TextFile& f, db::TClientDataSet& cds, const std::vector<DayGroup>& days,
                      const std::string& folder, const std::function<void()>& tick) {
  if (days.empty()) return;
  const size_t n = days.size();
  const size_t writers = rtl::ParallelWidth(rtl::ParallelStep::kFileWrite, n);

  // Each writer walks the rows through a cursor of its own. The lines'
  // columns are looked up here, so a missing one raises before any file.
  Cursors own(cds, writers);
  std::vector<std::string> scratch(writers);

  // Every day's lines are written into its temporary file by whichever
  // writer takes it, and synced there; the files are put in place here, in
  // day order. The first day that failed stops the run: the days before it
  // are in place, no later one is, as when the days are written one after
  // another. The last day's file is left open in `f` for the caller.
  struct Day {
    std::string path;
    std::unique_ptr<rtl::TextFile> own;  // all but the last day
    rtl::TextFile* file = nullptr;
  };
  std::vector<Day> slot(n);
  for (size_t d = 0; d < n; ++d) {
    slot[d].path = CreditFilePath(folder, CreditFileName(days[d].day_key));
    if (d + 1 < n) slot[d].own = std::make_unique<rtl::TextFile>();
    slot[d].file = d + 1 < n ? slot[d].own.get() : &f;
  }
  rtl::InOrderSteps steps;
  steps.make = [&](size_t d, size_t w) {
    WriteDay(*slot[d].file, *own.cursors[w], *own.lines[w], slot[d].path, days[d].rows, scratch[w]);
    if (d + 1 < n) rtl::SyncFile(*slot[d].file);
  };
  steps.take = [&](size_t d) {
    if (d + 1 == n) return;
    rtl::CloseFile(*slot[d].file);
    slot[d].own.reset();
  };
  steps.tick = tick;
  try {
    rtl::RunInOrder(writers, n, rtl::InOrderWindow(writers), steps);
  } catch (...) {
    // The later days' temporary files go with their writers' files; the
    // last day's is dropped from `f`.
    rtl::DiscardFile(f);
    throw;
  }
  if (!days.back().rows.empty()) cds.SetRecNo(days.back().rows.back());
}

}  // namespace zmt07720
