#include "Cli_zmt07720/creditfile.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "rtl/datetime.h"
#include "rtl/sysutils.h"
#include "services/appserver_contract.h"

namespace zmt07720 {

namespace {

constexpr int kWhen = 7;    // DTMOVEXTCONS
constexpr int kAmount = 9;  // VRMOVEXTCONS
constexpr int kConsumer = 2;
constexpr const char* kWhenPattern = "DDMMYYYYHHNNSS";
constexpr const char* kAmountPicture = "0.00";
// The text PutLine copies in place; a longer one (rare) goes the general way,
// so the room a line needs is known before it is written.
constexpr size_t kShortText = 127;

// Copies a short text with a few overlapping moves that stay within the
// source: for a line's fields this beats both a call and the string
// instructions the compiler picks for memcpy of a bounded size.
inline char* PutText(char* d, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  if (n >= 16) {
    for (size_t k = 0; k + 16 < n; k += 16) std::memcpy(d + k, s + k, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// What AppendAsString gives for an integer: its digits, a '-' when negative.
inline char* PutInteger(char* p, int64_t value) {
  uint64_t u = static_cast<uint64_t>(value);
  if (value < 0) *p++ = '-', u = 0 - u;
  if (u < 10) {
    *p = static_cast<char>('0' + u);
    return p + 1;
  }
  if (u > UINT32_MAX) return std::to_chars(p, p + 20, u).ptr;
  uint32_t x = static_cast<uint32_t>(u);
  const int n = x < 100 ? 2 : x < 1000 ? 3 : x < 10000 ? 4 : x < 100000 ? 5 : x < 1000000 ? 6
              : x < 10000000 ? 7 : x < 100000000 ? 8 : x < 1000000000 ? 9 : 10;
  char* const end = p + n;
  char* q = end;
  while (x >= 100) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * (x % 100), 2);
    x /= 100;
  }
  if (x >= 10) {
    std::memcpy(q - 2, kDigitPairs + 2 * x, 2);
  } else {
    q[-1] = static_cast<char>('0' + x);
  }
  return end;
}

// A text or integer column as AppendAsString gives it; nullptr for a text
// longer than the room PutLine reserves for it.
__attribute__((always_inline)) inline char* PutColumn(char* p, const db::TField& field,
                                                      bool integer) {
  if (integer) {
    const bool null = field.IsNull();
    const int64_t value = field.AsInteger();  // read before the first store
    return null ? p : PutInteger(p, value);
  }
  const std::string_view text = *field.StringView();
  if (text.size() > kShortText) return nullptr;
  return PutText(p, text);
}

// Nonzero when a byte of `word` equals `b` (the classic zero-byte test on
// word ^ b repeated).
inline uint64_t HasByte(uint64_t word, unsigned char b) {
  const uint64_t ones = 0x0101010101010101ULL;
  const uint64_t x = word ^ (ones * b);
  return (x - ones) & ~x & (ones << 7);
}

// Every text of the answer passes here before anything is written: eight
// bytes at a time, then the tail.
bool HoldsSeparator(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (HasByte(word, ';') | HasByte(word, '\r') | HasByte(word, '\n')) return true;
  }
  for (; n > 0; ++p, --n)
    if (*p == ';' || *p == '\r' || *p == '\n') return true;
  return false;
}

}  // namespace

std::string CreditFileName(const std::string& day_key) { return "CREDITO_VND_" + day_key + ".txt"; }

std::string CreditFilePath(const std::string& folder, const std::string& file_name) {
  return folder + "\\" + file_name;
}

MovementLineWriter::MovementLineWriter(db::TClientDataSet& cds)
    : when_(kWhenPattern), amount_(kAmountPicture) {
  for (int i = 0; i < 10; ++i) fields_[i] = &cds.FieldByName(services::kCreditColumns[i]);
  // PutLine reads text and integer columns in place and the date and the
  // amount as numbers; other column types go the general way.
  size_t room = 9;  // the separators
  for (int i = 0; i < 10; ++i) {
    const db::FieldType type = fields_[i]->DataType();
    if (i == kWhen || i == kAmount) {
      if (type == db::FieldType::kString) return;
      room += i == kWhen ? when_.MaxLength() : amount_.MaxLength();
    } else if (type == db::FieldType::kString) {
      room += kShortText;
    } else if (type == db::FieldType::kInteger) {
      integer_[i] = true;
      room += 20;  // INT64_MIN
    } else {
      return;
    }
  }
  put_room_ = room;
}

void MovementLineWriter::AppendLineGeneral(std::string& out) const {
  for (int i = 0; i < 10; ++i) {
    if (i) out.push_back(';');
    if (i == kWhen) {
      rtl::AppendFormatDateTime(out, kWhenPattern, fields_[i]->AsDateTime());
    } else if (i == kAmount) {
      rtl::AppendFormatFloat(out, kAmountPicture, fields_[i]->AsFloat());
    } else {
      fields_[i]->AppendAsString(out);
    }
  }
}

char* MovementLineWriter::PutLine(char* out) const {
  static_assert(kWhen == 7 && kAmount == 9, "the line's layout");
  char* p = out;
  for (int i = 0; i < kWhen; ++i) {
    if (!(p = PutColumn(p, *fields_[i], integer_[i]))) return nullptr;
    *p++ = ';';
  }
  p = when_.Put(p, fields_[kWhen]->AsDateTime());
  *p++ = ';';
  if (!(p = PutColumn(p, *fields_[8], integer_[8]))) return nullptr;
  *p++ = ';';
  return amount_.Put(p, fields_[kAmount]->AsFloat());
}

void MovementLineWriter::AppendLine(std::string& out) const {
  char local[2048];
  if (put_room_ != 0 && put_room_ <= sizeof local) {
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
  // The date split the way FormatDateTime splits it, so the group and the day
  // key printed from it always agree.
  int y, m, d;
  rtl::DecodeDate(fields_[kWhen]->AsDateTime(), y, m, d);
  return int64_t{y} * 10000 + m * 100 + d;
}

bool MovementLineWriter::HasSeparatorInText() const {
  for (int i = 0; i < 10; ++i) {
    if (i == kWhen || i == kAmount) continue;
    // Only text can hold a separator; a number's digits never do.
    if (std::optional<std::string_view> text = fields_[i]->StringView())
      if (HoldsSeparator(*text)) return true;
  }
  return false;
}

std::string MovementLineWriter::ConsumerCode() const { return fields_[kConsumer]->AsString(); }

std::vector<DayGroup> GroupRowsByDay(db::TClientDataSet& cds) {
  std::vector<DayGroup> days;
  cds.First();
  if (cds.IsEmpty()) return days;
  MovementLineWriter line(cds);
  db::TField& when = cds.FieldByName(services::kDTMOVEXTCONS);

  // Rows mostly come ordered by date: remember the last day's group so the
  // map is asked only when the day changes.
  std::unordered_map<int64_t, size_t> group_of_day;
  std::vector<uint32_t> group_of_row;
  group_of_row.reserve(cds.RecordCount());
  int64_t last_day = 0;
  size_t last_group = SIZE_MAX;
  for (; !cds.Eof(); cds.Next()) {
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
  return days;
}

std::optional<RowWithSeparator> FindRowWithSeparator(db::TClientDataSet& cds) {
  cds.First();
  if (cds.IsEmpty()) return std::nullopt;
  MovementLineWriter line(cds);
  db::TField& when = cds.FieldByName(services::kDTMOVEXTCONS);
  db::TField& client = cds.FieldByName(services::kCDCLIENTE);
  std::optional<RowWithSeparator> found;
  for (; !cds.Eof(); cds.Next()) {
    if (line.HasSeparatorInText()) {
      found = RowWithSeparator{when.AsDateTime(), client.AsString(), line.ConsumerCode()};
      break;
    }
  }
  cds.First();
  return found;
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
  const size_t room = line.MaxPutLength() + 2;
  if (room > 2 && room <= rtl::kMaxReserve) {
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
