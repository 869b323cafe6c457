// The screen unit's module-wide variables, defined with its entry
// (cli_zmt07720.cpp) and exported from PKG_ZMT07720.so under these plain
// names. The screen reaches ArquivoTXT here, not through the entry.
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
}
