// Test support: the client side of a test against a running appserver: the
// usual connection and call, and a raw TCP client for what
// TSocketConnection never sends or never does (a byte at a time, a reader
// that stops).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/rpccodec.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace testing_support {

using db::Variant;

inline void Connect(net::TSocketConnection& c, int port, const std::string& server = services::kExportCredConsServer) {
  c.SetHost("127.0.0.1");
  c.SetPort(port);
  c.SetServerName(server);
  c.Open();
}

inline Variant GetCredCons(net::TSocketConnection& c, rtl::TDateTime from, rtl::TDateTime to) {
  return c.AppServer().Call(services::kGetCredCons, {Variant::FromDate(from), Variant::FromDate(to)});
}

// A raw TCP client for what TSocketConnection never sends.
class RawClient {
 public:
  /// `from`: the loopback address to connect from (127.0.0.2, ...), to be
  /// another client machine.
  explicit RawClient(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "cannot bind " << from;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { ::close(fd_); }
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  /// True when the server closes the connection within `seconds`.
  bool ClosedWithin(int seconds) {
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
      }
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  /// The next response (waits at most 10 s).
  net::Response Read() { return net::DecodeResponse(ReadMessage()); }
  /// The next message's bytes as they came (waits at most 10 s).
  std::string ReadMessage() {
    std::string in;
    net::FrameScanner scanner(net::kClientLimits);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (size_t len = scanner.Scan(in.data(), in.size())) return in.substr(0, len);
    }
    ADD_FAILURE() << "no response";
    return {};
  }

 private:
  int fd_ = -1;
};

inline std::string Request(uint32_t id, const std::string& method, const std::vector<Variant>& params) {
  std::string out;
  net::EncodeRequest(out, id, method, params);
  return out;
}

}  // namespace testing_support
