// A screen over TfrmRotiGeral for the package's tests (testdata/amostra.form).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clientpkg/clientpkg.h"

class TfrmAmostra : public TfrmRotiGeral {
 public:
  TGroupBox* grpPeriodo = nullptr;
  TDateEditPlus* depDataIni = nullptr;
  TDateEditPlus* depDataFin = nullptr;
  TMaskEdit* medPasta = nullptr;
  TNetConnection* netConexao = nullptr;
  TClientDataSet* cdsDados = nullptr;

  static std::vector<std::string>& Log();
  static std::function<void(TfrmAmostra&)>& BeforeConnectHook();

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void depDataIniExit(TObject* Sender);
  void sbtConfirmaClick(TObject* Sender);
  void netConexaoBeforeConnect(TObject* Sender);

 protected:
  void BindComponents(ComponentBinder& b) override;
  void BindHandlers(HandlerTable& t) override;
};
