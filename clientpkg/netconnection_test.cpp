#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "clientpkg/testdata/fixture.h"
#include "net/rpcserver.h"

namespace {

// A port nothing listens on: bound once to learn a free number, then closed.
int ClosedPort() {
  net::RpcServer probe(net::ServerSettings{});
  return probe.Listen("127.0.0.1", 0);
}

class NetConnectionTest : public PackageTest {};

}  // namespace

TEST_F(NetConnectionTest, WithoutThrowExceptionAFailedOpenIsSilentAndTheNextCallRaises) {
  TNetConnection c(nullptr);
  c.SetThrowException(false);
  c.SetHost("127.0.0.1");
  c.SetPort(ClosedPort());
  EXPECT_NO_THROW(c.Open());
  EXPECT_FALSE(c.Connected());
  EXPECT_THROW(c.AppServer().Call("ping", {}), net::ESocketError);
  c.SetThrowException(true);
  EXPECT_THROW(c.Open(), net::ESocketError);
}

TEST_F(NetConnectionTest, BeforeConnectIsBoundFromTheDefinitionAndItsFailurePassesOn) {
  int port = ClosedPort();
  TfrmAmostra::BeforeConnectHook() = [port](TfrmAmostra& f) {
    f.netConexao->SetPort(port);
    f.netConexao->SetHost("127.0.0.1");
  };
  TfrmAmostra* form = Create();
  EXPECT_EQ("TESTE.rdmAmostra", form->netConexao->ServerName());
  EXPECT_FALSE(form->netConexao->ThrowException());
  form->netConexao->Open();
  EXPECT_EQ("netConexaoBeforeConnect", TfrmAmostra::Log().back());
  EXPECT_EQ(port, form->netConexao->Port());

  // What the handler raises is not a failed link: it reaches the opener.
  TfrmAmostra::BeforeConnectHook() = [](TfrmAmostra&) { throw rtl::Exception("desk.ini: bad port"); };
  bool reached = false;
  form->sbtConfirma->OnClick.handler = [&](TEventArgs&) {
    try {
      form->netConexao->Open();
    } catch (const rtl::Exception&) {
      reached = true;
      throw;
    }
  };
  Click(*form->sbtConfirma);
  EXPECT_TRUE(reached);
  ASSERT_EQ(1u, boxes_->Boxes().size());
  EXPECT_EQ("desk.ini: bad port", boxes_->Boxes()[0].text);
}

TEST_F(NetConnectionTest, ACallReopensAClosedConnectionAndTheWaitKeepsTimersGoing) {
  auto module = std::make_shared<net::RemoteDataModule>("TESTE.rdmAmostra");
  module->Bind("slowEcho", [](const std::vector<db::Variant>& args, const net::CallContext&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return args.at(0);
  });
  net::RpcServer server(net::ServerSettings{});
  server.Host(module);
  int port = server.Listen("127.0.0.1", 0);
  std::thread serving([&] { server.Run(); });

  TNetConnection c(nullptr);
  c.SetThrowException(false);
  c.SetServerName("TESTE.rdmAmostra");
  c.SetHost("127.0.0.1");
  c.SetPort(ClosedPort());
  c.Open();  // fails silently
  ASSERT_FALSE(c.Connected());
  c.SetPort(port);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  db::Variant answer = c.AppServer().Call("slowEcho", {db::Variant("ol\xE1")});
  EXPECT_EQ(db::Variant("ol\xE1"), answer);
  EXPECT_TRUE(c.Connected());
  EXPECT_GT(ticks, 2) << "timers run while the call waits";
  c.Close();
  EXPECT_FALSE(c.Connected());
  server.Stop();
  serving.join();
}
