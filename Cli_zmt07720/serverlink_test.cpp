// The screen's link to the application server as an operator meets it: the
// real screen through its entry, real appserver processes that drop idle
// connections, restart, stop or are gone, and a listener that never answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/expconssite.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"
#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QTimer>

#include "forms/automation.h"
#include "forms/form.h"
#include "testing/server_process.h"

namespace fs = std::filesystem;
using namespace zmt07720::testing;
using testing_support::SilentListener;

namespace {

const char* kConfirm = "confirmation|Confirma operação?|YN";
const char* kDone = "information|Exportação realizada com sucesso.|O";

class ServerLinkTest : public ScreenTest {
 protected:
  using Server = testing_support::ServerProcess;

  std::unique_ptr<Server> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--database", "sqlite:" + (root_ / "credito.sqlite").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Server>(args);
  }
  // The settings file's [Server] section, as given.
  void ServerSettings(const std::string& lines) { std::ofstream(Ini()) << "[Server]\n" << lines << "\n"; }
  static std::string Port(int port) { return "Host=127.0.0.1\nPort=" + std::to_string(port) + "\n"; }
  static std::string Ini() { return (root_ / "desk.ini").string(); }

  // Opens the screen (which connects) and types one day with movements.
  void OpenScreen() {
    IniProc();
    ASSERT_TRUE(forms::TypeText(*frmExpConsSite->depDataIni, "05032008"));
    ASSERT_TRUE(forms::TypeText(*frmExpConsSite->depDataFin, "05032008"));
  }
  // One press of Confirmar answered Yes; returns the boxes it showed. The
  // folder is emptied first, so that no overwrite question comes.
  std::vector<std::string> Confirm() {
    fs::remove_all(Filial());
    boxes_->Clear();
    indicator_->calls.clear();
    boxes_->Answer(forms::mrYes);
    forms::Click(*frmExpConsSite->sbtConfirma);
    std::vector<std::string> out;
    for (const auto& b : boxes_->Boxes()) out.push_back(Describe(b));
    return out;
  }
  static std::string Error(const std::string& text) { return "error|" + text + "|O"; }
};

TEST_F(ServerLinkTest, AConnectionTheServerDroppedForIdlenessExportsAtTheFirstConfirm) {
  auto server = Start({"--idle-between-calls", "1"});
  ServerSettings(Port(server->Port()));
  OpenScreen();
  ASSERT_TRUE(frmExpConsSite->netExtratoCons->Connected()) << "opened when the screen was made";
  // The operator takes longer than the server's limit to type the period.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server->Log().find("dropped") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(std::string::npos, server->Log().find("dropped"))
      << "the idle connection was not dropped: " << server->Log();
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_TRUE(fs::exists(Filial() / "CREDITO_VND_20080305.txt"));
}

TEST_F(ServerLinkTest, TheServerRestartedBetweenTwoConfirms) {
  auto server = Start();
  ServerSettings(Port(server->Port()));
  OpenScreen();
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
  server = nullptr;  // stopped before the new one starts
  server = Start();
  ServerSettings(Port(server->Port()));  // read again at the connect
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_TRUE(fs::exists(Filial() / "CREDITO_VND_20080305.txt"));
  EXPECT_EQ(server->Port(), frmExpConsSite->netExtratoCons->Port());
}

TEST_F(ServerLinkTest, ASilentOrStoppedServerEndsInTheErrorAndTheScreenStaysUsable) {
  const std::string deadlines = "ConnectTimeout=1\nAnswerTimeout=1\n";
  SilentListener silent;
  auto stopped = Start();
  struct {
    const char* what;
    int port;
    std::function<void()> before, after;  // around the failing confirm
    std::string error;
  } cases[] = {
      {"a listener that never answers", silent.Port(), [] {}, [] {},
       "Cannot connect to 127.0.0.1:" + std::to_string(silent.Port()) + ": no answer within 1 s (settings file " +
           Ini() + ")"},
      {"a server stopped after the screen connected", stopped->Port(), [&] { kill(stopped->Pid(), SIGSTOP); },
       [&] { kill(stopped->Pid(), SIGCONT); },
       "No answer from 127.0.0.1:" + std::to_string(stopped->Port()) + " for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetModule();
    SetUp();
    ServerSettings(Port(c.port) + deadlines);
    OpenScreen();
    c.before();
    EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, Error(c.error)}));
    EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide"}));
    c.after();
    // The screen stays usable: with a server that answers, the next press exports.
    ServerSettings(Port(stopped->Port()) + deadlines);
    EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
  }
}

