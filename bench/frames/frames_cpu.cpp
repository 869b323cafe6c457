// bench_frames_cpu: the CPU a month's answer in frames costs at each zstd
// level and frame size: the server's (FrameSender on one compressing
// thread, the store's pieces replayed from memory) and the client's (each
// frame decompressed, as the client's decoders do), in CPU seconds, which
// hold under load where wall time does not. Medians of RUNS.
//   bench_frames_cpu --database URI [--from YYYY-MM-DD] [--to YYYY-MM-DD]
//                    [--levels -7,-3,1] [--frame-kb 256,1024,4096] [--runs 3]
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "appserver/answer_frames.h"
#include "appserver/store.h"
#include "services/credit_packet.h"

namespace {

// Exits with status 2 for a bad command line; failures while measuring return 1 from main instead.
[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "bench_frames_cpu: %s\nusage: bench_frames_cpu --database URI [--from YYYY-MM-DD] [--to YYYY-MM-DD] "
               "[--levels L,L,...] [--frame-kb K,K,...] [--runs N]\n",
               why.c_str());
  std::exit(2);
}

// main calls this after the store is open, so a malformed date still ends the program from inside
// the try block, through Usage and with status 2.
rtl::TDateTime Day(const std::string& s) {
  int y, m, d;
  if (std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d) != 3) Usage("'" + s + "' is no YYYY-MM-DD");
  return rtl::EncodeDate(y, m, d);
}

// Splits at commas and keeps the order, so "-7,-3,1" gives {-7, -3, 1}, and the table's rows come
// out in that order.
std::vector<long> List(const std::string& s) {
  std::vector<long> v;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) v.push_back(std::strtol(item.c_str(), nullptr, 10));
  return v;
}

double Cpu(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system CPU of the process so far.
std::pair<double, double> CpuSoFar() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {s(u.ru_utime), s(u.ru_stime)};
}

// Takes a copy, so sorting leaves the caller's run order alone. An even count averages the middle
// two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The vector must not be empty, which main ensures by
// keeping runs at 1 or more.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The store's pieces as they came, to replay.
class Keep : public appserver::PieceSink {
 public:
  void Take(appserver::PieceOfAnswer& piece) override { pieces.push_back(piece); }
  std::vector<appserver::PieceOfAnswer> pieces;
};

// Stands in for the network: frames stay in memory in the order they were handed over, for the
// client half of the measurement to decompress.
class Collect : public net::AnswerStream {
 public:
  void Frame(std::string payload) override { frames.push_back(std::move(payload)); }
  size_t Window() const override { return size_t{16} << 20; }
  // A frame counts as sent once it is stored, since no peer has to take it.
  uint64_t Sent() const override { return frames.size(); }
  std::vector<std::string> frames;
};

}  // namespace

int main(int argc, char** argv) {
  std::string uri, from = "2008-03-01", to = "2008-03-31";
  std::vector<long> levels{-7, -5, -3, -1, 1, 3}, frame_kb{256, 1024, 4096};
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage(a + " needs a value");
    std::string v = argv[++i];
    if (a == "--database")
      uri = v;
    else if (a == "--from")
      from = v;
    else if (a == "--to")
      to = v;
    else if (a == "--levels")
      levels = List(v);
    else if (a == "--frame-kb")
      frame_kb = List(v);
    else if (a == "--runs")
      runs = std::max(1, std::atoi(v.c_str()));
    else
      Usage("unknown option '" + a + "'");
  }
  if (uri.empty()) Usage("--database is wanted");
  try {
    auto store = appserver::OpenStore(uri, appserver::StoreLimits{});
    Keep kept;
    // Fetched once, before any clock is read, so the database's work is in none of the figures and
    // every setting compresses the same pieces.
    store->Fetch(appserver::DayRange{Day(from), Day(to)}, {}, &kept);
    const std::vector<db::FieldDef> fields = services::CreditMovementFields();
    std::printf("%6s %8s %7s %11s %6s %9s %9s %9s\n", "level", "frame_kb", "frames", "compressed", "ratio", "server_s",
                "srv_sys_s", "client_s");
    for (long kb : frame_kb) {
      for (long level : levels) {
        appserver::FrameSettings settings;
        settings.level = static_cast<int>(level);
        // Kilobytes to bytes: 256 << 10 is 262144.
        settings.frame_bytes = static_cast<size_t>(kb) << 10;
        std::vector<double> server, server_sys, client;
        uint64_t bytes = 0, compressed = 0, frames = 0;
        for (int r = 0; r < runs; ++r) {
          appserver::FrameCompressors zstd(1, settings);
          // Take gets a non-const reference, so each run works on its own copy and kept.pieces
          // stays intact for the next. The copy is made before the first CPU reading and is not
          // counted.
          std::vector<appserver::PieceOfAnswer> pieces = kept.pieces;
          Collect out;
          // Process-wide CPU, because the server's work is split between this thread and the
          // compressing one.
          const auto a = CpuSoFar();
          {
            // The block ends the sender before the second reading, so its destruction is counted
            // too; the compressors outlive both readings.
            appserver::FrameSender sender(out, zstd, fields);
            for (auto& p : pieces) sender.Take(p);
            const auto t = sender.End();
            // Overwritten by each run: the printed counts are the last run's, while the times are
            // medians.
            bytes = t.bytes, compressed = t.compressed, frames = t.frames;
          }
          const auto z = CpuSoFar();
          // User plus system time: from {1.0, 0.2} to {1.5, 0.3} is 0.6 s, of which 0.1 s goes to
          // server_sys.
          server.push_back(z.first + z.second - a.first - a.second);
          server_sys.push_back(z.second - a.second);
          ZSTD_DCtx* d = ZSTD_createDCtx();
          std::string into;
          // This thread's clock only, as the compressors still exist here and their CPU must not
          // count as the client's.
          const double b = Cpu(CLOCK_THREAD_CPUTIME_ID);
          for (const std::string& f : out.frames) {
            // Relies on the content size in the frame's header. The buffer is reused across
            // frames, so it reallocates only when one needs more room.
            into.resize(ZSTD_getFrameContentSize(f.data(), f.size()));
            if (ZSTD_isError(ZSTD_decompressDCtx(d, into.data(), into.size(), f.data(), f.size()))) {
              std::fprintf(stderr, "bench_frames_cpu: a frame does not decompress\n");
              return 1;
            }
          }
          client.push_back(Cpu(CLOCK_THREAD_CPUTIME_ID) - b);
          ZSTD_freeDCtx(d);
        }
        std::printf("%6ld %8ld %7llu %11llu %6.2f %9.3f %9.3f %9.3f\n", level, kb,
                    static_cast<unsigned long long>(frames), static_cast<unsigned long long>(compressed),
                    static_cast<double>(bytes) / compressed, Median(server), Median(server_sys), Median(client));
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_frames_cpu: %s\n", e.what());
    return 1;
  }
  return 0;
}
