// The progress indicator: a small non-modal busy sign over a form while the
// thread waits (a server call, file writing). At most one is up; showing it
// again changes its kind and caption. It goes through a replaceable
// presenter: a Qt indicator in the window host, a console spinner in the
// headless one, a recording one in tests.
#pragma once

#include <memory>
#include <string>

#include "clientpkg/export.h"

namespace forms {
class TForm;
}

/// The kinds the screens ask for (what each shows is the presenter's).
using TShowAvi = int;

class CLIENTPKG_API IndicatorPresenter {
 public:
  virtual ~IndicatorPresenter();
  virtual void Show(forms::TForm* over, TShowAvi kind, const std::string& caption) = 0;
  virtual void Hide() = 0;
};

/// Replaces the presenter (nullptr: the Qt indicator). Hides a shown indicator first.
CLIENTPKG_API void SetIndicatorPresenter(std::shared_ptr<IndicatorPresenter> presenter);

/// Shows the indicator over `form` and returns at once.
CLIENTPKG_API void ActiveShowAvi(forms::TForm* form, TShowAvi kind, const std::string& caption = "");
/// Hides the indicator; does nothing when none is shown.
CLIENTPKG_API void DeactiveShowAvi();
CLIENTPKG_API bool ShowAviActive();

/// The Qt indicator: a caption and a moving bar, repainted by the wait.
class CLIENTPKG_API QtIndicatorPresenter : public IndicatorPresenter {
 public:
  QtIndicatorPresenter();
  ~QtIndicatorPresenter() override;
  void Show(forms::TForm* over, TShowAvi kind, const std::string& caption) override;
  void Hide() override;
  /// The indicator's widget while it is up, else nullptr (for tests).
  class QWidget* Widget() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
