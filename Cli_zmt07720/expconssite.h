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
  FORM_COMPONENT(forms::TGroupBox, grpPeriodo);
  FORM_COMPONENT(forms::TLabel, lblDataIni);
  FORM_COMPONENT(forms::TLabel, lblDataFin);
  FORM_COMPONENT(TDateEditPlus, depDataIni);
  FORM_COMPONENT(TDateEditPlus, depDataFin);
  FORM_COMPONENT(forms::TLabel, lblDiretorio);
  FORM_COMPONENT(forms::TGroupBox, grbDiretorio);
  FORM_COMPONENT(forms::TDataSource, dtsFilial);
  FORM_COMPONENT(forms::TMaskEdit, medDiretorio);
  FORM_COMPONENT(TNetConnection, netExtratoCons);
  FORM_COMPONENT(forms::TClientDataSet, cdsCredito);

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
  void BindHandlers(forms::HandlerTable& t) override;

 private:
  void TestDateField(TDateEditPlus* field, bool Obrigatorio, const char* key_when_empty);
};
