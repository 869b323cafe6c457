// The screen unit's entry: the module-wide variables and the routine that
// creates the export screen once and shows it on every call. Exported from
// PKG_ZMT07720.so under these plain names.
#pragma once

#include "rtl/export.h"
#include "rtl/textfile.h"

class TfrmExpConsSite;

extern "C" {
/// The one export screen; empty until the first creation, never cleared.
extern PLATFORM_API TfrmExpConsSite* frmExpConsSite;
/// True once the screen has been created.
extern PLATFORM_API bool boIdCriado;
/// The text file every daily credit file is written through.
extern PLATFORM_API rtl::TextFile ArquivoTXT;

/// Hourglass cursor; the screen created through Application.CreateForm the
/// first time; shown (and brought to the front) every time; default cursor.
/// No guard: a failure leaves the hourglass and boIdCriado False.
PLATFORM_API void CriaExpConsSite();
/// The module's entry: CriaExpConsSite, exceptions passed on to the host.
PLATFORM_API void IniProc();
}
