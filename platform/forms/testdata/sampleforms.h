// Form classes of the forms layer's tests, over testdata/*.form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "forms/form.h"

/// What the sample handlers do besides logging their names; reset per test.
struct SampleHooks {
  std::function<void()> create, exit, click, go;
  forms::TCloseAction close_action = forms::caHide;
  std::vector<std::string> log;
};
SampleHooks& Hooks();

class TfrmSampleRoot : public forms::TForm {
 public:
  forms::TGroupBox* grbDados = nullptr;
  forms::TLabel* lblA = nullptr;
  forms::TMaskEdit* edtA = nullptr;
  forms::TMaskEdit* edtB = nullptr;
  forms::TSpeedButton* sbtOk = nullptr;
  forms::TButton* btnGo = nullptr;

  void FormCreate(forms::TObject* Sender);
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  void edtAExit(forms::TObject* Sender);
  void sbtOkClick(forms::TObject* Sender);
  void btnGoClick(forms::TObject* Sender);

 protected:
  void BindComponents(forms::ComponentBinder& b) override;
  void BindHandlers(forms::HandlerTable& t) override;
};

class TfrmSampleDerived : public TfrmSampleRoot {
 public:
  forms::TMaskEdit* edtC = nullptr;
  forms::TClientDataSet* cdsDados = nullptr;
  void FormCreate(forms::TObject* Sender);
  void sbtOkDerivedClick(forms::TObject* Sender);

 protected:
  void BindComponents(forms::ComponentBinder& b) override;
  void BindHandlers(forms::HandlerTable& t) override;
};