TEST_F(ServerLinkTest, AConfirmMovesOnToTheSecondServerWhenTheFirstIsDown) {
  auto first = Start();
  const int first_port = first->Port(), second_port = server_->Port();
  ServerSettings("Servers=127.0.0.1:" + std::to_string(first_port) + ", 127.0.0.1:" + std::to_string(second_port));
  for (int i = 0; i < 2 && WebPort() != first_port; ++i) NextServer();
  ASSERT_EQ(first_port, WebPort());
  OpenScreen();
  EXPECT_EQ(first_port, frmExpConsSite->netExtratoCons->Port());
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));

  // The first server goes: its port is closed, and the next press exports
  // through the second.
  first = nullptr;
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
  EXPECT_EQ(second_port, frmExpConsSite->netExtratoCons->Port());
  EXPECT_TRUE(fs::exists(Filial() / "CREDITO_VND_20080305.txt"));

  // A screen made now, with the cursor on the closed port, connects to the
  // second at once.
  ResetModule();
  SetUp();
  ServerSettings("Servers=127.0.0.1:" + std::to_string(first_port) + ", 127.0.0.1:" + std::to_string(second_port));
  for (int i = 0; i < 2 && WebPort() != first_port; ++i) NextServer();
  OpenScreen();
  EXPECT_TRUE(frmExpConsSite->netExtratoCons->Connected());
  EXPECT_EQ(second_port, frmExpConsSite->netExtratoCons->Port());
  EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
}

}  // namespace

// A stopped server: the operator ends the wait with Esc, Ctrl+F4 or the
// screen's close button, long before the answer's deadline; the call is
// abandoned on a closed connection, and the next confirm, once the server
// runs again, takes its own answer and not the late one.
TEST_F(ServerLinkTest, TheOperatorEndsTheWaitForAStoppedServer) {
  auto server = Start();
  auto key = [](int k, Qt::KeyboardModifiers m) {
    return [k, m] {
      QCoreApplication::postEvent(QApplication::focusWidget() ? QApplication::focusWidget() : frmExpConsSite->Window(),
                                  new QKeyEvent(QEvent::KeyPress, k, m));
    };
  };
  struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"Esc", key(Qt::Key_Escape, Qt::NoModifier)},
      {"Ctrl+F4", key(Qt::Key_F4, Qt::ControlModifier)},
      {"the close button", [] { frmExpConsSite->SubWindow()->close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSettings(Port(server->Port()) + "AnswerTimeout=60\n");
    OpenScreen();
    kill(server->Pid(), SIGSTOP);
    QTimer::singleShot(300, c.act);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Confirm(),
              (std::vector<std::string>{kConfirm, "information|Exportação cancelada: nenhum arquivo foi alterado.|O"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(indicator_->calls, (std::vector<std::string>{"show 6", "hide"}));
    EXPECT_FALSE(frmExpConsSite->netExtratoCons->Connected()) << "the abandoned call's connection is closed";
    EXPECT_TRUE(frmExpConsSite->SubWindow()->isVisible()) << "the screen stays open";
    EXPECT_TRUE(fs::is_empty(Filial()));
    kill(server->Pid(), SIGCONT);
    EXPECT_EQ(Confirm(), (std::vector<std::string>{kConfirm, kDone}));
    EXPECT_TRUE(fs::exists(Filial() / "CREDITO_VND_20080305.txt"));
  }
}
