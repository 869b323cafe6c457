// The daily credit file writer: a row of the dataset turned into its movement
// line and written through the text file, against a plain fwrite loop of the
// same bytes. Files go to $BENCH_DIR (default: the system's temp folder), so
// the page cache holds them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Cli_zmt07720/creditfile.h"
#include "data/packet.h"
#include "rtl/datetime.h"
#include "rtl/files.h"
#include "rtl/formatsettings.h"
#include "services/credit_packet.h"

namespace fs = std::filesystem;

namespace {

// $BENCH_ROWS rows (default a million): fewer make an instruction count
// under callgrind quick.
const int kRows = [] {
  const char* rows = std::getenv("BENCH_ROWS");
  return rows ? std::atoi(rows) : 1000000;
}();

fs::path Folder() {
  const char* dir = std::getenv("BENCH_DIR");
  fs::path p = fs::path(dir ? dir : fs::temp_directory_path().string()) / "bench_writer";
  fs::create_directories(p / "Credito" / "Filial");
  return p;
}

// kRows rows with realistic lengths, row i at `when(i)`.
template <typename When>
db::TClientDataSet* MakeRows(When when) {
  db::PacketWriter w(services::CreditMovementFields());
  for (int i = 0; i < kRows; ++i) {
    w.AddInteger(1000 + i % 50);
    w.AddString("LOJA EXEMPLO CENTRO");
    w.AddInteger(i);
    w.AddString(std::to_string(100000 + i));
    w.AddString("CONSUMIDOR EXEMPLO DA SILVA");
    w.AddInteger(i % 7);
    w.AddString("VALE ALIMENTACAO");
    w.AddDateTime(when(i));
    w.AddString(i % 3 ? "C" : "D");
    w.AddFloat((i % 100000) / 100.0 - 300.0);
  }
  auto* d = new db::TClientDataSet;
  d->LoadFromPacket(w.Finish());
  return d;
}

// A month's worth of rows, all of one day so the measurement is the line
// path, not the file opening.
db::TClientDataSet& DataSet() {
  static db::TClientDataSet* cds =
      MakeRows([day = rtl::EncodeDate(2008, 3, 5)](int i) { return day + (i % 86400) / 86400.0; });
  return *cds;
}

void SetUpSettings(const fs::path& root) {
  setenv("DESK_DRIVE_C", root.c_str(), 1);
  rtl::ResetDriveMap();
  rtl::FormatSettings fmt;
  fmt.decimal_separator = ',';
  rtl::SetFormatSettings(fmt);
}

void BM_WriterLines(benchmark::State& state) {
  fs::path root = Folder();
  SetUpSettings(root);
  db::TClientDataSet& cds = DataSet();
  int64_t bytes = 0;
  for (auto _ : state) {
    rtl::TextFile f;
    zmt07720::OpenCreditFile(f, "C:\\Credito\\Filial\\CREDITO_VND_20080305.txt");
    zmt07720::MovementLineWriter line(cds);
    std::string scratch;
    for (cds.First(); !cds.Eof(); cds.Next()) zmt07720::WriteMovementLine(f, line, scratch);
    zmt07720::CloseCreditFile(f);
    bytes += fs::file_size(root / "Credito" / "Filial" / "CREDITO_VND_20080305.txt");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriterLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes, prepared in memory, written with fwrite one line at a time.
void BM_PlainFwrite(benchmark::State& state) {
  fs::path root = Folder();
  SetUpSettings(root);
  db::TClientDataSet& cds = DataSet();
  std::vector<std::string> lines;
  lines.reserve(kRows);
  zmt07720::MovementLineWriter line(cds);
  for (cds.First(); !cds.Eof(); cds.Next()) lines.push_back(line.Line() + "\r\n");
  fs::path out = root / "plain.txt";
  int64_t bytes = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "wb");
    for (const std::string& l : lines) std::fwrite(l.data(), 1, l.size(), f);
    fsync(fileno(f));
    std::fclose(f);
    bytes += fs::file_size(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The line alone, without the file.
void BM_LineOnly(benchmark::State& state) {
  SetUpSettings(Folder());
  db::TClientDataSet& cds = DataSet();
  zmt07720::MovementLineWriter line(cds);
  std::string out;
  for (auto _ : state) {
    for (cds.First(); !cds.Eof(); cds.Next()) {
      out.clear();
      line.AppendLine(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LineOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A month of rows over its 31 days, planned and written as the export does:
// the walk over the rows, then the daily files side by side, each put in
// place in day order.
db::TClientDataSet& MonthDataSet() {
  // In date order, as the server answers.
  static db::TClientDataSet* cds =
      MakeRows([first = rtl::EncodeDate(2008, 3, 1)](int i) { return first + 31.0 * i / kRows; });
  return *cds;
}

void BM_MonthPlanAndFiles(benchmark::State& state) {
  fs::path root = Folder();
  SetUpSettings(root);
  db::TClientDataSet& cds = MonthDataSet();
  for (auto _ : state) {
    zmt07720::ExportPlan plan = zmt07720::PlanExport(cds);
    rtl::TextFile f;
    zmt07720::WriteCreditFiles(f, cds, plan.days, "C:\\Credito\\Filial");
    zmt07720::CloseCreditFile(f);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MonthPlanAndFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
