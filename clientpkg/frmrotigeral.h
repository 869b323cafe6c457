// TfrmRotiGeral: the base form of the screens. Its definition
// (frmrotigeral.form) makes lblCodTela, grbDadosRel (the content area),
// panMenu holding panBotoes with the confirm button sbtConfirma, and the
// message table msgPadrao, and binds the create and close events to
// "FormCreate" and "FormClose": a screen that declares handlers of those
// names takes their place and calls these first.
#pragma once

#include "clientpkg/buttonflat.h"
#include "clientpkg/export.h"
#include "clientpkg/messages.h"
#include "forms/form.h"

class CLIENTPKG_API TfrmRotiGeral : public forms::TForm {
 public:
  FORM_COMPONENT(forms::TLabel, lblCodTela);
  FORM_COMPONENT(forms::TGroupBox, grbDadosRel);
  FORM_COMPONENT(forms::TPanel, panMenu);
  FORM_COMPONENT(forms::TPanel, panBotoes);
  FORM_COMPONENT(TButtonFlat, sbtConfirma);
  FORM_COMPONENT(TMessages, msgPadrao);

  /// The set-up every screen shares; nothing a screen relies on beyond its
  /// definition today.
  void FormCreate(forms::TObject* Sender);
  /// Sets the action to caHide: a screen is hidden, never destroyed while its
  /// module is loaded, so a later IniProc can show it again. The host
  /// destroys all forms before it unloads modules.
  void FormClose(forms::TObject* Sender, forms::TCloseAction& Action);

 protected:
  void BindHandlers(forms::HandlerTable& t) override;
};
