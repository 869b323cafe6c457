// The screen unit's entry: the routine that creates the export screen once
// and shows it on every call, with the module-wide variables it keeps.
// Exported from PKG_ZMT07720.so under these plain names.
#pragma once

#include "Cli_zmt07720/export.h"
#include "Cli_zmt07720/modulevars.h"

extern "C" {
/// Hourglass cursor; the screen created through Application.CreateForm the
/// first time; shown (and brought to the front) every time; default cursor.
/// No guard: a failure leaves the hourglass and boIdCriado False.
ZMT07720_API void CriaExpConsSite();
/// The module's entry: CriaExpConsSite, exceptions passed on to the host.
ZMT07720_API void IniProc();
}
