// Everything the shared client package offers a screen module. Screens live
// in the global namespace; their source files use the platform's names
// (TObject, MessageDlg, mrYes, Screen, Application ...) unqualified with
// `using namespace forms;`, their headers name them forms::TLabel and so on.
#pragma once

#include "clientpkg/buttonflat.h"
#include "clientpkg/consist.h"
#include "clientpkg/dateeditplus.h"
#include "clientpkg/frmrotigeral.h"
#include "clientpkg/messages.h"
#include "clientpkg/netconnection.h"
#include "clientpkg/settings.h"
#include "clientpkg/showavi.h"
#include "forms/application.h"
#include "forms/controls.h"
#include "forms/dialogs.h"
#include "forms/form.h"
#include "forms/wait.h"
