/*
 * Gives a cursor over rows that stay encoded in shared storage: one row at a time is decoded into
 * buffers that the fields reach through row_. SetData, CloneCursor, OpenStretch and Clear replace
 * the storage and the fields, then size the buffers before a row is loaded. Decoding runs forward,
 * so next_at_ carries the place of the following row and marks give starting points for jumps.
 * Past the last row, row_.nulls points at a mask of ones, which marks every column null.
 */
#include "data/clientdataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "data/detail/packet_reader.h"
#include "data/detail/storage.h"
#include "rtl/formatsettings.h"
#include "rtl/sysutils.h"

namespace db {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number in regional form: sign, digits, the regional decimal separator,
// digits, an optional exponent. Independent of the C library's locale, which
// a Qt application changes.
bool TryParseRegionalFloat(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  // Each input character yields at most one in buf, so this limit is what keeps all the writes
  // below within its 64 bytes.
  if (s.empty() || s.size() > 64) return false;
  const char sep = rtl::GetFormatSettings().decimal_separator;
  char buf[64];
  size_t n = 0;
  size_t i = 0;
  bool digits = false;
  if (s[i] == '+' || s[i] == '-') {
    // A plus sign is dropped, because std::from_chars does not accept one in front of a number.
    if (s[i] == '-') buf[n++] = '-';
    ++i;
  }
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) buf[n++] = s[i];
  if (i < s.size() && s[i] == sep) {
    // std::from_chars reads only a point. With a comma as separator, "-1,5e+3" becomes "-1.5e+3"
    // and gives -1500.
    buf[n++] = '.';
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) buf[n++] = s[i];
  }
  // Digits on either side of the separator are enough: ",5" passes, while a lone separator does
  // not.
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    buf[n++] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf[n++] = s[i++];
    bool exp_digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, exp_digits = true) buf[n++] = s[i];
    if (!exp_digits) return false;
  }
  // Anything left over, such as a thousands separator, refuses the whole text.
  if (i != s.size()) return false;
  auto [end, ec] = std::from_chars(buf, buf + n, out);
  return ec == std::errc() && end == buf + n;
}

bool TryParseInteger(std::string_view text, int64_t& out) {
  std::string_view s = TrimBlanks(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // Parsing stops at the first character that is no digit and reports overflow, so "12x" and
  // values beyond 64 bits both fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

void AppendInteger(std::string& out, int64_t v) {
  char buf[rtl::kMaxIntegerText];
  out.append(buf, rtl::PutInteger(buf, v));
}

}  // namespace

// ---- TField ----

TField::TField(TClientDataSet& owner, FieldDef def, size_t index)
    : row_(&owner.row_), def_(std::move(def)), index_(index) {}

// The cell's 64 bits are read according to the field's type; for a string they lead to the text
// through Text.
void TField::AppendConverted(std::string& out, uint64_t cell) const {
  switch (def_.type) {
    case FieldType::kString: {
      std::string_view s = Text(cell);
      out.append(s.data(), s.size());
      return;
    }
    case FieldType::kInteger:
      AppendInteger(out, static_cast<int64_t>(cell));
      return;
    case FieldType::kFloat:
      out += rtl::FloatToStr(CellAsDouble(cell));
      return;
    case FieldType::kDateTime:
      out += rtl::DateTimeToStr(CellAsDouble(cell));
      return;
  }
}

// Returns null and writes nothing when the text does not fit before limit; a text that fills the
// space exactly is accepted.
char* TField::PutConverted(char* out, const char* limit, uint64_t cell) const {
  std::string text;
  AppendConverted(text, cell);
  if (limit - out < static_cast<std::ptrdiff_t>(text.size())) return nullptr;
  return rtl::PutText(out, text);
}

rtl::TDateTime TField::DateTimeFromString(uint64_t cell) const { return rtl::StrToDate(Text(cell)); }

double TField::FloatFromString(uint64_t cell) const {
  std::string_view s = Text(cell);
  double v;
  if (!TryParseRegionalFloat(s, v)) {
    throw rtl::EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  }
  return v;
}

int64_t TField::IntegerFromCell(uint64_t cell) const {
  switch (def_.type) {
    case FieldType::kString: {
      std::string_view s = Text(cell);
      int64_t v;
      if (!TryParseInteger(s, v)) {
        throw rtl::EConvertError("'" + std::string(s) + "' is not a valid integer value");
      }
      return v;
    }
    case FieldType::kInteger:
      return static_cast<int64_t>(cell);
    case FieldType::kFloat:
    case FieldType::kDateTime: {
      // NaN compares false with everything, so the negated test below refuses it along with values
      // that are too large.
      double d = CellAsDouble(cell);
      // 2^63 as a double: the first value past the range.
      if (!(std::fabs(d) < 9223372036854775808.0)) {
        throw rtl::EConvertError("Field '" + def_.name + "': " + rtl::FloatToStr(d) + " is out of the integer range");
      }
      // Floats round half away from zero, 2.5 to 3 and -2.5 to -3. Dates drop the time of day, so
      // 2.75 gives 2.
      return def_.type == FieldType::kFloat ? std::llround(d) : static_cast<int64_t>(std::trunc(d));
    }
  }
  return 0;
}

Variant TField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  uint64_t cell = Cell();
  switch (def_.type) {
    case FieldType::kString:
      return Variant(std::string(Text(cell)));
    case FieldType::kInteger:
      return Variant(static_cast<int64_t>(cell));
    case FieldType::kFloat:
      return Variant(CellAsDouble(cell));
    case FieldType::kDateTime:
      return Variant::FromDate(CellAsDouble(cell));
  }
  return Variant::Null();
}

