// A test module: one screen over the base form, created once, shown at every call.
#include "clientpkg/clientpkg.h"

using namespace forms;

namespace {

class TfrmTesteModulo : public TfrmRotiGeral {
 public:
  FORM_COMPONENT(TMaskEdit, medCampo);
};

const FormClassRegistrar<TfrmTesteModulo> kFormClass;

TfrmTesteModulo* frmTesteModulo = nullptr;
int calls = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) void IniProc() {
  Screen->SetCursor(crHourGlass);
  if (!frmTesteModulo) Application->CreateForm(frmTesteModulo);
  frmTesteModulo->Show();
  Screen->SetCursor(crDefault);
  ++calls;
}

extern "C" __attribute__((visibility("default"))) int IniProcCalls() { return calls; }
