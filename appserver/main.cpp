// appserver: hosts ZMT07720.rdmExportCredCons over MessagePack-RPC, or makes
// a database with --generate.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "appserver/check.h"
#include "appserver/certtool.h"
#include "appserver/credcons_module.h"
#include "appserver/generator.h"
#include "appserver/uri.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "rtl/cp1252.h"
#include "rtl/memory.h"

namespace {

// Printed on stdout for --help and on stderr after a bad argument. The defaults and ranges are
// typed by hand, so a change to Options, GenerateOptions or the limits in Parse has to be repeated
// here.
const char* const kUsage =
    "usage: appserver [--database sqlite:PATH|postgresql://... | --database-file PATH] [--listen HOST:PORT]\n"
    "                 [--max-connections N] [--max-request-bytes N] [--idle-timeout SECONDS]\n"
    "                 [--max-inflight-bytes N] [--threads N] [--port-file PATH]\n"
    "                 [--max-answer-bytes N] [--db-timeout SECONDS] [--db-lock-timeout SECONDS]\n"
    "                 [--max-connections-per-client N] [--idle-between-calls SECONDS]\n"
    "                 [--frame-level N] [--frame-bytes N] [--loopback-frames stored|compressed]\n"
    "       appserver --generate sqlite:PATH|postgresql://... [--rows N] [--month YYYY-MM]\n"
    "       appserver --check sqlite:PATH|postgresql://...\n"
    "       appserver --version\n"
    "       appserver --issue-server HOST[,HOST...] | --issue-workstation NAME |\n"
    "                 --revoke-workstation NAME   --ca DIR [--out DIR]\n"
    "The database: --database URI, else --database-file PATH (a file only its owner\n"
    "may read, chmod 600, holding the URI on one line; '#' lines are comments), else\n"
    "$APPSERVER_DATABASE, else $STATE_DIRECTORY/appserver.sqlite (under systemd) or\n"
    "$XDG_DATA_HOME/desk/appserver.sqlite (~/.local/share/desk/...), made with a\n"
    "sample month when it is missing. A password in --database is visible to every\n"
    "user of the machine (ps): keep it in --database-file, or in libpq's password\n"
    "file (~/.pgpass, or the file $PGPASSFILE names) and leave it out of the URI.\n"
    "--generate replaces the file (SQLite) or the four tables (PostgreSQL).\n"
    "--check lists every movement that an export would refuse, one line for each\n"
    "value refused, by its rowid (SQLite) or ctid (PostgreSQL), its keys and the\n"
    "column, never the value: a DTMOVEXTCONS no period selects (null, not a\n"
    "date-time in the stored form, outside the years 1 to 9999; while there is one,\n"
    "getCredCons refuses every period) or that the export of its day cannot read\n"
    "(24:00:00), a key that is no integer, an amount that is no finite number, a\n"
    "text of the movement or a name joined to it that CP1252 cannot hold or that\n"
    "holds ';', CR or LF. All of them, streamed as the one read of the table\n"
    "finds them; a count on standard error. Exits 1 when there are any, 0 when\n"
    "nothing is found.\n"
    "Defaults: --listen 127.0.0.1:7720 --max-connections 256 --max-request-bytes 1048576\n"
    "          --idle-timeout 60 --max-inflight-bytes 268435456 --threads (one per processor)\n"
    "          --max-answer-bytes 1073741824 --db-timeout 120 --db-lock-timeout 30\n"
    "          --max-connections-per-client 32 --idle-between-calls 28800\n"
    "          --rows 400 --month 2008-03\n"
    "--max-connections-per-client: connections from one address at once (raise it for a\n"
    "terminal server that many operators share); beyond either limit a client is told\n"
    "\"server busy\".\n"
    "--idle-timeout: how long a begun request may take to arrive whole (so may a new\n"
    "connection's first one), and how long an answer may go unread.\n"
    "--idle-between-calls: how long a connection that has opened a server may rest with\n"
    "nothing under way, its answers read (28800 s, a working day; 0: for ever).\n"
    "--max-inflight-bytes: answers in memory (being made, or not yet read by their\n"
    "clients); calls wait while one more would pass it. One answer larger than it\n"
    "still goes, alone.\n"
    "--max-answer-bytes: an answer is refused as soon as it passes this, never made\n"
    "whole (the client accepts 1073741824).\n"
    "--db-timeout: the longest a call runs on the database; --db-lock-timeout: the\n"
    "longest it waits for a lock another session holds.\n"
    "--io-threads N (one per processor, at most 8): threads that read, write and do\n"
    "TLS for the connections, each connection on one of them for its life. Several\n"
    "serve many TLS clients at once faster (200 one-day calls: 3.3x with 8) and one\n"
    "large answer as fast as one thread does.\n"
    "--min-read-rate BYTES (1048576): an answer must be read at this rate over its\n"
    "whole length (never in less than --idle-timeout), else the client is dropped.\n"
    "--memory-wait SECONDS (120): how long a call waits for room in\n"
    "--max-inflight-bytes before it fails.\n"
    "--frame-level N (1, from -7 to 9), --frame-bytes N (1048576, from 65536 to\n"
    "8388608): the zstd level of the answers in frames and the contents of a\n"
    "frame at least (bench/datapath/frames_sweep.sh measures them).\n"
    "--loopback-frames stored|compressed (stored): a client on this machine gets\n"
    "its frames stored, as no wire is saved; compressed makes them at\n"
    "--frame-level as anyone's (a link emulated on loopback).\n"
    "TLS: --tls-cert FILE --tls-key FILE (the server's identity, PEM),\n"
    "--tls-client-ca FILE (workstations must show a certificate of this CA),\n"
    "--tls-crl FILE (its revocation list, read again when it changes and on SIGHUP).\n"
    "An address beyond loopback needs --tls-cert and --tls-client-ca, or\n"
    "--insecure-plaintext (every movement readable on the network).\n"
    "--issue-server, --issue-workstation: a certificate and its key (NAME.crt,\n"
    "NAME.key) in --out (the current folder), from the CA in --ca DIR (made on\n"
    "first use: ca.crt, ca.key, ca.crl); --revoke-workstation adds every certificate\n"
    "of NAME to DIR/ca.crl.\n";

// What the command line asked for. An empty string means the option was not given, and main picks
// its task by testing generate, check and the three certificate names for that. The initial values
// here are the defaults that apply when an option is absent.
struct Options {
  std::string database;
  std::string database_file;
  std::string listen = "127.0.0.1:7720";
  std::string port_file;
  std::string generate;
  std::string check;
  appserver::GenerateOptions gen;
  appserver::StoreLimits limits;
  appserver::FrameSettings frames;
  size_t max_answer_bytes = net::kMaxAnswerBytes;
  net::ServerSettings server;
  // TLS and the certificate tool.
  bool insecure_plaintext = false;
  std::string issue_server, issue_workstation, revoke_workstation;
  std::string ca_dir;
  std::string out_dir = ".";
};

// Ends the process with status 2, which sets a wrong command line apart from a task that failed,
// where main returns 1. It leaves through std::exit, so the callers' local objects are not
// destroyed; code that calls it should hold nothing that needs cleaning up.
[[noreturn]] void BadArguments(const std::string& why) {
  std::fprintf(stderr, "appserver: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// Accepts a whole decimal number between lo and hi, both included, and does not return otherwise.
// The option name is passed in for the message alone.
long long Number(const std::string& option, const char* text, long long lo, long long hi) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would look like one of
  // this call.
  errno = 0;
  // The end pointer tells the bad cases apart: for "" or "abc" it stays at the start, for "10x" it
  // stops at the x. Both are refused, as is a value that overflows.
  long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi)
    BadArguments(option + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
                 text + "'");
  return v;
}

// Reads the arguments in one pass, then checks the combinations once all are known, so the order
// of options does not matter. An option given twice keeps its last value. Mistakes end the process
// through BadArguments, so a returned Options has passed the checks below.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options without a value are handled before the test for a missing one. A new flag of that
    // kind belongs up here, or it would swallow the argument after it.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (a == "--version") {
      std::printf("appserver %s\n", DESK_VERSION);
      std::exit(0);
    }
    if (a == "--insecure-plaintext") {
      o.insecure_plaintext = true;
      continue;
    }
    // An option at the very end has no value left. rfind with position 0 tests whether the text
    // starts with "--", which separates an option lacking its value from a stray word.
    if (i + 1 >= argc) BadArguments(a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected '" + a + "'");
    // The next argument is taken as the value whatever it looks like: "--listen --rows" sets the
    // address to "--rows".
    const char* v = argv[++i];
    if (a == "--database") {
      o.database = v;
    } else if (a == "--database-file") {
      o.database_file = v;
    } else if (a == "--listen") {
      o.listen = v;
    } else if (a == "--port-file") {
      o.port_file = v;
    } else if (a == "--generate") {
      o.generate = v;
    } else if (a == "--check") {
      o.check = v;
    } else if (a == "--max-answer-bytes") {
      // From 1 MiB up to 4294967295, the largest number that 32 bits hold.
      o.max_answer_bytes = static_cast<size_t>(Number(a, v, 1 << 20, 0xffffffffLL));
    } else if (a == "--db-timeout") {
      o.limits.call_timeout = std::chrono::seconds(Number(a, v, 1, 86400));
    } else if (a == "--db-lock-timeout") {
      o.limits.lock_timeout = std::chrono::seconds(Number(a, v, 1, 86400));
    } else if (a == "--rows") {
      o.gen.rows = Number(a, v, 0, 100000000);
    } else if (a == "--month") {
      int y = 0, m = 0;
      char tail = 0;
      // The %c is there to catch leftovers: "2008-03" fills two fields and passes, "2008-031"
      // fills three and is refused. A month with one digit, as in "2008-3", passes too.
      if (std::sscanf(v, "%4d-%2d%c", &y, &m, &tail) != 2 || y < 1 || y > 9999 || m < 1 || m > 12)
        BadArguments("--month wants YYYY-MM, not '" + std::string(v) + "'");
      o.gen.year = y;
      o.gen.month = m;
    } else if (a == "--max-connections") {
      o.server.max_connections = static_cast<int>(Number(a, v, 1, 100000));
    } else if (a == "--max-request-bytes") {
      o.server.max_request_bytes = static_cast<size_t>(Number(a, v, 64, 1LL << 30));
    } else if (a == "--max-connections-per-client") {
      o.server.max_connections_per_client = static_cast<int>(Number(a, v, 1, 100000));
    } else if (a == "--idle-timeout") {
      o.server.idle_timeout_seconds = static_cast<int>(Number(a, v, 1, 86400));
    } else if (a == "--idle-between-calls") {
      // Zero is allowed here, unlike for the other timeouts, and means no limit; the upper end is
      // 30 days.
      o.server.idle_between_calls_seconds = static_cast<int>(Number(a, v, 0, 30 * 86400));
    } else if (a == "--max-inflight-bytes") {
      o.server.max_inflight_bytes = static_cast<size_t>(Number(a, v, 1 << 20, 1LL << 40));
    } else if (a == "--threads") {
      o.server.threads = static_cast<int>(Number(a, v, 1, 1024));
    } else if (a == "--io-threads") {
      o.server.io_threads = static_cast<int>(Number(a, v, 1, 64));
    } else if (a == "--min-read-rate") {
      o.server.min_read_bytes_per_second = static_cast<size_t>(Number(a, v, 1024, 1LL << 40));
    } else if (a == "--memory-wait") {
      o.server.memory_wait_seconds = static_cast<int>(Number(a, v, 1, 86400));
    } else if (a == "--frame-level") {
      o.frames.level =
          static_cast<int>(Number(a, v, appserver::FrameSettings::kMinLevel, appserver::FrameSettings::kMaxLevel));
    } else if (a == "--frame-bytes") {
      o.frames.frame_bytes =
          static_cast<size_t>(Number(a, v, static_cast<long long>(appserver::FrameSettings::kMinFrameBytes),
                                     static_cast<long long>(appserver::FrameSettings::kMaxFrameBytes)));
    } else if (a == "--loopback-frames") {
      const std::string kind = v;
      if (kind != "stored" && kind != "compressed") BadArguments(a + " wants stored or compressed, not '" + kind + "'");
      o.frames.compress_loopback = kind == "compressed";
    } else if (a == "--tls-cert") {
      o.server.tls.cert_file = v;
    } else if (a == "--tls-key") {
      o.server.tls.key_file = v;
    } else if (a == "--tls-client-ca") {
      o.server.tls.client_ca_file = v;
    } else if (a == "--tls-crl") {
      o.server.tls.crl_file = v;
    } else if (a == "--issue-server") {
      o.issue_server = v;
    } else if (a == "--issue-workstation") {
      o.issue_workstation = v;
    } else if (a == "--revoke-workstation") {
      o.revoke_workstation = v;
    } else if (a == "--ca") {
      o.ca_dir = v;
    } else if (a == "--out") {
      o.out_dir = v;
    } else {
      BadArguments("unknown option '" + a + "'");
    }
  }
  // Two explicit sources would leave it unclear which one counts, so they are refused rather than
  // ranked. The environment and the default are ranked, in DatabaseFromElsewhere and main.
  if (!o.database.empty() && !o.database_file.empty()) BadArguments("give --database or --database-file, not both");
  bool visible = false;
  // Each test yields 0 or 1, so the sum is the number of certificate commands given.
  // CertificateTool relies on there being exactly one, with a CA folder.
  int tools = !o.issue_server.empty() + !o.issue_workstation.empty() + !o.revoke_workstation.empty();
  if (tools > 1) BadArguments("one of --issue-server, --issue-workstation, --revoke-workstation at a time");
  if (tools && o.ca_dir.empty()) BadArguments("the certificate commands want --ca DIR, the CA's folder");
  const net::TlsServerSettings& tls = o.server.tls;
  // Comparing the two tests for emptiness finds the case where one file is given without the
  // other.
  if (tls.cert_file.empty() != tls.key_file.empty()) BadArguments("--tls-cert and --tls-key go together");
  // The options build on each other: a revocation list needs a client CA, and a client CA needs
  // the server's own certificate and key. A half-given set stops here instead of starting a server
  // with less checking than was asked for.
  if (!tls.cert_file.empty() || !tls.client_ca_file.empty() || !tls.crl_file.empty()) {
    if (tls.cert_file.empty()) BadArguments("--tls-client-ca and --tls-crl want --tls-cert and --tls-key");
    if (!tls.crl_file.empty() && tls.client_ca_file.empty()) BadArguments("--tls-crl wants --tls-client-ca");
  }
  for (const std::string* uri : {&o.database, &o.generate, &o.check}) {
    // Done before the URI's form is checked, so the secrets are known before any message about it
    // can be written.
    appserver::KeepSecretsOutOfTexts(*uri);
    if (!uri->empty() && !appserver::IsSqliteUri(*uri) && !appserver::IsPostgresUri(*uri))
      BadArguments("a database is sqlite:PATH or postgresql://..., not '" + appserver::RedactUri(*uri) + "'");
    // Gathered over all three URIs so that the warning comes once, after the loop. It does not
    // stop the run.
    visible = visible || !appserver::UriSecrets(*uri).empty();
  }
  if (visible)
    net::ServerLog(
        "warning: the password on the command line is visible to every user of this machine (ps); "
        "use --database-file, APPSERVER_DATABASE or libpq's ~/.pgpass");
  return o;
}

