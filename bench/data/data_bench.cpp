// Encoding and decoding the credit movement packet: a million rows of the ten
// columns the export screen reads, with lengths like the real ones.
#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/clientdataset.h"
#include "data/packet.h"
#include "rtl/datetime.h"
#include "services/credit_packet.h"

namespace {

// Sizes the sample and also feeds every rows_per_s counter, so the rates stay right when it
// changes.
constexpr size_t kRows = 1000000;

// One row of the sample. The members stand in the order in which Encode writes them.
struct Movement {
  int64_t client;
  std::string trade_name;
  int64_t consumer;
  std::string consumer_id;
  std::string consumer_name;
  int64_t family;
  std::string family_name;
  rtl::TDateTime when;
  std::string type;
  double amount;
};

// Deterministic sample: 300 clients, names of 3 to 19 bytes with CP1252
// accents, 11-digit consumer ids, a month of movements in time order.
const std::vector<Movement>& Movements() {
  // Built once, on the first call, and shared by reference afterwards, so a caller that must not
  // time the generation has to call this before its loop.
  static const std::vector<Movement> rows = [] {
    static const char* kFirst[] = {"JOS\xc9",   "MARIA",  "JO\xc3O", "ANA",   "ANT\xd4NIO",
                                   "FRANCISCA", "CARLOS", "ADRIANA", "PAULO", "JULIANA"};
    // A hex escape swallows every hex digit after it, so a literal is split where the next letter
    // is A to F: "GON\xc7" "ALVES" would otherwise read the A as part of the escape.
    static const char* kLast[] = {"SILVA",
                                  "SANTOS",
                                  "OLIVEIRA",
                                  "SOUZA",
                                  "LIMA",
                                  "PEREIRA",
                                  "FERREIRA",
                                  "ARA\xdaJO",
                                  "GON\xc7"
                                  "ALVES",
                                  "RIBEIRO"};
    static const char* kShops[] = {"LOJA CENTRO",
                                   "SUPERMERCADO BOA",
                                   "FARM\xc1"
                                   "CIA S\xc3O JO\xc3O",
                                   "POSTO AVENIDA",
                                   "PADARIA P\xc3O QUENTE",
                                   "MAGAZINE NORTE"};
    static const char* kFamilies[] = {"VALE",
                                      "CR\xc9"
                                      "DITO",
                                      "BONUS", "CASHBACK"};
    std::vector<Movement> out;
    out.reserve(kRows);
    uint64_t seed = 7720;
    // A linear congruential generator that wraps modulo 2^64. The shift keeps the top 31 bits,
    // since the low bits of such a generator repeat with short periods; results run from 0 to
    // 2147483647.
    auto next = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<uint32_t>(seed >> 33);
    };
    const rtl::TDateTime start = rtl::EncodeDate(2008, 3, 1);
    for (size_t i = 0; i < kRows; ++i) {
      Movement m;
      m.client = 1000 + next() % 300;
      // Derived from the client number, not drawn, so a client keeps one shop name in all its
      // rows: client 1000 gives 1000 % 6 = 4, the fifth name.
      m.trade_name = kShops[m.client % 6];
      m.consumer = 1 + next() % 200000;
      // The base of 10^10 fixes the length: with draws below 2^31 the ids stay between 10000000000
      // and 12147483647, eleven digits with no padding.
      m.consumer_id = std::to_string(10000000000ULL + next() % 89999999999ULL);
      m.consumer_name = std::string(kFirst[next() % 10]) + " " + kLast[next() % 10];
      m.family = 1 + next() % 4;
      m.family_name = kFamilies[m.family - 1];
      // Rows in time order across 31 days, to the second.
      m.when = start + (31.0 * static_cast<double>(i) / kRows);
      // Rows lie 2.6784 s apart, and the division drops the milliseconds: row 1, at 2678 ms past
      // the start, becomes 2000 ms. Times never go backwards, but neighbouring gaps vary between 2
      // and 3 seconds.
      m.when = rtl::MillisecondsToDateTime(rtl::DateTimeToMilliseconds(m.when) / 1000 * 1000);
      m.type = (next() % 3 == 0) ? "2" : "1";
      // The cast to a signed type comes before the subtraction, which would wrap in unsigned
      // arithmetic. Amounts run from -500.00 to 1499.99: a draw of 12345 gives -37655 cents, or
      // -376.55.
      m.amount = static_cast<double>(static_cast<int64_t>(next() % 200000) - 50000) / 100.0;
      out.push_back(std::move(m));
    }
    return out;
  }();
  return rows;
}

// The Add calls carry no column name, so their order and types must match CreditMovementFields; a
// new column needs a change in both places.
std::string Encode() {
  db::PacketWriter w(services::CreditMovementFields());
  for (const Movement& m : Movements()) {
    w.AddInteger(m.client);
    w.AddString(m.trade_name);
    w.AddInteger(m.consumer);
    w.AddString(m.consumer_id);
    w.AddString(m.consumer_name);
    w.AddInteger(m.family);
    w.AddString(m.family_name);
    w.AddDateTime(m.when);
    w.AddString(m.type);
    w.AddFloat(m.amount);
  }
  return w.Finish();
}

