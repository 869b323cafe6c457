// bench_load: N clients at once against appservers on this machine, each on
// its own TSocketConnection: it opens, calls getCredCons for one day `rounds`
// times and checks each answer's row count. Prints calls per second, latency
// percentiles, refusals, errors, clients that did not finish in time (hangs)
// and, given the servers' pids, their peak memory while the load ran:
// resident in all, its anonymous part (what the answers take; the rest is the
// mapped database file) and VmHWM, the peak over the server's life.
//   bench_load (--port P | --servers HOST:PORT[,HOST:PORT...]) --day YYYY-MM-DD --expect ROWS
//              [--days N] [--clients N] [--rounds R] [--hold-ms MS] [--never-read]
//              [--history N] [--history-kind day|bad] [--deadline SECONDS] [--server-pid PID[,PID...]]
// --servers: each client starts at a random one of them and moves on to the
// next when it cannot connect, as a client with a list of servers does.
// --days: the period runs from --day over N days (ROWS is the period's count).
// --hold-ms: a client on a slow link: once the first bytes of an answer
// arrive it waits that long before it reads on, so the server has to keep
// what the socket buffers cannot hold. Such a client speaks the protocol
// over a plain socket, as TSocketConnection reads as fast as it can.
// --never-read: such a client hangs up after --hold-ms instead of reading
// (the server may drop it first); its call counts as left, not as an error.
// --history: before the load, N calls on each server, one after another:
// one-day calls (day) or calls with bad arguments (bad), the history after
// which the memory bound is measured.
// Exits 0 when every call that was let in got the right answer and no client
// hung; refusals ("server busy") are counted, not failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/clientdataset.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "bench/common/bench_tls.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Server {
  std::string host;
  int port;
  std::string Where() const { return host + ":" + std::to_string(port); }
};

struct Options {
  std::vector<Server> servers;
  int clients = 200;
  int rounds = 5;
  int deadline_seconds = 300;
  long expect = -1;
  std::vector<int> server_pids;
  int hold_ms = 0;
  bool never_read = false;
  int history = 0;
  std::string history_kind = "day";
  int days = 1;
  rtl::TDateTime day = 0;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "bench_load: %s\nusage: bench_load (--port P | --servers HOST:PORT[,...]) --day YYYY-MM-DD "
               "--expect ROWS [--days N] [--clients N] [--rounds R] [--hold-ms MS] [--never-read] [--history N] "
               "[--history-kind day|bad] [--deadline SECONDS] [--server-pid PID[,...]]\n",
               why.c_str());
  std::exit(2);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    out.push_back(text.substr(from, comma - from));
  out.push_back(text.substr(from));
  return out;
}

long Number(const char* option, const char* text, long lo, long hi) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) Usage(std::string(option) + ": bad number '" + text + "'");
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (!std::strcmp(argv[i], "--never-read")) {
      o.never_read = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    const char* a = argv[i];
    const char* v = argv[i + 1];
    if (!std::strcmp(a, "--port")) {
      o.servers.push_back({"127.0.0.1", static_cast<int>(Number(a, v, 1, 65535))});
    } else if (!std::strcmp(a, "--servers")) {
      for (const std::string& item : Split(v)) {
        size_t colon = item.rfind(':');
        if (colon == std::string::npos || colon == 0) Usage("--servers: '" + item + "' is no HOST:PORT");
        o.servers.push_back({item.substr(0, colon), static_cast<int>(Number(a, item.c_str() + colon + 1, 1, 65535))});
      }
    } else if (!std::strcmp(a, "--history")) {
      o.history = static_cast<int>(Number(a, v, 0, 100000));
    } else if (!std::strcmp(a, "--history-kind")) {
      o.history_kind = v;
      if (o.history_kind != "day" && o.history_kind != "bad") Usage("--history-kind is day or bad");
    } else if (!std::strcmp(a, "--clients")) {
      o.clients = static_cast<int>(Number(a, v, 1, 2000));
    } else if (!std::strcmp(a, "--rounds")) {
      o.rounds = static_cast<int>(Number(a, v, 1, 1000));
    } else if (!std::strcmp(a, "--deadline")) {
      o.deadline_seconds = static_cast<int>(Number(a, v, 1, 3600));
    } else if (!std::strcmp(a, "--expect")) {
      o.expect = Number(a, v, 0, 100000000);
    } else if (!std::strcmp(a, "--days")) {
      o.days = static_cast<int>(Number(a, v, 1, 31));
    } else if (!std::strcmp(a, "--hold-ms")) {
      o.hold_ms = static_cast<int>(Number(a, v, 0, 60000));
    } else if (!std::strcmp(a, "--server-pid")) {
      for (const std::string& pid : Split(v))
        o.server_pids.push_back(static_cast<int>(Number(a, pid.c_str(), 1, 1 << 30)));
    } else if (!std::strcmp(a, "--day")) {
      int y, m, d;
      if (std::sscanf(v, "%4d-%2d-%2d", &y, &m, &d) != 3) Usage(std::string("--day: '") + v + "' is no YYYY-MM-DD");
      o.day = rtl::EncodeDate(y, m, d);
    } else {
      Usage(std::string("unknown option '") + a + "'");
    }
  }
  if (o.servers.empty() || o.expect < 0 || o.day == 0) Usage("--port or --servers, --day and --expect are needed");
  return o;
}