// ---- TClientDataSet ----

TClientDataSet::TClientDataSet() : storage_(std::make_unique<Storage>()) { Attach(); }

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::SetData(const Variant& packet) {
  if (packet.type() != Variant::Type::kBytes && packet.type() != Variant::Type::kString) {
    throw EDatabaseError(std::string("Invalid data packet: a byte array was expected, got ") +
                         Variant::TypeName(packet.type()));
  }
  // Check the packet into fresh storage and swap it in only when all went
  // well, so a bad packet leaves the former rows in place.
  auto fresh = std::make_unique<Storage>();
  // A packet whose bytes carry a ScannedPacket deleter brings its scan along. The scan is copied
  // instead of run again, then tied to this packet.
  if (const auto* scanned = std::get_deleter<ScannedPacket>(packet.SharedBytes())) {
    // Checked as it arrived.
    *fresh = *scanned->scan;
    fresh->packet = packet;
    fresh->bytes = packet.AsString();
  } else {
    ScanPacket(packet, *fresh);
  }
  std::vector<std::unique_ptr<TField>> fields;
  fields.reserve(fresh->fields.size());
  for (size_t i = 0; i < fresh->fields.size(); ++i) {
    fields.push_back(std::make_unique<TField>(*this, fresh->fields[i], i));
  }
  // Nothing in the dataset has changed up to here. From now on the former TField objects are gone,
  // so pointers to them must be looked up again.
  storage_ = std::move(fresh);
  fields_ = std::move(fields);
  Attach();
}

void TClientDataSet::LoadFromPacket(std::string_view bytes) { SetData(Variant::FromBytes(std::string(bytes))); }

// Shares the rows but has its own fields, buffers and position, which starts at the first row and
// not at the source's.
void TClientDataSet::CloneCursor(const TClientDataSet& source) {
  std::vector<std::unique_ptr<TField>> fields;
  fields.reserve(source.fields_.size());
  for (size_t i = 0; i < source.storage_->fields.size(); ++i) {
    fields.push_back(std::make_unique<TField>(*this, source.storage_->fields[i], i));
  }
  storage_ = source.storage_;
  fields_ = std::move(fields);
  Attach();
}