// The database when the command line names none in --database: the file,
// the environment, else "" (the default).
std::string DatabaseFromElsewhere(const Options& o) {
  std::string uri;
  if (!o.database_file.empty()) {
    // The file outranks the environment variable. A variable that is set but empty counts as unset
    // and leads to the default.
    uri = appserver::ReadDatabaseFile(o.database_file);
  } else if (const char* env = std::getenv("APPSERVER_DATABASE"); env && *env) {
    uri = env;
  } else {
    return uri;
  }
  // Same order as in Parse: secrets first, then the check that may quote the URI. A bad one raises
  // instead of calling BadArguments, because the mistake is not on the command line; main logs it
  // and returns 1. The message names the file or the variable it came from.
  appserver::KeepSecretsOutOfTexts(uri);
  if (!uri.empty() && !appserver::IsSqliteUri(uri) && !appserver::IsPostgresUri(uri))
    throw std::runtime_error("a database is sqlite:PATH or postgresql://..., not '" + appserver::RedactUri(uri) +
                             "' (" + (o.database_file.empty() ? "APPSERVER_DATABASE" : o.database_file) + ")");
  return uri;
}

// HOST:PORT, or [V6]:PORT.
void SplitListen(const std::string& text, std::string& host, uint16_t& port) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:7720"
  // gives host "::1" and port 7720. A text such as ":7720", with no host, is refused.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) BadArguments("--listen wants HOST:PORT, not '" + text + "'");
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Zero is accepted and lets the system choose a free port, which is why main goes on with the
  // number that Listen returns. The upper limit makes the cast to 16 bits lossless.
  port = static_cast<uint16_t>(Number("--listen", text.c_str() + colon + 1, 0, 65535));
}

