/*
 * Creates the export screen on the first call, records that in a module flag, and on later calls
 * just shows it again.
 */
#include "Cli_zmt07720/cli_zmt07720.h"

#include "Cli_zmt07720/expconssite.h"

using namespace forms;

TfrmExpConsSite* frmExpConsSite = nullptr;
bool boIdCriado = false;
rtl::TextFile ArquivoTXT;

void CriaExpConsSite() {
  Screen->SetCursor(crHourGlass);
  if (!boIdCriado) {
    Application->CreateForm(frmExpConsSite);
    boIdCriado = true;
  }
  frmExpConsSite->Show();
  Screen->SetCursor(crDefault);
}

void IniProc() { CriaExpConsSite(); }
