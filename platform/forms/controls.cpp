/*
 * Holds the state of the visual controls (bounds, caption, colour, font, visibility) and pushes it
 * to Qt widgets. The usual path is a setter that stores the value and then calls an Apply method,
 * which classes such as TLabel replace with their own. Two relations run side by side: the owner,
 * through which components are found by name, and the parent, whose widget contains the control
 * and which passes down font, enabling and visibility. SetParent joins a control to the second one
 * and must come before its widget can be shown. The property tables turn the values of a form
 * definition into calls of the same setters, with EPropertyError for values that do not fit.
 */
#include "forms/controls.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "forms/application.h"
#include "forms/definition.h"
#include "forms/form.h"
#include "forms/properties.h"
#include "forms/qtconv.h"

namespace forms {

// Turns the lines of an XPM picture into a bitmap, raising EPropertyError when the header, the
// number of lines or the length of a row does not fit.
TBitmap TBitmap::FromXpm(const std::vector<std::string>& lines) {
  // Qt reads XPM arrays without bounds: check the header against the lines first.
  int width = 0, height = 0, colors = 0, chars = 0;
  // The header fixes the number of lines: "16 16 2 1" needs 1 + 2 + 16 = 19, the header, two
  // colours and sixteen rows. Width and height may be 256 at most.
  if (lines.empty() || std::sscanf(lines[0].c_str(), "%d %d %d %d", &width, &height, &colors, &chars) != 4 ||
      width <= 0 || height <= 0 || colors <= 0 || chars <= 0 || width > 256 || height > 256 ||
      lines.size() != static_cast<size_t>(1 + colors + height))
    throw EPropertyError("expected a picture as XPM lines (\"W H COLORS CHARS\", colours, rows)");
  // Rows start after the header and the colours, at index 3 in the example above, and each needs
  // width * chars characters. The message counts rows from 1.
  for (int row = 0; row < height; ++row)
    if (lines[1 + colors + row].size() != static_cast<size_t>(width * chars))
      throw EPropertyError("XPM row " + std::to_string(row + 1) + " is not " + std::to_string(width) + " pixels wide");
  // The pointers refer to the strings in `lines` and are needed only while the QImage constructor
  // reads them.
  std::vector<const char*> ptrs;
  for (const auto& l : lines) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  QImage image(ptrs.data());
  // The colour lines were not looked at above; a picture that Qt cannot build from them arrives
  // here as a null image.
  if (lines.empty() || image.isNull()) throw EPropertyError("expected a picture as XPM lines");
  return TBitmap(image);
}

// --- TControl ---------------------------------------------------------------

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {}

// Leaves the parent's list first, so the parent keeps no pointer to a dead control. When the
// parent died earlier, ~TWinControl has already cleared parent_ and only the widget is left to
// delete.
TControl::~TControl() {
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  delete widget_.data();
}

// The nearest form, looked for along the owners first and then along the parents. The search
// starts at the control itself, so a form returns itself. Null when neither chain holds a form.
TForm* TControl::OwnerForm() const {
  for (const TComponent* c = this; c; c = c->Owner())
    if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
  // Reached by a control with no form among its owners, for instance one created without an owner
  // and then placed on a form.
  for (const TControl* c = this; c; c = c->Parent())
    if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
  return nullptr;
}

// Moves the control, with its widget, to another parent, or to none for null. Both checks come
// before the first change, so an exception leaves the control where it was.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent && !parent->ClientWidget())
    throw EPropertyError("'" + parent->Name() + "' (" + parent->ClassName() + ") holds no controls");
  // Starts with the new parent itself, so this also catches a control made its own parent. A ring
  // of parents would keep loops such as EnabledInChain from ending.
  for (TWinControl* p = parent; p; p = p->Parent())
    if (p == this) throw EPropertyError("'" + Name() + "' cannot be placed inside itself");
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  parent_ = parent;
  if (parent_) {
    if (auto* win = dynamic_cast<TWinControl*>(this)) {
      // A new control goes last in the tab order: with two TWinControls already there it gets 2.
      // Labels and speed buttons are not counted. The control is not yet in the list, so it does
      // not count itself.
      int siblings = 0;
      for (TControl* c : parent_->controls_)
        if (dynamic_cast<TWinControl*>(c)) ++siblings;
      win->tab_order_ = siblings;
    }
    parent_->controls_.push_back(this);
  }
  if (widget_) {
    // Qt hides a widget when its parent changes, so the visibility is applied again below. Without
    // a parent it stays hidden, as Qt would show it as a window of its own.
    widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
    ApplyBounds();
    if (parent_) widget_->setVisible(visible_);
  }
  // An inherited font may differ under the new parent, and the controls inside this one may
  // inherit it in turn.
  FontChanged();
}

