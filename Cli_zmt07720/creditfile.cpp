#include "Cli_zmt07720/creditfile.h"

#include <string_view>
#include <unordered_map>

#include "rtl/datetime.h"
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
    : when_(kWhenPattern), amount_(kAmountPicture), separators_(std::string_view(";\r\n", 3)) {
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

// One walk over the rows for what the export must know before it touches a
// file: the day groups (when `group`) and the first row whose text holds a
// separator (when `check`; the walk stops there). Leaves the dataset at its
// first row.
ExportPlan WalkRows(db::TClientDataSet& cds, bool group, bool check) {
  ExportPlan plan;
  cds.First();
  if (cds.IsEmpty()) return plan;
  MovementLineWriter line(cds);
  db::TField& when = cds.FieldByName(services::kDTMOVEXTCONS);
  db::TField& client = cds.FieldByName(services::kCDCLIENTE);

  // Rows mostly come ordered by date: remember the last day's group so the
  // map is asked only when the day changes.
  std::vector<DayGroup>& days = plan.days;
  std::unordered_map<int64_t, size_t> group_of_day;
  std::vector<uint32_t> group_of_row;
  if (group) group_of_row.reserve(cds.RecordCount());
  int64_t last_day = 0;
  size_t last_group = SIZE_MAX;
  for (; !cds.Eof(); cds.Next()) {
    if (check && line.HasSeparatorInText()) {
      plan.row_with_separator = RowWithSeparator{when.AsDateTime(), client.AsString(), line.ConsumerCode()};
      days.clear();
      cds.First();
      return plan;
    }
    if (!group) continue;
    int64_t day = line.DayNumber();
    if (last_group == SIZE_MAX || day != last_day) {
      auto [it, added] = group_of_day.try_emplace(day, days.size());
      if (added) {
        DayGroup g;
        g.day_key = rtl::FormatDateTime("YYYYMMDD", when.AsDateTime());
        days.push_back(std::move(g));
      }
      last_day = day;
      last_group = it->second;
    }
    group_of_row.push_back(static_cast<uint32_t>(last_group));
  }
  std::vector<size_t> counts(days.size(), 0);
  for (uint32_t g : group_of_row) ++counts[g];
  for (size_t g = 0; g < days.size(); ++g) days[g].rows.reserve(counts[g]);
  for (size_t r = 0; r < group_of_row.size(); ++r) days[group_of_row[r]].rows.push_back(static_cast<uint32_t>(r));
  cds.First();
  return plan;
}

}  // namespace

std::vector<DayGroup> GroupRowsByDay(db::TClientDataSet& cds) { return WalkRows(cds, true, false).days; }

std::optional<RowWithSeparator> FindRowWithSeparator(db::TClientDataSet& cds) {
  return WalkRows(cds, false, true).row_with_separator;
}

ExportPlan PlanExport(db::TClientDataSet& cds) { return WalkRows(cds, true, true); }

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

void WriteCreditFiles(rtl::TextFile& f, db::TClientDataSet& cds, const std::vector<DayGroup>& days,
                      const std::string& folder, const std::function<void()>& tick) {
  constexpr uint32_t kTickEvery = 16384;
  uint32_t until_tick = kTickEvery;
  if (days.empty()) return;
  MovementLineWriter line(cds);
  std::string scratch;
  scratch.reserve(256);
  for (size_t d = 0; d < days.size(); ++d) {
    if (d) CloseCreditFile(f);
    OpenCreditFile(f, CreditFilePath(folder, CreditFileName(days[d].day_key)));
    for (uint32_t row : days[d].rows) {
      cds.SetRecNo(row);
      WriteMovementLine(f, line, scratch);
      if (--until_tick == 0) {
        until_tick = kTickEvery;
        if (tick) tick();
      }
    }
  }
}

}  // namespace zmt07720