void TClientDataSet::OpenStretch(std::shared_ptr<const Storage> rows, size_t begin, size_t at) {
  std::vector<std::unique_ptr<TField>> fields;
  fields.reserve(rows->fields.size());
  for (size_t i = 0; i < rows->fields.size(); ++i)
    fields.push_back(std::make_unique<TField>(*this, rows->fields[i], i));
  storage_ = std::move(rows);
  fields_ = std::move(fields);
  TakeRows();
  // A start past the end is clamped to rows_, the position after the last row.
  rec_ = std::min(begin, rows_);
  if (rec_ < rows_) {
    // Decodes straight from the given place, since a stretch may have no marks for MoveTo to use.
    LoadRow(at);
  } else {
    row_.nulls = no_row_.data();
  }
}

void TClientDataSet::Clear() {
  // Empty storage rather than null, because the other methods dereference storage_ unchecked.
  // Clones keep the old rows through their own share.
  storage_ = std::make_unique<Storage>();
  fields_.clear();
  Attach();
}

void TClientDataSet::Attach() {
  // Must come first: MoveTo relies on the row count and buffers set here.
  TakeRows();
  MoveTo(0);
}

void TClientDataSet::TakeRows() {
  const Storage& st = *storage_;
  rows_ = st.rows;
  cells_.assign(st.cols(), 0);
  lengths_.assign(st.cols(), 0);
  // One bit per column, 64 to a word; the extra word keeps the mask non-empty even with no
  // columns.
  nulls_.assign(st.cols() / 64 + 1, 0);
  no_row_.assign(st.cols() / 64 + 1, ~uint64_t{0});
  // assign may move the buffers, so the pointers are taken again. row_.nulls is left to whichever
  // step loads a row or finds none.
  row_.cells = cells_.data();
  row_.lengths = lengths_.data();
}

void TClientDataSet::LoadRow(size_t at) {
  // The result is the place just after this row, where the next one begins.
  next_at_ = DecodeRow(*storage_, at, cells_.data(), lengths_.data(), nulls_.data());
  row_.nulls = nulls_.data();
}

void TClientDataSet::MoveTo(size_t row) {
  rec_ = row;
  // Also the path for an empty dataset, where row 0 is already past the end.
  if (row >= rows_) {
    row_.nulls = no_row_.data();
    return;
  }
  // From the mark at or before the row, decoding the rows between.
  const size_t mark = row / Storage::kRowsPerMark;
  if (mark >= storage_->marks.size()) RecNoOutOfRange(row);  // a stretch's rows move by Next only
  LoadRow(storage_->marks[mark]);
  // Were a mark set every 64 rows, row 130 would start at mark 2, which is row 128, and decode two
  // more.
  for (size_t r = mark * Storage::kRowsPerMark; r < row; ++r) LoadRow(next_at_);
}

void TClientDataSet::RecNoOutOfRange(size_t row) const {
  throw EDatabaseError("Record " + std::to_string(row) + " out of range (" + std::to_string(rows_) + " records)");
}

void TClientDataSet::FieldIndexOutOfRange(size_t i) const {
  throw EDatabaseError("Field index " + std::to_string(i) + " out of range (" + std::to_string(fields_.size()) +
                       " fields)");
}

TField* TClientDataSet::FindField(std::string_view name) {
  // Field names match without regard to case; the exact spelling is tried
  // first, as it is what callers nearly always use.
  for (auto& f : fields_) {
    if (f->FieldName() == name) return f.get();
  }
  for (auto& f : fields_) {
    const std::string& n = f->FieldName();
    // Equal lengths also keep name[i] below within range.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) {
      char a = n[i], b = name[i];
      // Only a to z are folded, so accented letters must match byte for byte. With duplicate names
      // the first field wins.
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      same = a == b;
    }
    if (same) return f.get();
  }
  return nullptr;
}

TField& TClientDataSet::FieldByName(std::string_view name) {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

size_t TClientDataSet::MemoryUsed() const {
  // Shared storage is counted in full here, so adding up the figures of clones counts it more than
  // once.
  size_t n = sizeof(*this) + storage_->MemoryUsed() + fields_.capacity() * sizeof(fields_[0]);
  for (const auto& f : fields_) n += sizeof(TField) + f->FieldName().capacity();
  return n;
}

}  // namespace db