// A figure in kB from /proc/PID/status ("VmRSS", "VmHWM"); 0 when unreadable.
long StatusKb(int pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return 0;
}

// What one client saw.
struct ClientResult {
  std::vector<double> latencies_ms;  // of the calls answered right
  bool refused = false;              // "server busy" at open
  std::string refusal;               // its text, or how the refused open failed
  std::vector<std::string> errors;   // everything else that went wrong
  int server = -1;                   // the one it connected to, of Options::servers
  int left = 0;                      // calls left unread (--never-read)
};

// Where a client with a list of servers starts: any of them.
size_t FirstServer(const Options& o) {
  thread_local std::mt19937 random(std::random_device{}());
  return std::uniform_int_distribution<size_t>(0, o.servers.size() - 1)(random);
}

// Opens `c` on the first server, from a random one, that takes the
// connection; raises what the last one raised.
void OpenAny(const Options& o, net::TSocketConnection& c, ClientResult& r) {
  size_t first = FirstServer(o);
  for (size_t k = 0;; ++k) {
    const Server& s = o.servers[(first + k) % o.servers.size()];
    c.SetHost(s.host);
    c.SetPort(s.port);
    bench::UseBenchTls(c);
    try {
      c.Open();
      r.server = static_cast<int>((first + k) % o.servers.size());
      return;
    } catch (const net::ESocketError&) {
      if (k + 1 == o.servers.size()) throw;
    }
  }
}

// The rows of an answer's packet; raises for a failure or an error answer.
size_t AnswerRows(const db::Variant& answer) {
  const auto& parts = answer.AsArray();
  const std::string& failure = parts.at(services::kAnswerFailure).AsString();
  if (!failure.empty()) throw std::runtime_error("failure: " + failure);
  db::TClientDataSet cds;
  cds.SetData(parts.at(services::kAnswerPacket));
  return cds.RecordCount();
}

void RunClient(const Options& o, ClientResult& r) {
  net::TSocketConnection c;
  c.SetServerName(services::kExportCredConsServer);
  try {
    OpenAny(o, c, r);
  } catch (const net::EServerError& e) {
    r.refused = e.Code() == net::kErrServerBusy;
    (r.refused ? r.refusal : r.errors.emplace_back()) = "open: " + e.Message();
    return;
  } catch (const std::exception& e) {
    r.errors.push_back(std::string("open: ") + e.what());
    return;
  }
  for (int k = 0; k < o.rounds; ++k) {
    try {
      auto t0 = Clock::now();
      db::Variant answer = c.AppServer().Call(
          services::kGetCredCons, {db::Variant::FromDate(o.day), db::Variant::FromDate(o.day + o.days - 1)});
      size_t rows = AnswerRows(answer);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (static_cast<long>(rows) != o.expect) {
        r.errors.push_back("wrong row count " + std::to_string(rows));
        continue;
      }
      r.latencies_ms.push_back(ms);
    } catch (const std::exception& e) {
      r.errors.push_back(std::string("call: ") + e.what());
      if (!c.Connected()) return;
    }
  }
}

// One response from `fd`; with `hold_ms`, a pause after its first bytes.
// Raises std::runtime_error when the peer closes, sends garbage or the
// deadline passes.
net::Response ReadLate(int fd, int hold_ms, Clock::time_point deadline) {
  std::string in;
  net::FrameScanner scanner(net::kClientLimits);
  bool held = hold_ms == 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    if (Clock::now() > deadline) throw std::runtime_error("no answer before the deadline");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (!held) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    }
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) throw std::runtime_error("the server closed the connection");
    in.append(buf.data(), static_cast<size_t>(n));
    if (in.size() < scanner.Need()) continue;
    if (size_t len = scanner.Scan(in.data(), in.size())) {
      in.resize(len);
      return net::DecodeResponse(in);
    }
    in.reserve(scanner.Need());  // the whole answer's size once its headers are in
  }
}

