// A screen over TfrmRotiGeral for the package's tests (testdata/amostra.form).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clientpkg/clientpkg.h"

class TfrmAmostra : public TfrmRotiGeral {
 public:
  forms::TGroupBox* grpPeriodo = nullptr;
  TDateEditPlus* depDataIni = nullptr;
  TDateEditPlus* depDataFin = nullptr;
  forms::TMaskEdit* medPasta = nullptr;
  TNetConnection* netConexao = nullptr;
  forms::TClientDataSet* cdsDados = nullptr;

  static std::vector<std::string>& Log();
  static std::function<void(TfrmAmostra&)>& BeforeConnectHook();

  void FormCreate(forms::TObject* Sender);
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  void depDataIniExit(forms::TObject* Sender);
  void sbtConfirmaClick(forms::TObject* Sender);
  void netConexaoBeforeConnect(forms::TObject* Sender);

 protected:
  void BindComponents(forms::ComponentBinder& b) override;
  void BindHandlers(forms::HandlerTable& t) override;
};
