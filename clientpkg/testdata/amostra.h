// A screen over TfrmRotiGeral for the package's tests (testdata/amostra.form).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clientpkg/clientpkg.h"

// Adds a group box, edits, a connection and a dataset to TfrmRotiGeral, with handlers that
// BindHandlers ties to their names.
class TfrmAmostra : public TfrmRotiGeral {
 public:
  FORM_COMPONENT(forms::TGroupBox, grpPeriodo);
  FORM_COMPONENT(TDateEditPlus, depDataIni);
  FORM_COMPONENT(TDateEditPlus, depDataFin);
  FORM_COMPONENT(forms::TMaskEdit, medPasta);
  FORM_COMPONENT(TNetConnection, netConexao);
  FORM_COMPONENT(forms::TClientDataSet, cdsDados);

  // One log and one hook serve all instances, so they outlive a form; PackageTest clears both
  // before each test.
  static std::vector<std::string>& Log();
  static std::function<void(TfrmAmostra&)>& BeforeConnectHook();

  void FormCreate(forms::TObject* Sender);
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  void depDataIniExit(forms::TObject* Sender);
  void sbtConfirmaClick(forms::TObject* Sender);
  void netConexaoBeforeConnect(forms::TObject* Sender);

 protected:
  void BindHandlers(forms::HandlerTable& t) override;
};
