// TCustomMaskEdit: the edit with an input mask, and the translation of our
// mask letters into Qt's.
#include <QLineEdit>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/definition.h"
#include "forms/detail/events.h"
#include "forms/properties.h"
#include "forms/qtconv.h"

namespace forms {

namespace {

// Our mask letters are those of the definitions ("0" a required digit, "9"
// an optional one ...); Qt's differ, and treat more letters as special.
QString ToQtMask(const std::string& edit_mask) {
  if (edit_mask.empty()) return QString();
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < edit_mask.size(); ++i) {
    char c = edit_mask[i];
    if (c == '\\' && i + 1 < edit_mask.size()) {
      parts.back() += c;
      parts.back() += edit_mask[++i];
    } else if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  const std::string& mask = parts[0];
  char blank = parts.size() > 2 && !parts[2].empty() ? parts[2][0] : '_';
  const std::string qt_special = "AaNnXx90Dd#HhBb><![]{}\\;";
  std::string out;
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    switch (c) {
      case '!':
        break;
      case '0':
        out += '9';
        break;
      case '9':
        out += '0';
        break;
      case '#':
        out += '#';
        break;
      case 'L':
        out += 'A';
        break;
      case 'l':
        out += 'a';
        break;
      case 'A':
        out += 'N';
        break;
      case 'a':
        out += 'n';
        break;
      case 'C':
        out += 'X';
        break;
      case 'c':
        out += 'x';
        break;
      case '>':
        out += '>';
        break;
      case '<':
        if (i + 1 < mask.size() && mask[i + 1] == '>') {
          out += '!';
          ++i;
        } else {
          out += '<';
        }
        break;
      case '\\':
        if (i + 1 < mask.size()) {
          out += '\\';
          out += mask[++i];
        }
        break;
      default:
        if (qt_special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
  }
  return ToQString(out) + ";" + ToQString(std::string(1, blank));
}

// The edit of a masked field. A click lands the text cursor where the mouse
// was, often past the end; in a field with nothing typed yet the operator
// would then fill only the last positions ("__/__/__01"). So while every
// position is blank the cursor goes to the first one, whatever brought the
// focus; a field with text keeps the click position.
class MaskLineEdit : public QLineEdit {
 public:
  void SetMask(const QString& qt_mask) {
    setInputMask(qt_mask);
    QLineEdit probe;
    probe.setInputMask(qt_mask);
    blank_ = probe.displayText();
    // The mask's literals ('/' of a date): what the blank text shows other
    // than the blank character.
    QChar blank = qt_mask.size() >= 2 && qt_mask[qt_mask.size() - 2] == ';' ? qt_mask.back() : QChar(' ');
    literals_.clear();
    for (QChar c : blank_) literals_.push_back(c != blank);
  }

 protected:
  // The cursor never rests before a literal, as in a desktop mask edit:
  // Right and End go on past it, Left and Home back over it; Shift extends
  // the selection the same way.
  void keyPressEvent(QKeyEvent* e) override {
    QLineEdit::keyPressEvent(e);
    if (inputMask().isEmpty() || (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) return;
    const bool mark = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
      case Qt::Key_Right:
      case Qt::Key_End:
        SkipLiterals(mark, true);
        break;
      case Qt::Key_Left:
      case Qt::Key_Home:
        SkipLiterals(mark, false);
        break;
      default:
        break;
    }
  }
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    ToFirstWhenBlank();
  }
  void mousePressEvent(QMouseEvent* e) override {
    QLineEdit::mousePressEvent(e);
    ToFirstWhenBlank();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLineEdit::mouseReleaseEvent(e);
    ToFirstWhenBlank();
  }

 private:
  bool LiteralAt(int p) const { return p >= 0 && p < static_cast<int>(literals_.size()) && literals_[p]; }
  void SkipLiterals(bool mark, bool forward) {
    if (!forward)
      while (LiteralAt(cursorPosition()) && cursorPosition() > 0) cursorBackward(mark);
    while (LiteralAt(cursorPosition())) cursorForward(mark);  // a literal first: the first position after it
  }
  void ToFirstWhenBlank() {
    if (!inputMask().isEmpty() && displayText() == blank_ && !hasSelectedText()) setCursorPosition(0);
  }
  QString blank_;
  std::vector<bool> literals_;
};

}  // namespace

TCustomMaskEdit::TCustomMaskEdit(TComponent* owner)
    : TWinControl(owner, new MaskLineEdit), edit_(static_cast<QLineEdit*>(Widget())) {
  edit_->setFocusPolicy(Qt::StrongFocus);
  detail::RegisterFocusWidget(edit_, this);
  detail::EnsureFocusTracking();
  QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString&) {
    TextChanged();
    TEventArgs args{this};
    FireEvent(OnChange, args, true);
  });
}

TCustomMaskEdit::~TCustomMaskEdit() {
  detail::UnregisterFocusWidget(edit_);
  QObject::disconnect(edit_, nullptr, edit_, nullptr);
}

std::string TCustomMaskEdit::Text() const { return FromQString(edit_->text()); }

void TCustomMaskEdit::SetText(const std::string& cp1252) { edit_->setText(ToQString(cp1252)); }

std::string TCustomMaskEdit::EditText() const { return FromQString(edit_->displayText()); }

void TCustomMaskEdit::SetEditMask(const std::string& mask) {
  edit_mask_ = mask;
  static_cast<MaskLineEdit*>(edit_)->SetMask(ToQtMask(mask));
}

bool TCustomMaskEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TCustomMaskEdit::SetReadOnly(bool v) { edit_->setReadOnly(v); }

QWidget* TCustomMaskEdit::FocusWidget() const { return edit_; }

void TCustomMaskEdit::ApplyColor() {
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Base, ToQColor(Color()));
  edit_->setPalette(pal);
}

void TCustomMaskEdit::TextChanged() {}

// Qt's own bound stands for no bound.
constexpr int kQtMaxLength = 32767;

int TCustomMaskEdit::MaxLength() const { return edit_->maxLength() == kQtMaxLength ? 0 : edit_->maxLength(); }

void TCustomMaskEdit::SetMaxLength(int v) { edit_->setMaxLength(v > 0 ? v : kQtMaxLength); }

const PropertyTable& TCustomMaskEdit::Properties() const {
  static const PropertyTable table(
      &TWinControl::Properties(),
      {
          props::String<TCustomMaskEdit>("Text", &TCustomMaskEdit::Text, &TCustomMaskEdit::SetText),
          props::String<TCustomMaskEdit>("EditMask", &TCustomMaskEdit::EditMask, &TCustomMaskEdit::SetEditMask),
          props::Bool<TCustomMaskEdit>("ReadOnly", &TCustomMaskEdit::ReadOnly, &TCustomMaskEdit::SetReadOnly),
          props::Int<TCustomMaskEdit>("MaxLength", &TCustomMaskEdit::MaxLength, &TCustomMaskEdit::SetMaxLength),
      },
      {props::EventOf<TCustomMaskEdit>("OnChange", &TCustomMaskEdit::OnChange)});
  return table;
}

namespace {
const ComponentClassRegistrar<TMaskEdit> kMaskEdit("TMaskEdit");
}  // namespace

}  // namespace forms