// Negative sizes become 0, so a width of -5 is stored as 0; negative positions are kept.
void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  ApplyBounds();
}

void TControl::ApplyBounds() {
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::SetCaption(const std::string& cp1252) {
  caption_ = cp1252;
  ApplyCaption();
}

// Without a parent the wish is only remembered, and SetParent carries it out later. Showing the
// widget now would open it as a separate window.
void TControl::SetVisible(bool visible) {
  visible_ = visible;
  if (widget_ && parent_) widget_->setVisible(visible);
}

// Stores the control's own flag only. Qt greys the widgets inside by itself, but their enabled_
// stays as it was, so whether a control can be used is a question for EnabledInChain.
void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_) widget_->setEnabled(enabled);
}

bool TControl::EnabledInChain() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->enabled_) return false;
  return true;
}

// A field on a hidden panel gives false although its own visible_ is true.
bool TControl::VisibleInChain() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_ && c->parent_) return false;  // a form's own visibility is its showing
  return true;
}

void TControl::SetColor(TColor color) {
  color_ = color;
  color_set_ = true;
  ApplyColor();
}

// Does nothing until SetColor has been called once, so a control without a colour of its own keeps
// the palette it has.
void TControl::ApplyColor() {
  if (!widget_ || !color_set_) return;
  QPalette pal = widget_->palette();
  pal.setColor(QPalette::Window, ToQColor(color_));
  widget_->setPalette(pal);
  // Qt does not paint the background of a plain child widget from its palette unless this is on.
  widget_->setAutoFillBackground(true);
}

// The font in effect: climbs through the parents as long as each inherits, and returns the first
// font_ that is the control's own or belongs to a control without a parent. While a font is
// inherited, font_ is not the one shown.
const TFont& TControl::Font() const {
  if (parent_font_ && parent_) return parent_->Font();
  return font_;
}

// A font given explicitly ends the inheritance; SetParentFont(true) brings it back.
void TControl::SetFont(const TFont& font) {
  font_ = font;
  parent_font_ = false;
  FontChanged();
}

void TControl::SetParentFont(bool v) {
  // Keeps the look when the inheritance ends: the inherited font is copied first. This must come
  // before parent_font_ changes, because Font() reads that flag.
  if (!v && parent_font_) font_ = Font();
  parent_font_ = v;
  FontChanged();
}

void TControl::SetHint(const std::string& cp1252) {
  hint_ = cp1252;
  if (widget_) widget_->setToolTip(ToQString(cp1252));
}

// Applies the font here and then goes down to the children that inherit it. A child with its own
// font stops the descent, since nothing below it can depend on this control's font.
void TControl::FontChanged() {
  ApplyFont();
  if (auto* win = dynamic_cast<TWinControl*>(this))
    for (TControl* c : win->controls_)
      if (c->parent_font_) c->FontChanged();
}

void TControl::ApplyFont() {
  if (!widget_) return;
  // Uses Font(), not font_, so that an inherited font reaches the widget.
  widget_->setFont(ToQFont(Font()));
  // The font's colour is the enabled one: a disabled control keeps the
  // style's greyed text.
  QPalette pal = widget_->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::WindowText, ToQColor(Font().Color));
    pal.setColor(group, QPalette::Text, ToQColor(Font().Color));
  }
  widget_->setPalette(pal);
}

