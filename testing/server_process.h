// Test support: the real appserver binary on a free loopback port. The
// program is the build's appserver (DESK_APPSERVER, given by the CMake target
// desk_testing_server, which also builds it first).
#pragma once

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"

namespace testing_support {

#ifndef DESK_APPSERVER
#error "link desk_testing_server: it names the appserver program (DESK_APPSERVER)"
#endif
/// The appserver program of this build.
inline std::string AppServerPath() { return DESK_APPSERVER; }

class ServerProcess {
 public:
  /// Starts the appserver with `args` plus --listen 127.0.0.1:0 and a port
  /// file, and waits (at most 30 s) until it listens. Raises
  /// std::runtime_error with the server's log when it does not come up.
  explicit ServerProcess(const std::vector<std::string>& args) : dir_("desk-appserver") {
    std::vector<std::string> argv{AppServerPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* a : {"--listen", "127.0.0.1:0", "--port-file"}) argv.push_back(a);
    argv.push_back(dir_ / "port");
    pid_ = Spawn(argv, dir_ / "log");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (port_ == 0) {
      std::string text = ReadFile(dir_ / "port");
      if (!text.empty()) port_ = std::stoi(text);
      int status;
      if (port_ == 0 && (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until)) {
        if (::kill(pid_, 0) == 0) Stop(SIGKILL);
        pid_ = -1;
        throw std::runtime_error("appserver did not start: " + Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) Stop(SIGTERM);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string Log() const { return ReadFile(dir_ / "log"); }

  /// Sends `sig` and waits (at most 20 s); returns the exit code (128 + signal
  /// when a signal ended it).
  int Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int code = WaitChild(pid_, std::chrono::seconds(20));
    pid_ = -1;
    return code;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

/// Waits (at most `seconds`) until the server's log holds `text`, `times`
/// times at least.
inline bool LogShows(const ServerProcess& server, const std::string& text, int seconds = 20, int times = 1) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto count = [&] {
    const std::string log = server.Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos && n < times; at = log.find(text, at + text.size())) ++n;
    return n;
  };
  while (count() < times) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testing_support
