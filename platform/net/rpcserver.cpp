#include "net/rpcserver.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/detail/server_state.h"

namespace net {

ERpcError::~ERpcError() = default;
AnswerStream::~AnswerStream() = default;

void RemoteDataModule::Bind(std::string method, Handler handler, AnswerSizing sizing) {
  if (methods_.count(method)) throw rtl::Exception(name_ + ": method '" + method + "' bound twice");
  methods_.emplace(std::move(method), BoundMethod{std::move(handler), sizing});
}

const BoundMethod* RemoteDataModule::Find(std::string_view method) const {
  auto it = methods_.find(method);
  return it == methods_.end() ? nullptr : &it->second;
}

struct RpcServer::Impl : ServerState {
  using ServerState::ServerState;
};

// On accept_strand. Each connection is made on its lane's context, where
// its handlers run, one at a time, for its life.
void ServerState::Accept() {
  IoLane& lane = NextLane();
  acceptor.async_accept(lane.io, [this, &lane](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      ServerLog("accept failed: " + ec.message());
      accept_retry.expires_after(std::chrono::milliseconds(100));
      accept_retry.async_wait([this](const asio::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    Admit(std::move(socket), lane);
    Accept();
  });
}

// The lane with the fewest connections, the next in turn among equals: a
// burst spreads over every lane, and a lane whose connections have ended
// fills first.
IoLane& ServerState::NextLane() {
  const size_t n = lanes.size();
  size_t best = lane_turn % n;
  for (size_t i = 1; i < n; ++i) {
    size_t k = (lane_turn + i) % n;
    if (lanes[k]->connections.load() < lanes[best]->connections.load()) best = k;
  }
  lane_turn = best + 1;
  return *lanes[best];
}

void ServerState::Admit(tcp::socket socket, IoLane& lane) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  auto remote = socket.remote_endpoint(ignored);
  std::string client = ClientAddress(remote.address());
  std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
  std::unique_lock<std::mutex> lock(places);
  std::string refusal = MakeRoom(client);
  if (refusal.empty() || refusing < kMaxRefusing) {
    // Counted at once, under the same lock: the room made is this one's.
    StartSession(*this, lane, std::move(socket), std::move(peer), std::move(client), std::move(refusal));
    return;
  }
  lock.unlock();
  ServerLogConnection(client + " refused: " + refusal);
  if (tls) {
    // Nothing can be said before a handshake: the connection just closes.
    asio::error_code ec;
    socket.close(ec);
    return;
  }
  RefuseAtOnce(socket, "server busy: " + refusal);
}

std::string ServerState::MakeRoom(const std::string& client) {
  // Every place taken: the connection that has rested longest gives way (of
  // this client, at its own limit), and its client connects again when it
  // next calls.
  auto mine = per_client.find(client);
  if (mine != per_client.end() && mine->second >= settings.max_connections_per_client)
    EvictResting(&client);
  else if (sessions >= settings.max_connections)
    EvictResting(nullptr);
  std::string refusal;
  if (sessions >= settings.max_connections) {
    refusal = "too many connections";
  } else if (per_client[client] >= settings.max_connections_per_client) {
    refusal = "too many connections from " + client;
  }
  if (per_client[client] == 0) per_client.erase(client);
  return refusal;
}

bool ServerState::EvictResting(const std::string* client) {
  for (auto it = resting.begin(); it != resting.end(); ++it) {
    if (client && it->second.first != *client) continue;
    std::shared_ptr<RestingSession> session = it->second.second.lock();
    resting.erase(it);  // the session would take itself out as it closes
    if (!session) return EvictResting(client);
    session->Evict();
    return true;
  }
  return false;
}

void ServerState::RefreshCrl(bool force) {
  if (!crl) return;
  std::string what = crl->Refresh(force);
  if (!what.empty()) ServerLog(what);
}

// SIGINT and SIGTERM stop the server; SIGHUP reads the revocation list
// again. On accept_strand.
void ServerState::WatchSignals(asio::signal_set& signals) {
  signals.async_wait([this, &signals](const asio::error_code& ec, int sig) {
    if (ec) return;
    if (sig == SIGHUP) {
      RefreshCrl(true);
      WatchSignals(signals);
      return;
    }
    ServerLog(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    asio::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  });
}

// Past kMaxRefusing pending refusals a client is answered without a
// session: at once, with the id of its first request when that has arrived
// already, else with id 0, and the connection is closed after the answer.
void ServerState::RefuseAtOnce(tcp::socket& socket, const std::string& message) {
  asio::error_code ec;
  socket.non_blocking(true, ec);
  std::string in(4096, '\0');
  size_t n = socket.read_some(asio::buffer(in), ec);
  uint32_t id = 0;
  if (!ec && n > 0) {
    try {
      FrameScanner scanner(kServerLimits);
      if (size_t length = scanner.Scan(in.data(), n)) id = DecodeRequest(std::string_view(in.data(), length)).id;
    } catch (const std::exception&) {
      // No whole request, or none at all: id 0.
    }
  }
  std::string out = ErrorReply(id, kErrServerBusy, message);
  socket.write_some(asio::buffer(out), ec);  // a new connection's buffer holds it
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Closing with unread bytes would send a reset, which may overtake the
  // answer: read what is there first.
  for (int i = 0; i < 16 && socket.read_some(asio::buffer(in), ec) > 0 && !ec; ++i) {
  }
  socket.close(ec);
}

// The count of a burst of equal log lines is written once the burst is over.
void ServerState::TickLog() {
  log_tick.expires_after(std::chrono::seconds(1));
  log_tick.async_wait([this](const asio::error_code& ec) {
    if (ec) return;
    FlushServerLog();
    TickLog();
  });
}

RpcServer::RpcServer(ServerSettings settings) : impl_(std::make_unique<Impl>(settings)) {}
RpcServer::~RpcServer() = default;

const ServerSettings& RpcServer::Settings() const { return impl_->settings; }
int RpcServer::Threads() const { return impl_->threads; }

void RpcServer::Host(std::shared_ptr<const RemoteDataModule> module) {
  std::string name = module->Name();
  impl_->modules[name] = std::move(module);
}

uint16_t RpcServer::Listen(const std::string& host, uint16_t port) {
  Impl& m = *impl_;
  std::string where = host + ":" + std::to_string(port);
  try {
    tcp::resolver resolver(m.io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
    tcp::endpoint ep = found.begin()->endpoint();
    m.acceptor.open(ep.protocol());
    m.acceptor.set_option(tcp::acceptor::reuse_address(true));
    m.acceptor.bind(ep);
    m.acceptor.listen(asio::socket_base::max_listen_connections);
    return m.acceptor.local_endpoint().port();
  } catch (const std::system_error& e) {
    asio::error_code ignored;
    m.acceptor.close(ignored);
    throw rtl::Exception("cannot listen on " + where + ": " + e.code().message());
  }
}

bool RpcServer::ListensOnLoopbackOnly() const {
  asio::error_code ec;
  asio::ip::address a = impl_->acceptor.local_endpoint(ec).address();
  if (ec) return true;
  return Unmapped(a).is_loopback();
}

void RpcServer::Run() {
  Impl& m = *impl_;
  asio::signal_set signals(m.accept_strand, SIGINT, SIGTERM, SIGHUP);
  asio::post(m.accept_strand, [&m, &signals] {
    m.WatchSignals(signals);
    m.Accept();
  });
  m.TickLog();
  // One thread for each lane; the lanes beyond `io` run until it stops.
  std::vector<std::thread> more;
  for (auto& c : m.more_io)
    more.emplace_back([c = c.get()] {
      auto busy = asio::make_work_guard(*c);
      c->run();
    });
  m.io.run();
  for (auto& c : m.more_io) c->stop();
  for (std::thread& t : more) t.join();
  m.budget.Stop();  // a worker waiting for room ends now
  m.pool->Shutdown();
  FlushServerLog(true);
}

void RpcServer::Stop() {
  Impl& m = *impl_;
  asio::post(m.accept_strand, [&m] {
    asio::error_code ignored;
    m.acceptor.close(ignored);
    m.io.stop();
  });
}

}  // namespace net