namespace {

// The fields of a font value, as { Name: "MS Sans Serif"  Height: -11  Style: [fsBold] ... }.
const struct FontField {
  const char* name;
  // Writes one converted value into the font. Size and Height set the same member: Size 8 gives 8
  // * 96 / 72 = 10.67, rounded to 11 and stored as Height -11. If a value has both, the one
  // applied last counts.
  void (*set)(TFont&, const DefValue&);
} kFontFields[] = {
    {"Charset",
     [](TFont& f, const DefValue& v) {
       // Takes a number as it is, or a name. AsEnum gives the name's position in its list, so the
       // array and the list must keep the same order: "SYMBOL_CHARSET" is position 2 in both.
       f.Charset =
           v.kind == DefValue::Kind::kNumber
               ? v.AsInt()
               : std::array<int, 4>{
                     ANSI_CHARSET, DEFAULT_CHARSET, SYMBOL_CHARSET,
                     OEM_CHARSET}[v.AsEnum({"ANSI_CHARSET", "DEFAULT_CHARSET", "SYMBOL_CHARSET", "OEM_CHARSET"})];
     }},
    {"Color", [](TFont& f, const DefValue& v) { f.Color = v.AsColor(); }},
    {"Height", [](TFont& f, const DefValue& v) { f.Height = v.AsInt(); }},
    {"Name", [](TFont& f, const DefValue& v) { f.Name = v.AsString(); }},
    {"Size", [](TFont& f, const DefValue& v) { f.Height = -static_cast<int>(std::lround(v.AsInt() * 96.0 / 72.0)); }},
    {"Style",
     [](TFont& f, const DefValue& v) {
       if (v.kind != DefValue::Kind::kList) throw EPropertyError("Style: expected [fsBold, ...]");
       // Starts from an empty set, so the list replaces the styles the font had: an empty list
       // takes bold away.
       f.Style = TFontStyles();
       for (const auto& s : v.items)
         f.Style.Include(static_cast<TFontStyle>(s.AsEnum({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"})));
     }},
};

// Changes a copy of `start`, so fields that are not mentioned keep their values: { Height: -13 }
// alters nothing but the height. An unknown field raises before the caller reaches SetFont, and
// the control keeps its font.
TFont FontFrom(const TFont& start, const DefValue& v) {
  if (v.kind != DefValue::Kind::kObject) throw EPropertyError("expected { Name: ... Height: ... }");
  TFont f = start;
  for (const auto& [name, value] : v.fields) {
    const FontField* field = nullptr;
    for (const FontField& candidate : kFontFields)
      if (name == candidate.name) field = &candidate;
    if (!field) {
      std::string known;
      for (const FontField& candidate : kFontFields) known += (known.empty() ? "" : ", ") + std::string(candidate.name);
      throw EPropertyError("a font has no '" + name + "'; fields: " + known);
    }
    field->set(f, value);
  }
  return f;
}

}  // namespace

const PropertyTable& TControl::Properties() const {
  // Built at the first call and shared by the instances; the pointer to the base class's table
  // links the inherited properties in.
  static const PropertyTable table(
      &TComponent::Properties(),
      {
          props::Custom<TControl>("Left", [](TControl& c, const DefValue& v) { c.SetLeft(v.AsInt()); }),
          props::Custom<TControl>("Top", [](TControl& c, const DefValue& v) { c.SetTop(v.AsInt()); }),
          props::Custom<TControl>("Width", [](TControl& c, const DefValue& v) { c.SetWidth(v.AsInt()); }),
          props::Custom<TControl>("Height", [](TControl& c, const DefValue& v) { c.SetHeight(v.AsInt()); }),
          props::Custom<TControl>(
              "Bounds",
              [](TControl& c, const DefValue& v) {
                // The order is left, top, width, height: [8, 16, 120, 21] puts a control of 120 by
                // 21 at (8, 16).
                auto b = v.AsIntList(4);
                c.SetBounds(b[0], b[1], b[2], b[3]);
              },
              [](const TControl& c) {
                return "[" + std::to_string(c.Left()) + ", " + std::to_string(c.Top()) + ", " +
                       std::to_string(c.Width()) + ", " + std::to_string(c.Height()) + "]";
              }),
          props::String<TControl>("Caption", &TControl::Caption, &TControl::SetCaption),
          props::Bool<TControl>("Visible", &TControl::Visible, &TControl::SetVisible),
          props::Bool<TControl>("Enabled", &TControl::Enabled, &TControl::SetEnabled),
          props::Color<TControl>("Color", &TControl::Color, &TControl::SetColor),
          props::Custom<TControl>(
              "Font", [](TControl& c, const DefValue& v) { c.SetFont(FontFrom(c.Font(), v)); },
              [](const TControl& c) { return props::ShowFont(c.Font()); }),
          props::Bool<TControl>("ParentFont", &TControl::ParentFont, &TControl::SetParentFont),
          props::String<TControl>("Hint", &TControl::Hint, &TControl::SetHint),
          props::Ignored("ShowHint", &DefValue::AsBool),  // tooltips always show
      });
  return table;
}

// --- TWinControl ------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {}

TWinControl::~TWinControl() {
  // Controls placed here may outlive this one (the owner destroys them later):
  // take their widgets out so deleting ours does not delete theirs.
  for (TControl* c : controls_) {
    // Set directly and not through SetParent, which would erase from controls_ while this loop
    // walks over it. With parent_ null, the child's own destructor will not touch this list later.
    c->parent_ = nullptr;
    if (c->widget_) {
      c->widget_->hide();
      c->widget_->setParent(nullptr);
    }
  }
  controls_.clear();
  // The form must not go on pointing to a destroyed control as its active one.
  if (TForm* form = OwnerForm(); form && form != this && form->ActiveControl() == this) form->SetActiveControl(nullptr);
}

// Asks the whole chain, so a field on a hidden or disabled panel cannot take the focus. TabStop
// plays no part here.
bool TWinControl::CanFocus() const {
  QWidget* w = FocusWidget();
  return w && w->focusPolicy() != Qt::NoFocus && EnabledInChain() && VisibleInChain();
}

// The form is asked first, and when NoteFocus refuses, Qt's focus stays where it is. Nothing is
// returned: a caller that needs to know compares the form's ActiveControl() afterwards, as
// TypeText and Click do.
void TWinControl::SetFocus() {
  TForm* form = OwnerForm();
  if (form && form != this && !form->NoteFocus(this, false)) return;
  if (QWidget* w = FocusWidget()) w->setFocus(Qt::OtherFocusReason);
}

// Goes by the form's record of the active control, not by Qt's focus widget; false for a control
// without a form.
bool TWinControl::Focused() const {
  TForm* form = OwnerForm();
  return form && form->ActiveControl() == this;
}

const PropertyTable& TWinControl::Properties() const {
  static const PropertyTable table(
      &TControl::Properties(),
      {
          props::Int<TWinControl>("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder),
          props::Bool<TWinControl>("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop),
      },
      {
          props::EventOf<TWinControl>("OnExit", &TWinControl::OnExit),
          props::EventOf<TWinControl>("OnEnter", &TWinControl::OnEnter),
      });
  return table;
}

// --- TLabel -----------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel), label_(static_cast<QLabel*>(Widget())) {
  // Without this Qt guesses the format, and a caption that looks like HTML would be shown as
  // markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Switching it off applies the stored bounds again, because ApplyBounds may have made the widget
// larger than they are.
void TLabel::SetAutoSize(bool v) {
  auto_size_ = v;
  if (v)
    AdjustSize();
  else
    ApplyBounds();
}

// Sets the stored size to that of the text. While the form is loading, the bounds from the
// definition are kept and only the widget grows where the text needs it.
void TLabel::AdjustSize() {
  if (!auto_size_) return;
  TForm* form = OwnerForm();
  if (form && form->Loading()) {
    ApplyBounds();
    return;
  }
  QFontMetrics fm(ToQFont(Font()));
  SetBounds(Left(), Top(), fm.horizontalAdvance(ToQString(Caption())), fm.height());
}

void TLabel::ApplyBounds() {
  if (!Widget()) return;
  int w = Width(), h = Height();
  if (auto_size_) {
    // Our fonts are not the ones the bounds were made for: show all the text.
    QFontMetrics fm(ToQFont(Font()));
    // Only the widget grows, not the stored bounds: with a Width of 40 and a text 52 wide, the
    // widget becomes 52 and Width() still says 40.
    w = std::max(w, fm.horizontalAdvance(ToQString(Caption())));
    h = std::max(h, fm.height());
  }
  Widget()->setGeometry(Left(), Top(), w, h);
}

void TLabel::ApplyCaption() {
  label_->setText(ToQString(Caption()));
  AdjustSize();
}

// The text's measure depends on the font, so the size follows once the new font is set.
void TLabel::ApplyFont() {
  TControl::ApplyFont();
  AdjustSize();
}

void TLabel::ApplyColor() {
  // A label shows its parent through it unless it has a colour of its own.
  TControl::ApplyColor();
}

const PropertyTable& TLabel::Properties() const {
  static const PropertyTable table(&TControl::Properties(),
                                   {
                                       props::Bool<TLabel>("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize),
                                       props::Ignored("Transparent", &DefValue::AsBool),  // it shows its parent
                                   });
  return table;
}

// --- TGroupBox, TPanel ------------------------------------------------------

namespace {

// Qt's styles draw a group box's caption above its frame and move the frame
// down by the caption's height, so children placed from the box's corner
// cross the frame. This one draws the frame from half the caption's text
// height down, an etched line (shadow, then light) two pixels wide, and the
// caption over the top line, in the disabled colour when the box is disabled.
class GroupBoxWidget : public QGroupBox {
 public:
  static constexpr int kLine = 2;         // the etched line's width
  static constexpr int kCaptionLeft = 8;  // where the caption's text starts
  static constexpr int kCaptionGap = 2;   // the line stops this far either side of it

  // With a text height of 16 the frame starts at y = 8, level with the middle of the caption. The
  // height stops at 0 for a box lower than that.
  QRect Frame() const {
    int top = fontMetrics().height() / 2;
    return QRect(0, top, width(), std::max(0, height() - top));
  }
  // The area left within the etched line, two pixels in from the frame on every side.
  QRect Inside() const { return Frame().adjusted(kLine, kLine, -kLine, -kLine); }
  // The patch cleared for the caption, empty without a title. A text 40 wide gives right = 8 + 40
  // + 2 = 50, unless the box is too narrow; as QRect counts both corner points in, the patch runs
  // from x = 6 to 49, 44 pixels.
  QRect Caption() const {
    if (title().isEmpty()) return QRect();
    QFontMetrics fm = fontMetrics();
    int right = std::min(width() - kLine, kCaptionLeft + fm.horizontalAdvance(title()) + kCaptionGap);
    return QRect(QPoint(kCaptionLeft - kCaptionGap, 0), QPoint(right - 1, fm.height() - 1));
  }

 protected:
  // The order matters: first the frame, then the patch that wipes the top line behind the caption,
  // then the text on it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QRect frame = Frame();
    if (frame.width() > kLine && frame.height() > kLine) {
      p.setPen(palette().color(QPalette::Dark));
      // drawRect with a thin pen reaches one pixel beyond the rectangle's width. In a frame 100
      // wide the dark lines fall on x = 0 and 98 and the light ones on 1 and 99, so each side is
      // two pixels thick and stays within the frame.
      p.drawRect(frame.adjusted(0, 0, -kLine, -kLine));
      p.setPen(palette().color(QPalette::Light));
      p.drawRect(frame.adjusted(1, 1, -1, -1));
    }
    QRect caption = Caption();
    if (caption.isEmpty()) return;
    p.fillRect(caption, palette().brush(backgroundRole()));
    // The group is named outright, so the caption does not change colour when the window loses
    // activation.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    p.drawText(caption.adjusted(kCaptionGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
  }
};

}  // namespace

TGroupBox::TGroupBox(TComponent* owner)
    : TWinControl(owner, new GroupBoxWidget), box_(static_cast<QGroupBox*>(Widget())) {}

// Returning a widget here is what lets SetParent accept the box as a parent.
QWidget* TGroupBox::ClientWidget() const { return box_; }

// The cast holds because the constructor puts nothing but a GroupBoxWidget into box_.
QRect TGroupBox::InsideFrame() const { return static_cast<const GroupBoxWidget*>(box_)->Inside(); }

QRect TGroupBox::CaptionRect() const { return static_cast<const GroupBoxWidget*>(box_)->Caption(); }

void TGroupBox::ApplyCaption() { box_->setTitle(ToQString(Caption())); }

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new QFrame), frame_(static_cast<QFrame*>(Widget())) {
  // Created before any child control, so the caption lies beneath the controls placed on the panel
  // later.
  caption_label_ = new QLabel(frame_);
  caption_label_->setAlignment(Qt::AlignCenter);
  caption_label_->setTextFormat(Qt::PlainText);
  // Clicks on the caption pass through to the panel's frame.
  caption_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The layout manages only the caption label, stretching it over the panel. Controls placed
  // through SetParent are not added to it and keep their own bounds.
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(caption_label_);
  SetBevelOuter(bvRaised);
}

QWidget* TPanel::ClientWidget() const { return frame_; }

void TPanel::ApplyCaption() { caption_label_->setText(ToQString(Caption())); }

void TPanel::SetBevelOuter(TBevelCut v) {
  bevel_outer_ = v;
  switch (v) {
    case bvNone:
      frame_->setFrameStyle(QFrame::NoFrame);
      break;
    case bvLowered:
      frame_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      break;
    case bvRaised:
      frame_->setFrameStyle(QFrame::Panel | QFrame::Raised);
      break;
  }
}

const PropertyTable& TPanel::Properties() const {
  static const PropertyTable table(
      &TWinControl::Properties(),
      {
          props::Enum<TPanel, TBevelCut>("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter,
                                         {"bvNone", "bvLowered", "bvRaised"}),
      });
  return table;
}

// --- non-visual -------------------------------------------------------------

const PropertyTable& TDataSource::Properties() const {
  static const PropertyTable table(&TComponent::Properties(),
                                   {
                                       props::Custom<TDataSource>(
                                           "DataSet",
                                           [](TDataSource& d, const DefValue& v) {
                                             // The dataset is looked up by name at the moment the
                                             // property is applied, so it has to exist under the
                                             // same owner by then.
                                             const std::string& target = v.AsString();
                                             if (target.empty()) {
                                               d.SetDataSet(nullptr);
                                               return;
                                             }
                                             TComponent* c = d.Owner() ? d.Owner()->FindComponent(target) : nullptr;
                                             // A missing owner, an unknown name and a component of
                                             // another class all end as null here and raise the
                                             // same error.
                                             auto* ds = dynamic_cast<db::TClientDataSet*>(c);
                                             if (!ds) throw EPropertyError("no dataset '" + target + "'");
                                             d.SetDataSet(ds);
                                           },
                                           [](const TDataSource& d) {
                                             // The name belongs to the component side of the
                                             // object, so a dataset that is not a TComponent is
                                             // shown with an empty name.
                                             auto* named = dynamic_cast<const TComponent*>(d.DataSet());
                                             return props::ShowString(named ? named->Name() : "");
                                           }),
                                   });
  return table;
}

namespace {
// The constructors of these objects do the registering, during static initialization; no call from
// elsewhere in this code is needed.
const ComponentClassRegistrar<TLabel> kLabel("TLabel");
const ComponentClassRegistrar<TGroupBox> kGroupBox("TGroupBox");
const ComponentClassRegistrar<TPanel> kPanel("TPanel");
const ComponentClassRegistrar<TDataSource> kDataSource("TDataSource");
const ComponentClassRegistrar<TClientDataSet> kClientDataSet("TClientDataSet");
}  // namespace

}  // namespace forms
