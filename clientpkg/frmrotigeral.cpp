#include "clientpkg/frmrotigeral.h"

void TfrmRotiGeral::FormCreate(forms::TObject*) {}

void TfrmRotiGeral::FormClose(forms::TObject*, forms::TCloseAction& Action) {
  Action = forms::caHide;
}

void TfrmRotiGeral::BindComponents(forms::ComponentBinder& b) {
  b.Bind("lblCodTela", lblCodTela);
  b.Bind("grbDadosRel", grbDadosRel);
  b.Bind("panMenu", panMenu);
  b.Bind("panBotoes", panBotoes);
  b.Bind("sbtConfirma", sbtConfirma);
  b.Bind("msgPadrao", msgPadrao);
}

void TfrmRotiGeral::BindHandlers(forms::HandlerTable& t) {
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("FormClose", [this](auto& e) { FormClose(e.Sender, *e.Action); });
}
