// The screen unit's module-wide variables, defined with its entry
// (cli_zmt07720.cpp) and exported from PKG_ZMT07720.so under these plain
// names. The screen reaches ArquivoTXT here, not through the entry.
#pragma once

#include "Cli_zmt07720/export.h"
#include "rtl/textfile.h"

class TfrmExpConsSite;

extern "C" {
/// The one export screen; empty until the first creation, never cleared.
extern ZMT07720_API TfrmExpConsSite* frmExpConsSite;
/// True once the screen has been created.
extern ZMT07720_API bool boIdCriado;
/// The text file every daily credit file is written through.
extern ZMT07720_API rtl::TextFile ArquivoTXT;
}
