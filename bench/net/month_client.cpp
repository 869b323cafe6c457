// bench_month_client: one getCredCons over TSocketConnection for a period,
// timed step by step: the call (query, encode, send, receive), the decode
// into TClientDataSet, and one walk over the rows.
//   bench_month_client [--host H] [--port P] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--save FILE]
// --save writes the answer's packet bytes to FILE, to compare two servers' answers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "data/clientdataset.h"
#include "bench/common/bench_tls.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace {

// sscanf needs three integers separated by dashes, so 2008-3-1 passes as well as 2008-03-01, while
// 2008/03/01 stops after one match and ends the program with status 2.
rtl::TDateTime ParseDay(const char* s) {
  int y, m, d;
  if (std::sscanf(s, "%d-%d-%d", &y, &m, &d) != 3) {
    std::fprintf(stderr, "bench_month_client: '%s' is no YYYY-MM-DD\n", s);
    std::exit(2);
  }
  return rtl::EncodeDate(y, m, d);
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// DESK_BENCH_FRAMES=true: the answer asked for in frames (by default in one
// message, as the figures before frames were taken).
bool BenchFrames() {
  const char* v = std::getenv("DESK_BENCH_FRAMES");
  return v && std::strcmp(v, "true") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 7720;
  rtl::TDateTime from = rtl::EncodeDate(2008, 3, 1), to = rtl::EncodeDate(2008, 3, 31);
  const char* save = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--host"))
      host = argv[i + 1];
    else if (!std::strcmp(argv[i], "--port"))
      port = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--from"))
      from = ParseDay(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--to"))
      to = ParseDay(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--save"))
      save = argv[i + 1];
  }
  try {
    using Clock = std::chrono::steady_clock;
    net::TSocketConnection conn;
    conn.SetHost(host);
    conn.SetPort(port);
    conn.SetServerName(services::kExportCredConsServer);
    bench::UseBenchTls(conn);
    conn.SetFramedAnswers(BenchFrames());
    auto t0 = Clock::now();
    conn.Open();
    auto t1 = Clock::now();
    db::Variant answer =
        conn.AppServer().Call(services::kGetCredCons, {db::Variant::FromDate(from), db::Variant::FromDate(to)});
    auto t2 = Clock::now();
    const auto& parts = answer.AsArray();
    if (!parts.at(services::kAnswerFailure).AsString().empty()) {
      std::fprintf(stderr, "bench_month_client: failure: %s\n", parts[0].AsString().c_str());
      return 1;
    }
    const db::Variant& packet = parts.at(services::kAnswerPacket);
    if (save) {
      std::ofstream file(save, std::ios::binary);
      file.write(packet.AsString().data(), static_cast<std::streamsize>(packet.AsString().size()));
      if (!file) {
        std::fprintf(stderr, "bench_month_client: cannot write %s\n", save);
        return 1;
      }
    }
    db::TClientDataSet cds;
    cds.SetData(packet);
    auto t3 = Clock::now();
    double sum = 0;
    size_t rows = 0;
    db::TField& amount = cds.FieldByName(services::kVRMOVEXTCONS);
    for (cds.First(); !cds.Eof(); cds.Next()) {
      sum += amount.AsFloat();
      ++rows;
    }
    auto t4 = Clock::now();
    double decode = Seconds(t2, t3);
    std::printf(
        "rows %zu\npacket_bytes %zu\nopen_s %.3f\ncall_s %.3f\ndecode_s %.3f\ndecode_rows_per_s %.0f\n"
        "walk_s %.3f\nend_to_end_s %.3f\nchecksum %.2f\n",
        rows, packet.AsString().size(), Seconds(t0, t1), Seconds(t1, t2), decode, decode > 0 ? rows / decode : 0.0,
        Seconds(t3, t4), Seconds(t0, t3), sum);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_month_client: %s\n", e.what());
    return 1;
  }
}
