/*
 * Gives the base screen its create and close handlers, bound under the names the form definition
 * uses, and registers the form class through a static object.
 */
#include "clientpkg/frmrotigeral.h"

void TfrmRotiGeral::FormCreate(forms::TObject*) {}

void TfrmRotiGeral::FormClose(forms::TObject*, forms::TCloseAction& Action) { Action = forms::caHide; }

void TfrmRotiGeral::BindHandlers(forms::HandlerTable& t) {
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("FormClose", [this](auto& e) { FormClose(e.Sender, *e.Action); });
}

namespace {
const forms::FormClassRegistrar<TfrmRotiGeral> kFormClass;
}  // namespace
