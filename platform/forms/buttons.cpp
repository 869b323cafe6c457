// TButton and TSpeedButton: the push button that takes the focus and the
// flat one that never does.
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/definition.h"
#include "forms/detail/events.h"
#include "forms/qtconv.h"

namespace forms {

TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton) {
  auto* button = static_cast<QPushButton*>(Widget());
  button->setFocusPolicy(Qt::StrongFocus);
  detail::RegisterFocusWidget(button, this);
  detail::EnsureFocusTracking();
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    TEventArgs args{this};
    FireEvent(OnClick, args, true);
  });
}

TButton::~TButton() {
  detail::UnregisterFocusWidget(Widget());
  if (Widget()) QObject::disconnect(Widget(), nullptr, Widget(), nullptr);
}

void TButton::ApplyCaption() { static_cast<QPushButton*>(Widget())->setText(ToQString(Caption())); }

TEvent* TButton::FindEvent(const std::string& name) {
  if (name == "OnClick") return &OnClick;
  return TWinControl::FindEvent(name);
}

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new QToolButton) {
  auto* button = static_cast<QToolButton*>(Widget());
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  button->setStyleSheet("QToolButton { padding: 0px; }");
  QObject::connect(button, &QToolButton::clicked, button, [this] {
    TEventArgs args{this};
    FireEvent(OnClick, args, true);
  });
  ApplyLook();
}

TSpeedButton::~TSpeedButton() {
  if (Widget()) QObject::disconnect(Widget(), nullptr, Widget(), nullptr);
}

void TSpeedButton::SetGlyph(const TBitmap& glyph) {
  glyph_ = glyph;
  ApplyLook();
}

void TSpeedButton::SetFlat(bool v) {
  flat_ = v;
  ApplyLook();
}

void TSpeedButton::ApplyCaption() { ApplyLook(); }

void TSpeedButton::ApplyLook() {
  auto* button = static_cast<QToolButton*>(Widget());
  button->setAutoRaise(flat_);
  button->setText(ToQString(Caption()));
  if (!glyph_.Empty()) {
    button->setIcon(QIcon(QPixmap::fromImage(glyph_.Image())));
    button->setIconSize(glyph_.Image().size());
  } else {
    button->setIcon(QIcon());
  }
  bool text = !Caption().empty();
  button->setToolButtonStyle(!glyph_.Empty() && text ? Qt::ToolButtonTextUnderIcon
                             : text                  ? Qt::ToolButtonTextOnly
                                                     : Qt::ToolButtonIconOnly);
}

bool TSpeedButton::SetProperty(const std::string& name, const DefValue& v) {
  if (name == "Glyph") SetGlyph(TBitmap::FromXpm(v.AsStringList()));
  else if (name == "Flat") SetFlat(v.AsBool());
  else return TControl::SetProperty(name, v);
  return true;
}

TEvent* TSpeedButton::FindEvent(const std::string& name) {
  if (name == "OnClick") return &OnClick;
  return TControl::FindEvent(name);
}

namespace {
const ComponentClassRegistrar<TButton> kButton("TButton");
const ComponentClassRegistrar<TSpeedButton> kSpeedButton("TSpeedButton");
}  // namespace

}  // namespace forms
