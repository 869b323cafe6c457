// The run-time library's hot paths: the two formats of one file line, and
// writing lines through TextFile.
//
// The folder for the file benchmarks is $BENCH_DIR (default: the system's
// temporary folder); use a folder on local disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/formatsettings.h"
#include "rtl/sysutils.h"
#include "rtl/textfile.h"

namespace {

std::string BenchDir() {
  const char* dir = std::getenv("BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : std::filesystem::temp_directory_path().string();
}

void UseCommaSettings() {
  rtl::FormatSettings s;
  s.decimal_separator = ',';
  s.thousand_separator = '.';
  rtl::SetFormatSettings(s);
}

// The date and amount fields of one movement line. The rows come ordered by
// date (a month of movements for a million rows); amounts have cents, as a
// numeric(15,2) column gives them. Inputs are made beforehand so the loop
// measures the formatting only.
void BM_LineFormats(benchmark::State& state) {
  UseCommaSettings();
  constexpr size_t kRows = 1 << 16;
  std::vector<double> when(kRows), amount(kRows);
  const rtl::TDateTime base = rtl::EncodeDate(2008, 3, 1);
  for (size_t i = 0; i < kRows; ++i) {
    when[i] = base + static_cast<double>(i) * (30.0 / kRows);
    amount[i] = static_cast<double>(static_cast<int64_t>((i * 7919) % 2000000) - 1000000) / 100;
  }
  std::string out;
  out.reserve(64);
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    out += rtl::FormatDateTime("DDMMYYYYHHNNSS", when[i]);
    out += ';';
    out += rtl::FormatFloat("0.00", amount[i]);
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) & (kRows - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineFormats);

// For scale: the same two fields through snprintf (which rounds the binary
// value, so 1.005 would print 1,00 - not a replacement, a yardstick).
void BM_SnprintfYardstick(benchmark::State& state) {
  char buf[64];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d%02d;%.2f", 5, 3, 2008, 14, i % 60, 5, 1234.5 + i);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
BENCHMARK(BM_SnprintfYardstick);

void BM_FormatDateTime(benchmark::State& state) {
  const rtl::TDateTime when = rtl::EncodeDate(2008, 3, 5) + rtl::EncodeTime(14, 30, 5, 0);
  std::string out;
  for (auto _ : state) {
    out.clear();
    out += rtl::FormatDateTime("DDMMYYYYHHNNSS", when);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatDateTime);

// Amounts that are the result of arithmetic (17-digit doubles).
void BM_FormatFloat(benchmark::State& state) {
  UseCommaSettings();
  std::string out;
  double v = 1234.565;
  for (auto _ : state) {
    out.clear();
    out += rtl::FormatFloat("0.00", v);
    benchmark::DoNotOptimize(out.data());
    v += 0.01;
  }
}
BENCHMARK(BM_FormatFloat);

// 1,000,000 lines of 90 bytes and CR LF through TextFile, per iteration.
void BM_TextFileMillionLines(benchmark::State& state) {
  const std::string path = BenchDir() + "/bench_rtl_textfile.txt";
  std::string line(90, 'x');
  for (size_t i = 0; i < line.size(); i += 10) line[i] = ';';
  const int64_t lines = 1000000;
  for (auto _ : state) {
    // A fresh file each time, as dd gets: emptying the last one would
    // measure the kernel dropping its pages.
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
    rtl::TextFile f;
    rtl::AssignFile(f, path);
    rtl::Rewrite(f);
    for (int64_t i = 0; i < lines; ++i) rtl::WriteLn(f, line);
    rtl::CloseFile(f);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * lines * static_cast<int64_t>(line.size() + 2));
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_TextFileMillionLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// One day's file replaced whole (kReplaceOnClose), as the export run does for
// every day: the checks, the temporary file, the sync and the rename, with a
// short day (10 lines) and a day of a million-row month (32,000 lines).
void BM_ReplaceDailyFile(benchmark::State& state) {
  const std::string path = BenchDir() + "/CREDITO_VND_20080305.txt";
  const std::string line(90, 'x');
  const int64_t lines = state.range(0);
  rtl::TextFile former;  // the file there before
  rtl::AssignFile(former, path);
  rtl::Rewrite(former);
  rtl::CloseFile(former);
  for (auto _ : state) {
    rtl::TextFile f;
    rtl::AssignFile(f, path);
    rtl::Rewrite(f, rtl::RewriteMode::kReplaceOnClose);
    for (int64_t i = 0; i < lines; ++i) rtl::WriteLn(f, line);
    rtl::CloseFile(f);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceDailyFile)->Arg(10)->Arg(32000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
