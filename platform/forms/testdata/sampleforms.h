// Form classes of the forms layer's tests, over testdata/*.form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "forms/form.h"

/// What the sample handlers do besides logging their names; reset per test.
struct SampleHooks {
  // The handlers log before they run a hook, so the entry stands even when the hook throws.
  std::function<void()> create, exit, click, go;
  forms::TCloseAction close_action = forms::caHide;
  // In call order: creating a derived form adds root.FormCreate, then derived.FormCreate.
  std::vector<std::string> log;
};
// Returns the shared object itself, so assigning a fresh SampleHooks to it clears hooks and log
// together.
SampleHooks& Hooks();

class TfrmSampleRoot : public forms::TForm {
 public:
  FORM_COMPONENT(forms::TGroupBox, grbDados);
  FORM_COMPONENT(forms::TLabel, lblA);
  FORM_COMPONENT(forms::TMaskEdit, edtA);
  FORM_COMPONENT(forms::TMaskEdit, edtB);
  FORM_COMPONENT(forms::TSpeedButton, sbtOk);
  FORM_COMPONENT(forms::TButton, btnGo);

  void FormCreate(forms::TObject* Sender);
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);
  void edtAExit(forms::TObject* Sender);
  void sbtOkClick(forms::TObject* Sender);
  void btnGoClick(forms::TObject* Sender);

 protected:
  void BindHandlers(forms::HandlerTable& t) override;
};

class TfrmSampleDerived : public TfrmSampleRoot {
 public:
  FORM_COMPONENT(forms::TMaskEdit, edtC);
  FORM_COMPONENT(forms::TClientDataSet, cdsDados);
  // Hides the root's method without overriding it; a call through a TfrmSampleRoot reference runs
  // the root's alone.
  void FormCreate(forms::TObject* Sender);
  void sbtOkDerivedClick(forms::TObject* Sender);

 protected:
  // Virtual, and extends the root's bindings by calling them first.
  void BindHandlers(forms::HandlerTable& t) override;
};