// Encoded once and kept, so the reading benchmarks all work on the same bytes.
const std::string& Packet() {
  static const std::string packet = Encode();
  return packet;
}

void BM_EncodeCreditPacket(benchmark::State& state) {
  // Generates the rows before the timed loop; otherwise the first Encode would pay for them.
  Movements();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string p = Encode();
    bytes = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  // The library multiplies this value by the iteration count and divides by the time: 4 passes in
  // 2 s give 2,000,000 rows per second.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeCreditPacket)->Unit(benchmark::kMillisecond);

void BM_DecodeCreditPacket(benchmark::State& state) {
  const std::string& packet = Packet();
  size_t memory = 0;
  for (auto _ : state) {
    // Held by pointer so that the rows can be freed at a chosen moment; a plain local would be
    // destroyed at the end of the pass, with the clock running again.
    auto ds = std::make_unique<db::TClientDataSet>();
    ds->LoadFromPacket(packet);
    // Read while the rows are still loaded, as the dataset is gone before the counters are set.
    memory = ds->MemoryUsed();
    benchmark::DoNotOptimize(ds->RecordCount());
    state.PauseTiming();  // freeing the rows is not decoding
    ds.reset();
    state.ResumeTiming();
  }
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
  state.counters["memory_bytes"] = static_cast<double>(memory);
  state.counters["memory_ratio"] = static_cast<double>(memory) / static_cast<double>(packet.size());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_DecodeCreditPacket)->Unit(benchmark::kMillisecond);

// The floor: msgpack-cxx's visitor parser walking the packet, storing nothing.
void BM_ParseOnlyCreditPacket(benchmark::State& state) {
  const std::string& packet = Packet();
  for (auto _ : state) {
    msgpack::null_visitor v;
    bool ok = msgpack::parse(packet.data(), packet.size(), v);
    // Using the result keeps the optimizer from dropping the parse.
    benchmark::DoNotOptimize(ok);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseOnlyCreditPacket)->Unit(benchmark::kMillisecond);

// What the export does per row: every text column appended, the date and the
// amount read, each column found by name.
void BM_WalkCreditRows(benchmark::State& state) {
  db::TClientDataSet ds;
  ds.LoadFromPacket(Packet());
  // Lives outside the loops so that its buffer is reused from row to row and allocation does not
  // weigh on the figures.
  std::string line;
  for (auto _ : state) {
    double sum = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      line.clear();
      for (const char* name : services::kCreditColumns) {
        // Looked up again at every row on purpose: the search by name is part of the cost measured
        // here, unlike in ReadCreditRows.
        db::TField& f = ds.FieldByName(name);
        if (f.DataType() == db::FieldType::kDateTime) {
          sum += f.AsDateTime();
        } else if (f.DataType() == db::FieldType::kFloat) {
          sum += f.AsFloat();
        } else {
          f.AppendAsString(line);
        }
        // Added after the date and the amount too, though their text is not, so those columns stay
        // empty in the line.
        line.push_back(';');
      }
      benchmark::DoNotOptimize(line.data());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkCreditRows)->Unit(benchmark::kMillisecond);

// The file writer's read path: the ten fields looked up once, then read at
// every row, reached by Next or, as the writer does for a day's rows, by
// SetRecNo. Text and integers are appended; the date and amount only read.
void ReadCreditRows(benchmark::State& state, bool by_rec_no) {
  db::TClientDataSet ds;
  ds.LoadFromPacket(Packet());
  // Filled after the load and kept for the whole run, which relies on the field objects staying in
  // place while the cursor moves.
  db::TField* fields[10];
  for (int i = 0; i < 10; ++i) fields[i] = &ds.FieldByName(services::kCreditColumns[i]);
  std::string line;
  for (auto _ : state) {
    double sum = 0;
    size_t row = 0;
    // The first step by number asks for record 1, since row is raised before use. Both ways stop
    // on Eof alone, so SetRecNo has to turn it on once the rows run out.
    for (ds.First(); !ds.Eof(); by_rec_no ? ds.SetRecNo(++row) : ds.Next()) {
      line.clear();
      for (db::TField* f : fields) {
        if (f->DataType() == db::FieldType::kDateTime) {
          sum += f->AsDateTime();
        } else if (f->DataType() == db::FieldType::kFloat) {
          sum += f->AsFloat();
        } else {
          f->AppendAsString(line);
        }
        line.push_back(';');
      }
      benchmark::DoNotOptimize(line.data());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadCreditRowsNext(benchmark::State& state) { ReadCreditRows(state, false); }
BENCHMARK(BM_ReadCreditRowsNext)->Unit(benchmark::kMillisecond);

// Differs from the Next variant only in how the cursor moves, so the gap between the two figures
// is the cost of positioning by number.
void BM_ReadCreditRowsSetRecNo(benchmark::State& state) { ReadCreditRows(state, true); }
BENCHMARK(BM_ReadCreditRowsSetRecNo)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above; it stands outside the unnamed
// namespace because main needs to be global.
BENCHMARK_MAIN();
