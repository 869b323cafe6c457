/*
 * Implements a test form whose handlers write their names to a process-wide log, from which a test
 * can read what ran and in which order. BindHandlers connects the handler names to the methods.
 */
#include "clientpkg/testdata/amostra.h"

using namespace forms;

std::vector<std::string>& TfrmAmostra::Log() {
  static std::vector<std::string> log;
  return log;
}

std::function<void(TfrmAmostra&)>& TfrmAmostra::BeforeConnectHook() {
  static std::function<void(TfrmAmostra&)> hook;
  return hook;
}

void TfrmAmostra::FormCreate(TObject* Sender) {
  // The base handler runs first, so an exception from it leaves no entry in the log.
  TfrmRotiGeral::FormCreate(Sender);
  Log().push_back("FormCreate");
}

void TfrmAmostra::FormClose(TObject* Sender, TCloseAction& Action) {
  TfrmRotiGeral::FormClose(Sender, Action);
  Log().push_back("FormClose");
}

void TfrmAmostra::depDataIniExit(TObject*) { Log().push_back("depDataIniExit"); }
void TfrmAmostra::sbtConfirmaClick(TObject*) { Log().push_back("sbtConfirmaClick"); }

void TfrmAmostra::netConexaoBeforeConnect(TObject*) {
  Log().push_back("netConexaoBeforeConnect");
  // Calling an empty std::function throws, hence the test. The hook gets the form and can change
  // it at this point.
  if (BeforeConnectHook()) BeforeConnectHook()(*this);
}

void TfrmAmostra::BindHandlers(HandlerTable& t) {
  TfrmRotiGeral::BindHandlers(t);
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("FormClose", [this](auto& e) { FormClose(e.Sender, *e.Action); });
  t.Bind("depDataIniExit", [this](auto& e) { depDataIniExit(e.Sender); });
  t.Bind("sbtConfirmaClick", [this](auto& e) { sbtConfirmaClick(e.Sender); });
  t.Bind("netConexaoBeforeConnect", [this](auto& e) { netConexaoBeforeConnect(e.Sender); });
}

namespace {
// Being at namespace scope, it is constructed during static initialisation, without a call from
// any test.
const forms::FormClassRegistrar<TfrmAmostra> kFormClass;
}  // namespace
