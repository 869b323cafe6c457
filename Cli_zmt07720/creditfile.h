// The daily credit files: one text file per calendar day of the movements,
// C:\Credito\Filial\CREDITO_VND_YYYYMMDD.txt, one line per movement of ten
// fields joined by ';', CP1252 bytes as they come, CR LF after every line.
// Everything here works on the current row of the dataset it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/clientdataset.h"
#include "data/packetstream.h"
#include "rtl/sysutils.h"
#include "rtl/textbytes.h"
#include "rtl/textfile.h"
#include "services/appserver_contract.h"

namespace zmt07720 {

/// "CREDITO_VND_" + day key + ".txt"; always 24 characters.
std::string CreditFileName(const std::string& day_key);

/// The folder text, one '\', the file name; the folder is used unchanged.
std::string CreditFilePath(const std::string& folder, const std::string& file_name);

/// Builds movement lines of the current row. The ten columns are looked up by
/// name once, when the writer is made (a missing one raises EDatabaseError
/// naming it), and read at the current row for every line.
class MovementLineWriter {
 public:
  explicit MovementLineWriter(db::TClientDataSet& cds);

  /// Appends the row's movement line (without the line end) to `out`.
  void AppendLine(std::string& out) const;
  std::string Line() const;

  /// The room PutLine takes.
  size_t LineRoom() const { return line_room_; }
  /// Writes the row's movement line (without the line end) at `out`, which
  /// has room for LineRoom() bytes, and returns its end; nullptr, having
  /// written nothing that counts, when its texts do not fit (a line of more
  /// than a kilobyte), which AppendLine then gives.
  char* PutLine(char* out) const;

  /// The row's day as a number (days since day zero), so grouping needs no
  /// text: rows of equal numbers have equal day keys.
  int64_t DayNumber() const;

  /// True when a text field of the row holds ';', CR or LF: such a line could
  /// not be split into its ten fields again.
  bool HasSeparatorInText() const;

  /// The consumer code of the row as text (for messages).
  std::string ConsumerCode() const;

 private:
  void AppendLineGeneral(std::string& out) const;

  db::TField* fields_[services::kCreditColumnCount];
  rtl::DateTimeFormatter when_;
  rtl::FloatFormatter amount_;
  rtl::ByteSet separators_;  // what no text field may hold: the line could not be split again
  size_t fixed_room_;        // the separators, the longest date and amount
  size_t line_room_;         // fixed_room_ and room for the texts
};

/// One day of the answer: its day key and its rows, in the order they came.
struct DayGroup {
  std::string day_key;
  std::vector<uint32_t> rows;
};

/// Groups the rows by day key: days in the order of their first row, rows of
/// a day in their order. Leaves the dataset at its first row.
std::vector<DayGroup> GroupRowsByDay(db::TClientDataSet& cds);

/// A row whose text fields hold a separator, for the error message.
struct RowWithSeparator {
  rtl::TDateTime when;
  std::string client;  // consumer codes repeat across clients
  std::string consumer;
};

/// The first row, in dataset order, that HasSeparatorInText; none when all
/// rows are clean. Leaves the dataset at its first row.
std::optional<RowWithSeparator> FindRowWithSeparator(db::TClientDataSet& cds);

/// What the export must know of the rows before it touches a file.
struct ExportPlan {
  std::vector<DayGroup> days;                          // as GroupRowsByDay gives them
  std::optional<RowWithSeparator> row_with_separator;  // as FindRowWithSeparator finds it
};

/// Both in one walk over the rows (a large answer in stretches side by side,
/// with the result of one walk); when a row holds a separator the days are
/// left empty, as nothing may be written then. Leaves the dataset at its
/// first row.
ExportPlan PlanExport(db::TClientDataSet& cds);

/// PlanExport's walk done while the answer arrives: each stretch of rows that
/// comes in frames is walked as soon as it is checked (Work, the connection's
/// row work for the call), and Plan puts the stretches together once the
/// answer is whole. Nothing is looked at meanwhile but the rows.
class ExportPlanner {
 public:
  ExportPlanner();
  ~ExportPlanner();
  ExportPlanner(const ExportPlanner&) = delete;
  ExportPlanner& operator=(const ExportPlanner&) = delete;

  /// Walks one stretch of rows, on the stream's threads; keeps what it meets
  /// for Plan, never raises. Valid while the planner lives.
  db::RowWork Work();
  /// What PlanExport gives for `cds`, the whole answer: from the stretches
  /// walked as it came when they hold every row of it and no other, else
  /// from a walk of it now. Raises what a walk met, the first in row order,
  /// as PlanExport does. Leaves the dataset at its first row.
  ExportPlan Plan(db::TClientDataSet& cds);

 private:
  struct Walked;
  std::unique_ptr<Walked> walked_;
};

/// True for a name CreditFileName gives: "CREDITO_VND_", eight digits, ".txt".
bool IsCreditFileName(const std::string& name);

/// Before the first daily credit file of a run is replaced: checks that every
/// day's file can be replaced (its name not taken by a folder, device, pipe or
/// socket, not another user's link, the file and the folder writable, or the
/// file written in place in a folder that takes no new files), so a run that
/// cannot write them all touches none;
/// then removes what a killed run left of daily credit files in the folder.
/// Raises EInOutError naming the file or the folder.
void PrepareCreditFiles(const std::string& folder, const std::vector<DayGroup>& days);

/// Binds `f` to the path and opens it for writing. The day's file is replaced
/// only when CloseCreditFile succeeds (written to a temporary file in the same
/// folder, synced and renamed over it); a failure leaves the former file.
void OpenCreditFile(rtl::TextFile& f, const std::string& path);

/// Writes the current row's movement line and CR LF.
void WriteMovementLine(rtl::TextFile& f, const MovementLineWriter& line, std::string& scratch);

/// Flushes, syncs and puts the file in place; raises EInOutError.
void CloseCreditFile(rtl::TextFile& f);

/// Drops the file being written, if any, leaving the day's former file as it
/// was. Never raises.
void DiscardCreditFile(rtl::TextFile& f);

/// Writes every row into its day's file; the last day's file is left open in
/// `f` for the caller to close. `folder` is the output folder text. The days
/// are written side by side (rtl::RunInOrder), each into its temporary file,
/// and put in place in day order by the caller, so a failure leaves what writing them one
/// after another leaves: raises EInOutError from the first day that failed,
/// the days before it in place and complete, none after it replaced (their
/// temporary files dropped, `f` discarded then). A day's file written in
/// place (a folder that takes no new files) is emptied when its writer takes
/// it, so a failure of an earlier day leaves it short of its former lines.
/// `tick` (when set) runs in the caller every few dozen milliseconds while
/// it waits, so a window can repaint.
void WriteCreditFiles(rtl::TextFile& f, db::TClientDataSet& cds, const std::vector<DayGroup>& days,
                      const std::string& folder, const std::function<void()>& tick = {});

}  // namespace zmt07720