// A plain IPv4 socket connected to the first server, from a random one, that
// takes it; -1 when none does.
int ConnectAny(const Options& o, ClientResult& r) {
  size_t first = FirstServer(o);
  for (size_t k = 0; k < o.servers.size(); ++k) {
    const Server& s = o.servers[(first + k) % o.servers.size()];
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s.port));
    if (fd >= 0 && ::inet_pton(AF_INET, s.host.c_str(), &a.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      r.server = static_cast<int>((first + k) % o.servers.size());
      return fd;
    }
    if (fd >= 0) ::close(fd);
  }
  return -1;
}

// Waits for the first bytes of an answer, then hangs up without reading it.
void LeaveUnread(int fd, int hold_ms, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() > deadline) throw std::runtime_error("no answer before the deadline");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
}

void RunLateClient(const Options& o, const std::string& reference, Clock::time_point deadline, ClientResult& r) {
  int fd = ConnectAny(o, r);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (fd < 0) {
    r.errors.push_back("open: cannot connect");
    return;
  }
  auto send_all = [&](const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<size_t>(n);
    }
  };
  uint32_t id = 1;
  try {
    std::string open;
    net::EncodeRequest(open, id, "open", {db::Variant(services::kExportCredConsServer)});
    send_all(open);
    net::Response opened = ReadLate(fd, 0, deadline);
    if (opened.failed) {
      r.refused = opened.error_code == net::kErrServerBusy;
      (r.refused ? r.refusal : r.errors.emplace_back()) = "open: " + opened.error_message;
      return;
    }
  } catch (const std::exception& e) {
    r.errors.push_back(std::string("open: ") + e.what());
    return;
  }
  for (int k = 0; k < o.rounds; ++k) {
    try {
      auto t0 = Clock::now();
      std::string call;
      net::EncodeRequest(call, ++id, services::kGetCredCons,
                         {db::Variant::FromDate(o.day), db::Variant::FromDate(o.day + o.days - 1)});
      send_all(call);
      if (o.never_read) {
        LeaveUnread(fd, o.hold_ms, deadline);
        ++r.left;
        return;
      }
      net::Response resp = ReadLate(fd, o.hold_ms, deadline);
      if (resp.failed) throw std::runtime_error("error answer: " + resp.error_message);
      // The answer's bytes against the reference answer: decoding a dataset
      // on every one of these clients would slow the server it shares the
      // processors with.
      const auto& parts = resp.result.AsArray();
      if (!parts.at(services::kAnswerFailure).AsString().empty())
        throw std::runtime_error("failure: " + parts[services::kAnswerFailure].AsString());
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (parts.at(services::kAnswerPacket).AsString() != reference) {
        r.errors.push_back("answer differs from the reference");
        continue;
      }
      r.latencies_ms.push_back(ms);
    } catch (const std::exception& e) {
      r.errors.push_back(std::string("call: ") + e.what());
      return;
    }
  }
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::vector<ClientResult> results(static_cast<size_t>(o.clients));
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  std::vector<char> done(static_cast<size_t>(o.clients), 0);  // under `mutex`
  bool go = false;

  // The history the memory bound is measured after, on every server.
  for (const Server& server : o.servers) {
    try {
      net::TSocketConnection c;
      c.SetHost(server.host);
      c.SetPort(server.port);
      c.SetServerName(services::kExportCredConsServer);
      bench::UseBenchTls(c);
      c.Open();
      for (int k = 0; k < o.history; ++k) {
        if (o.history_kind == "day") {
          AnswerRows(
              c.AppServer().Call(services::kGetCredCons, {db::Variant::FromDate(o.day), db::Variant::FromDate(o.day)}));
        } else {
          try {
            c.AppServer().Call(services::kGetCredCons, {db::Variant("01/03/2008"), db::Variant("31/03/2008")});
          } catch (const net::EServerError&) {
            // what a call with bad arguments gets
          }
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_load: history on %s: %s\n", server.Where().c_str(), e.what());
      return 1;
    }
  }

  // The servers' memory, sampled while the load runs: each one's peak, and
  // the peak of their sum.
  std::atomic<bool> sampling{true};
  const size_t pids = o.server_pids.size();
  std::vector<long> peak_rss_kb(pids + 1, 0), peak_anon_kb(pids + 1, 0);  // the last: the sum
  std::thread sampler([&] {
    while (pids && sampling) {
      long rss_sum = 0, anon_sum = 0;
      for (size_t k = 0; k < pids; ++k) {
        long rss = StatusKb(o.server_pids[k], "VmRSS"), anon = StatusKb(o.server_pids[k], "RssAnon");
        peak_rss_kb[k] = std::max(peak_rss_kb[k], rss);
        peak_anon_kb[k] = std::max(peak_anon_kb[k], anon);
        rss_sum += rss;
        anon_sum += anon;
      }
      peak_rss_kb[pids] = std::max(peak_rss_kb[pids], rss_sum);
      peak_anon_kb[pids] = std::max(peak_anon_kb[pids], anon_sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Late readers compare their answers with one read at once and checked by
  // its row count.
  std::string reference;
  if (o.hold_ms > 0 && !o.never_read) {
    try {
      net::TSocketConnection c;
      c.SetHost(o.servers[0].host);
      c.SetPort(o.servers[0].port);
      c.SetServerName(services::kExportCredConsServer);
      bench::UseBenchTls(c);
      c.Open();
      db::Variant answer = c.AppServer().Call(
          services::kGetCredCons, {db::Variant::FromDate(o.day), db::Variant::FromDate(o.day + o.days - 1)});
      if (static_cast<long>(AnswerRows(answer)) != o.expect) {
        std::fprintf(stderr, "bench_load: the reference answer has %zu rows, not %ld\n", AnswerRows(answer), o.expect);
        sampling = false;
        sampler.join();
        return 1;
      }
      reference = answer.AsArray()[services::kAnswerPacket].AsString();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_load: reference call: %s\n", e.what());
      sampling = false;
      sampler.join();
      return 1;
    }
  }
  auto deadline = Clock::now() + std::chrono::seconds(o.deadline_seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.clients; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return go; });
      }
      if (o.hold_ms > 0) {
        RunLateClient(o, reference, deadline, results[static_cast<size_t>(i)]);
      } else {
        RunClient(o, results[static_cast<size_t>(i)]);
      }
      std::lock_guard<std::mutex> lock(mutex);
      done[static_cast<size_t>(i)] = 1;
      ++finished;
      changed.notify_all();
    });
  }
  auto started = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  changed.notify_all();
  int hung;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_until(lock, started + std::chrono::seconds(o.deadline_seconds), [&] { return finished == o.clients; });
    hung = o.clients - finished;
  }
  double wall = std::chrono::duration<double>(Clock::now() - started).count();
  sampling = false;
  sampler.join();

  std::vector<double> latencies;
  int refused = 0, errors = 0, left = 0;
  std::vector<int> on_server(o.servers.size(), 0);
  std::map<std::string, int> kinds;  // error and refusal texts, counted
  {
    // A hung client may still write its own result: read only the finished ones.
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < results.size(); ++i) {
      if (!done[i]) continue;
      const ClientResult& r = results[i];
      latencies.insert(latencies.end(), r.latencies_ms.begin(), r.latencies_ms.end());
      if (r.refused) {
        ++refused;
        ++kinds[r.refusal];
      }
      errors += static_cast<int>(r.errors.size());
      for (const auto& e : r.errors) ++kinds[e];
      left += r.left;
      if (r.server >= 0) ++on_server[static_cast<size_t>(r.server)];
    }
  }
  size_t calls = latencies.size();
  std::printf("days %d\nhold_ms %d\n", o.days, o.hold_ms);
  std::printf("clients %d\nrounds %d\nexpected_rows %ld\ncalls_ok %zu\nwall_s %.2f\ncalls_per_s %.1f\n", o.clients,
              o.rounds, o.expect, calls, wall, wall > 0 ? static_cast<double>(calls) / wall : 0.0);
  std::printf("p50_ms %.1f\np99_ms %.1f\nmax_ms %.1f\n", Percentile(latencies, 0.50), Percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
  std::printf("refused %d\nerrors %d\nhung %d\nleft_unread %d\n", refused, errors, hung, left);
  if (pids) {
    std::printf("server_peak_rss_mb %.0f\nserver_peak_anon_mb %.0f\n", peak_rss_kb[pids] / 1024.0,
                peak_anon_kb[pids] / 1024.0);
    for (size_t k = 0; k < pids; ++k)
      std::printf("server %zu pid %d peak_rss_mb %.0f peak_anon_mb %.0f vmhwm_mb %.0f\n", k, o.server_pids[k],
                  peak_rss_kb[k] / 1024.0, peak_anon_kb[k] / 1024.0, StatusKb(o.server_pids[k], "VmHWM") / 1024.0);
  }
  for (size_t k = 0; k < o.servers.size(); ++k)
    std::printf("clients_on %s %d\n", o.servers[k].Where().c_str(), on_server[k]);
  for (const auto& [text, n] : kinds) std::printf("seen %d x %s\n", n, text.c_str());
  std::fflush(stdout);
  if (hung) std::_Exit(3);  // a hung client's thread cannot be joined
  for (auto& t : threads) t.join();
  return errors ? 1 : 0;
}
