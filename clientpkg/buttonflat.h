// TButtonFlat: the screens' flat tool button. It never takes the focus, so
// pressing it leaves the form's ActiveControl on the field the operator was in.
#pragma once

#include "clientpkg/export.h"
#include "forms/controls.h"

class CLIENTPKG_API TButtonFlat : public forms::TSpeedButton {
 public:
  explicit TButtonFlat(forms::TComponent* owner) : forms::TSpeedButton(owner) {}
};
