// Test support: a throwaway PostgreSQL server on a free loopback port, in a
// temporary folder, stopped and removed at the end. The server binaries come
// from $DESK_PG_BIN_DIR or the newest /usr/lib/postgresql/N/bin. PostgreSQL
// refuses to run as root: as root, every command runs as the `postgres`
// system user (runuser), and the folder belongs to that user.
// The same steps as a script: testing/pg_cluster.sh.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/process.h"

namespace testing_support {

class PgCluster {
 public:
  /// The folder of pg_ctl and initdb, or "" when no server is installed.
  static std::string BinDir() {
    if (const char* env = std::getenv("DESK_PG_BIN_DIR"); env && *env) return env;
    std::string best;
    int best_version = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      std::string bin = e.path().string() + "/bin";
      int version = std::atoi(e.path().filename().c_str());
      if (version > best_version && ::access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
          ::access((bin + "/initdb").c_str(), X_OK) == 0) {
        best = bin;
        best_version = version;
      }
    }
    return best;
  }

  /// initdb and start; raises std::runtime_error with the server's log.
  PgCluster() : bin_(BinDir()), dir_("desk-pg") {
    if (bin_.empty()) throw std::runtime_error("no PostgreSQL server binaries installed");
    if (::geteuid() == 0) {
      passwd* pw = ::getpwnam("postgres");
      if (!pw) throw std::runtime_error("running as root, and there is no 'postgres' user to run PostgreSQL");
      if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot give " + dir_.path() + " to postgres");
      as_postgres_ = true;
    }
    ::chmod(dir_.path().c_str(), 0700);
    Run({bin_ + "/initdb", "-D", dir_ / "data", "-A", "trust", "-U", "postgres", "-E", "UTF8", "--no-locale"},
        "initdb");
    // DESK_PG_PORT keeps the server on a port of the caller's choosing.
    const char* fixed = std::getenv("DESK_PG_PORT");
    port_ = fixed && *fixed ? std::atoi(fixed) : FreePort();
    Start();
  }

  ~PgCluster() {
    if (started_) {
      try {
        Run({bin_ + "/pg_ctl", "-D", dir_ / "data", "-m", "immediate", "-w", "stop"}, "pg_ctl stop");
      } catch (...) {
      }
    }
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  /// Stops the server (fast: its sessions are ended), for tests of a
  /// database that goes away; Start brings it back on the same port and data.
  void Stop() {
    Run({bin_ + "/pg_ctl", "-D", dir_ / "data", "-m", "fast", "-w", "stop"}, "pg_ctl stop");
    started_ = false;
  }
  void Start() {
    Run({bin_ + "/pg_ctl", "-D", dir_ / "data", "-l", dir_ / "server.log", "-w", "-t", "60", "-o",
         "-p " + std::to_string(port_) + " -k " + dir_.path() +
             " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c synchronous_commit=off",
         "start"},
        "pg_ctl start");
    started_ = true;
  }

  int Port() const { return port_; }
  /// A connection URI for database `db` (trust authentication, loopback).
  std::string Uri(const std::string& db = "postgres") const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db;
  }
  /// Makes an empty database (UTF-8) and returns its URI. `name` must be a
  /// plain identifier.
  std::string CreateDatabase(const std::string& name) {
    Run({bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", Uri(), "-c",
         "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0"},
        "create database");
    return Uri(name);
  }

 private:
  void Run(std::vector<std::string> argv, const std::string& what) {
    if (as_postgres_) argv.insert(argv.begin(), {"/sbin/runuser", "-u", "postgres", "--"});
    std::string log = dir_ / "commands.log";
    int code = RunProgram(argv, log, std::chrono::seconds(120));
    if (code != 0)
      throw std::runtime_error(what + " failed (" + std::to_string(code) + "): " + ReadFile(log) +
                               ReadFile(dir_ / "server.log"));
  }

  std::string bin_;
  TempDir dir_;
  bool as_postgres_ = false;
  bool started_ = false;
  int port_ = 0;
};

/// A fresh database for a test run on either back end: `backend` "sqlite"
/// is the file `sqlite_file`; "postgresql" the database `pg_name` in `pg`'s
/// cluster, started on first use. "" when no PostgreSQL server is
/// installed (the test skips).
inline std::string FreshDatabase(const std::string& backend, std::unique_ptr<PgCluster>& pg, const std::string& pg_name,
                                 const std::string& sqlite_file) {
  if (backend != "postgresql") return "sqlite:" + sqlite_file;
  if (PgCluster::BinDir().empty()) return "";
  if (!pg) pg = std::make_unique<PgCluster>();
  return pg->CreateDatabase(pg_name);
}

}  // namespace testing_support