// Written under another name and renamed: a reader sees the whole port or nothing.
void WritePortFile(const std::string& path, uint16_t port) {
  std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream, and so writes out its buffer, before the rename below.
    // Renaming while it was still open could show a reader an empty file.
    std::ofstream f(tmp);
    f << port << "\n";
    if (!f) throw rtl::Exception("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw rtl::Exception("cannot write " + path);
}

// A failure's text, with any password the database's own words quote hidden.
std::string Utf8(const std::exception& e) {
  // An rtl::Exception carries its text in CP1252 and has to be converted; other exceptions are
  // taken as they are. Both go through Scrubbed, so what is logged from here has had its secrets
  // hidden.
  if (auto* r = dynamic_cast<const rtl::Exception*>(&e)) return appserver::Scrubbed(rtl::Cp1252ToUtf8(r->Message()));
  return appserver::Scrubbed(e.what());
}

// --issue-server, --issue-workstation, --revoke-workstation.
int CertificateTool(const Options& o) {
  // Revoking comes first and returns. After that one of the two issuing commands must be set, so
  // an empty issue_server is enough to mean a workstation.
  if (!o.revoke_workstation.empty()) {
    int n = appserver::RevokeWorkstation(o.ca_dir, o.revoke_workstation);
    std::printf("%s: %d certificate%s revoked; %s\n", o.revoke_workstation.c_str(), n, n == 1 ? "" : "s",
                appserver::CaCrlPath(o.ca_dir).c_str());
    return 0;
  }
  appserver::IssuedFiles f = o.issue_server.empty()
                                 ? appserver::IssueWorkstation(o.ca_dir, o.issue_workstation, o.out_dir)
                                 : appserver::IssueServer(o.ca_dir, o.issue_server, o.out_dir);
  std::printf("%s\n%s\nCA: %s\n", f.cert.c_str(), f.key.c_str(), appserver::CaCertPath(o.ca_dir).c_str());
  return 0;
}

// Plain TCP beyond this machine lets anyone on the network read every
// movement: only when the administrator says so, and said in the log.
bool PlaintextAllowed(const Options& o, const net::RpcServer& server, const std::string& where) {
  // Needs a server that is already listening, since it asks which addresses are in use. The result
  // is true for loopback, for TLS with a client CA, or for --insecure-plaintext, which adds a
  // warning to the log. TLS without a client CA is refused like plain text: it hides the traffic
  // but lets anyone connect.
  const net::TlsServerSettings& tls = o.server.tls;
  if (server.ListensOnLoopbackOnly() || (tls.Enabled() && !tls.client_ca_file.empty())) return true;
  if (o.insecure_plaintext) {
    net::ServerLog("WARNING: " + where + " is reachable from the network " +
                   (tls.Enabled() ? "with TLS but no workstation certificates" : "in plain text") +
                   ": anyone who reaches it reads every movement (--insecure-plaintext)");
    return true;
  }
  net::ServerLog("refusing to serve " + where +
                 (tls.Enabled() ? " without workstation certificates" : " in plain text") +
                 ": beyond loopback add --tls-cert FILE --tls-key FILE --tls-client-ca FILE (appserver "
                 "--issue-server and --issue-workstation make them), or --insecure-plaintext to serve anyone");
  return false;
}

// --check: every movement an export would refuse, a line for each value on
// stdout, the count on stderr.
int Check(const std::string& uri, const appserver::StoreLimits& limits) {
  // The lines go out while the table is being read; what comes back is the counts alone.
  const appserver::CheckCount found = appserver::CheckDatabase(uri, limits, stdout);
  // Pushes the listing out before the summary is logged, so the two keep their order when both
  // streams go to the same place.
  std::fflush(stdout);
  const std::string where = appserver::RedactUri(uri) + ": ";
  if (!found.movements) {
    net::ServerLog(where + "nothing found: every movement can be exported");
    return 0;
  }
  auto movements = [](size_t n) { return std::to_string(n) + (n == 1 ? " movement" : " movements"); };
  // Movements and values are counted apart because one movement can have several bad columns. With
  // 3 movements, 5 values and 1 unplaced it reads "3 movements that an export would refuse, 5
  // values listed on standard output; 1 movement whose DTMOVEXTCONS no period selects".
  net::ServerLog(where + movements(found.movements) + " that an export would refuse, " + std::to_string(found.values) +
                 (found.values == 1 ? " value" : " values") + " listed on standard output" +
                 (found.unplaced ? "; " + movements(found.unplaced) + " whose DTMOVEXTCONS no period selects" : ""));
  // A nonzero status lets a script see that something was found, but a failure of the check itself
  // also ends with 1; the log tells them apart.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers are megabytes, made on many threads.
  rtl::UseOwnMappingsForLargeBlocks();
  // Comes before the try block and ends the process by itself on a bad command line. Past this
  // point errors arrive as exceptions and are logged below.
  Options o = Parse(argc, argv);
  try {
    // The tasks are tried in a fixed order: generate, check, certificates, then serving. When
    // several are given, the first in that order runs and the others are ignored.
    if (!o.generate.empty()) {
      appserver::Generate(o.generate, o.gen);
      net::ServerLog("made " + appserver::RedactUri(o.generate) + " with " + std::to_string(o.gen.rows) + " movements");
      return 0;
    }
    if (!o.check.empty()) return Check(o.check, o.limits);
    if (!o.issue_server.empty() || !o.issue_workstation.empty() || !o.revoke_workstation.empty())
      return CertificateTool(o);
    std::string host;
    uint16_t port = 0;
    SplitListen(o.listen, host, port);  // before anything is made: a bad command line changes nothing
    net::ServerLog("appserver " DESK_VERSION);
    // Three sources in turn: --database, then the file or the environment, then the default. Just
    // the default is created when missing; a database that was named is left to fail when it is
    // opened.
    if (o.database.empty()) o.database = DatabaseFromElsewhere(o);
    if (o.database.empty()) {
      o.database = appserver::DefaultDatabaseUri();
      if (appserver::EnsureDatabase(o.database)) net::ServerLog("made " + o.database + " with the sample month");
    }

    // Made before the module, which needs its thread count. The module has to be hosted before Run
    // starts taking calls.
    net::RpcServer server(o.server);
    // Opens the database: a missing one fails at start, not at the first call.
    appserver::CredConsModule credcons(o.database, server.Threads(), o.limits, o.max_answer_bytes, o.frames);
    server.Host(credcons.Module());
    uint16_t bound = server.Listen(host, port);
    // Runs after Listen, when the real port is known for the message, and before Run, so a refused
    // address serves no calls.
    if (!PlaintextAllowed(o, server, host + ":" + std::to_string(bound))) return 1;
    net::ServerLog("serving " + appserver::RedactUri(o.database) + " on " + host + ":" + std::to_string(bound) +
                   " with " + std::to_string(server.Threads()) + " workers" +
                   (o.server.tls.Enabled()
                        ? (o.server.tls.client_ca_file.empty() ? ", TLS" : ", TLS with workstation certificates")
                        : ""));
    // Written once the port is bound and the address allowed, so a script waiting for this file
    // can take its appearance as a sign that it may connect.
    if (!o.port_file.empty()) WritePortFile(o.port_file, bound);
    // A reload (systemctl reload: SIGHUP) must not end the server; a part
    // that re-reads its files on it installs its own handler.
    std::signal(SIGHUP, SIG_IGN);
    // Blocks for the life of the server; the lines after it run when it has stopped in the
    // ordinary way.
    server.Run();
    net::ServerLog("stopped");
    return 0;
  } catch (const std::exception& e) {
    // Failures from all the tasks above end here: one line in the log, through Utf8 so that
    // secrets are hidden, and status 1.
    net::ServerLog(Utf8(e));
    return 1;
  }
}
