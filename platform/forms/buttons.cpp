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
#include "forms/properties.h"
#include "forms/qtconv.h"

namespace forms {

// The widget's clicked signal becomes OnClick. The lambda holds a bare this, so the connection
// must be gone before the object is; the destructor sees to that.
TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton) {
  auto* button = static_cast<QPushButton*>(Widget());
  button->setFocusPolicy(Qt::StrongFocus);
  detail::RegisterFocusWidget(button, this);
  detail::EnsureFocusTracking();
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    TEventArgs args{this};
    // True marks a call from Qt: exceptions are then caught at any depth and do not unwind through
    // Qt's signal code.
    FireEvent(OnClick, args, true);
  });
}

TButton::~TButton() {
  detail::UnregisterFocusWidget(Widget());
  // The connection was made with the button as its own context, so naming the widget as sender and
  // receiver finds it. A click arriving later in the destruction then cannot reach a dead OnClick.
  if (Widget()) QObject::disconnect(Widget(), nullptr, Widget(), nullptr);
}

void TButton::ApplyCaption() { static_cast<QPushButton*>(Widget())->setText(ToQString(Caption())); }

const PropertyTable& TButton::Properties() const {
  static const PropertyTable table(&TWinControl::Properties(), {},
                                   {props::EventOf<TButton>("OnClick", &TButton::OnClick)});
  return table;
}

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new QToolButton) {
  auto* button = static_cast<QToolButton*>(Widget());
  // A click leaves the focus in the field being edited, so this button is not registered as a
  // focus widget.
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

// The caption decides the button style as well as the text, so the whole look is redone.
void TSpeedButton::ApplyCaption() { ApplyLook(); }

void TSpeedButton::SetAccelerator(const std::string& letter) {
  accelerator_ = letter;
  ApplyLook();
}

namespace {

// The caption as Qt shows it: '&' doubled, and one before the first
// occurrence of the accelerator letter (any case).
QString WithAccelerator(const QString& caption, const QString& letter) {
  QString out = caption;
  // Doubling comes first, or the accelerator's own mark would be doubled too. "Save & Exit" with
  // "e" becomes "Save && Exit", then "Sav&e && Exit".
  out.replace('&', QStringLiteral("&&"));
  // An accelerator that is empty or longer than one character, or does not occur in the caption,
  // leaves the text without a mark.
  if (letter.size() == 1) {
    const qsizetype at = out.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at >= 0) out.insert(at, '&');
  }
  return out;
}

}  // namespace

// Sets everything anew from the members, so the setters may be called in any order.
void TSpeedButton::ApplyLook() {
  auto* button = static_cast<QToolButton*>(Widget());
  button->setAutoRaise(flat_);
  button->setText(WithAccelerator(ToQString(Caption()), ToQString(accelerator_)));
  if (!glyph_.Empty()) {
    button->setIcon(QIcon(QPixmap::fromImage(glyph_.Image())));
    // Qt would shrink a glyph larger than the style's default icon size; this shows it at its own
    // size.
    button->setIconSize(glyph_.Image().size());
  } else {
    // Takes away the icon of an earlier glyph.
    button->setIcon(QIcon());
  }
  bool text = !Caption().empty();
  // Glyph and caption put the text under the icon, a caption alone shows text only; a glyph alone,
  // or neither, gives icon only.
  button->setToolButtonStyle(!glyph_.Empty() && text ? Qt::ToolButtonTextUnderIcon
                             : text                  ? Qt::ToolButtonTextOnly
                                                     : Qt::ToolButtonIconOnly);
}

const PropertyTable& TSpeedButton::Properties() const {
  static const PropertyTable table(
      &TControl::Properties(),
      {
          props::Custom<TSpeedButton>(
              "Glyph", [](TSpeedButton& b, const DefValue& v) { b.SetGlyph(TBitmap::FromXpm(v.AsStringList())); },
              [](const TSpeedButton& b) { return props::ShowPicture(b.Glyph()); }),
          props::Bool<TSpeedButton>("Flat", &TSpeedButton::Flat, &TSpeedButton::SetFlat),
          props::String<TSpeedButton>("Accelerator", &TSpeedButton::Accelerator, &TSpeedButton::SetAccelerator),
      },
      {props::EventOf<TSpeedButton>("OnClick", &TSpeedButton::OnClick)});
  return table;
}

namespace {
// These objects register the classes from their constructors, which run during static
// initialization, before any code here is called.
const ComponentClassRegistrar<TButton> kButton("TButton");
const ComponentClassRegistrar<TSpeedButton> kSpeedButton("TSpeedButton");
}  // namespace

}  // namespace forms
