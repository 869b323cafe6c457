// TfrmExpConsSite: the consumer credit export screen. The operator enters a
// period; the confirm button fetches the period's movements from the
// application server and writes one daily credit file per day into the
// output folder. The layout, texts and bindings are in expconssite.form,
// applied over the base form's definition.
#pragma once

#include <string>

#include "clientpkg/clientpkg.h"

class TfrmExpConsSite : public TfrmRotiGeral {
 public:
  forms::TGroupBox* grpPeriodo = nullptr;
  forms::TLabel* lblDataIni = nullptr;
  forms::TLabel* lblDataFin = nullptr;
  TDateEditPlus* depDataIni = nullptr;
  TDateEditPlus* depDataFin = nullptr;
  forms::TLabel* lblDiretorio = nullptr;
  forms::TGroupBox* grbDiretorio = nullptr;
  forms::TDataSource* dtsFilial = nullptr;
  forms::TMaskEdit* medDiretorio = nullptr;
  TNetConnection* netExtratoCons = nullptr;
  forms::TClientDataSet* cdsCredito = nullptr;

  /// The base form's set-up, the connection opened, then C:\Credito and
  /// C:\Credito\Filial made when missing (results not looked at).
  void FormCreate(forms::TObject* Sender);
  /// The base form's close handling, the progress indicator hidden, and the
  /// connection closed while it is connected.
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  /// Port, then host, read afresh at every connect.
  void netExtratoConsBeforeConnect(forms::TObject* Sender);
  /// Leaving the start date tests it, an empty field passing.
  void depDataIniExit(forms::TObject* Sender);
  /// The export run.
  void sbtConfirmaClick(forms::TObject* Sender);

  /// The input tests. Each returns when its test passes and otherwise shows
  /// one message through MensErro, which raises.
  void Vd_DataIni(bool Obrigatorio);
  void Vd_DataFim(bool Obrigatorio);
  void vd_DataMaior();
  void Vd_Diretorio();

 protected:
  void BindComponents(forms::ComponentBinder& b) override;
  void BindHandlers(forms::HandlerTable& t) override;

 private:
  void TestDateField(TDateEditPlus* field, bool Obrigatorio, const char* key_when_empty);
};
