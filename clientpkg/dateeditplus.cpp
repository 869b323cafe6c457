#include "clientpkg/dateeditplus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <QBoxLayout>
#include <QCalendarWidget>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

#include "forms/definition.h"
#include "forms/properties.h"
#include "forms/qtconv.h"
#include "rtl/formatsettings.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"

using forms::ToQColor;
using forms::ToQString;

namespace {

// The regional short date as a mask: two digits for day and month, four for
// the year, in the regional order, with the regional separator.
std::string RegionalDateMask() {
  // The part after the first semicolon keeps the separators in the text, and the last part makes
  // the underscore stand for a blank position. With '/' the day-first and month-first orders both
  // give 99/99/9999;1;_.
  const auto& fs = rtl::GetFormatSettings();
  std::string sep(1, fs.date_separator);
  if (fs.date_order == rtl::DateOrder::kYMD) return "9999" + sep + "99" + sep + "99;1;_";
  return "99" + sep + "99" + sep + "9999;1;_";
}

QIcon DefaultCalendarIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0x40, 0x40, 0x40));
  p.setBrush(Qt::white);
  p.drawRect(1, 2, 13, 12);
  p.fillRect(2, 3, 12, 3, QColor(0x00, 0x00, 0x80));
  // Draws the days as two rows of four squares, at y 8 and 11 and x 3, 6, 9 and 12.
  for (int y = 8; y < 14; y += 3)
    for (int x = 3; x < 14; x += 3) p.fillRect(x, y, 2, 2, QColor(0x40, 0x40, 0x40));
  return QIcon(pm);
}

// The regional order as the operator reads it: "DD/MM/AAAA".
std::string RegionalDateHint() {
  const auto& fs = rtl::GetFormatSettings();
  std::string sep(1, fs.date_separator);
  switch (fs.date_order) {
    case rtl::DateOrder::kYMD:
      return "AAAA" + sep + "MM" + sep + "DD";
    case rtl::DateOrder::kMDY:
      return "MM" + sep + "DD" + sep + "AAAA";
    default:
      return "DD" + sep + "MM" + sep + "AAAA";
  }
}

}  // namespace

// The field's keys and menu: Alt+Down or F4 opens the calendar, and a paste
// (Ctrl+V, Shift+Insert, the menu's) goes through PasteText.
class TDateEditPlus::Keys : public QObject {
 public:
  explicit Keys(TDateEditPlus& owner) : owner_(owner) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) ||
          (key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier)) {
        owner_.ShowCalendar();
        return true;
      }
      if (key->matches(QKeySequence::Paste)) {
        if (!owner_.LineEdit()->isReadOnly()) owner_.PasteText(ClipboardText());
        return true;
      }
    } else if (event->type() == QEvent::ContextMenu) {
      auto* e = static_cast<QContextMenuEvent*>(event);
      QMenu* menu = owner_.LineEdit()->createStandardContextMenu();
      menu->setAttribute(Qt::WA_DeleteOnClose);
      if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        QObject::disconnect(paste, &QAction::triggered, nullptr, nullptr);
        QObject::connect(paste, &QAction::triggered, owner_.LineEdit(), [this] { owner_.PasteText(ClipboardText()); });
      }
      menu->popup(e->globalPos());
      return true;
    }
    return false;
  }

 private:
  static std::string ClipboardText() {
    try {
      return forms::FromQString(QGuiApplication::clipboard()->text());
    } catch (const std::exception&) {
      return "";  // nothing CP1252 can hold is a date
    }
  }
  TDateEditPlus& owner_;
};

TDateEditPlus::TDateEditPlus(forms::TComponent* owner) : forms::TCustomMaskEdit(owner) {
  SetEditMask(RegionalDateMask());
  button_ = LineEdit()->addAction(DefaultCalendarIcon(), QLineEdit::TrailingPosition);
  QObject::connect(button_, &QAction::triggered, LineEdit(), [this] { ShowCalendar(); });
  keys_ = new Keys(*this);
  keys_->setParent(LineEdit());
  LineEdit()->installEventFilter(keys_);
  UpdateLook();
}

void TDateEditPlus::PasteText(const std::string& cp1252) {
  // A whole date, in ISO form or in the regional one, is that date.
  static const QRegularExpression iso(QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})\\s*$"));
  const QString text = ToQString(cp1252);
  const QRegularExpressionMatch m = iso.match(text);
  rtl::TDateTime d;
  if (m.hasMatch()) {
    if (rtl::TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), d)) {
      SetDate(d + time_of_day_);
      return;
    }
  } else if (QRegularExpression(QStringLiteral("^\\s*\\d+\\D\\d+\\D\\d{4}\\s*$")).match(text).hasMatch() ||
             QRegularExpression(QStringLiteral("^\\s*\\d{4}\\D\\d+\\D\\d+\\s*$")).match(text).hasMatch()) {
    if (rtl::TryStrToDate(forms::FromQString(text.trimmed()), d)) {
      SetDate(d + time_of_day_);
      return;
    }
  }
  // Anything else goes in as typed: the mask takes the digits it has room for.
  LineEdit()->insert(text);
}

TDateEditPlus::~TDateEditPlus() {
  // The line edit may already be gone here. If it is not, the click handler has to be cut off, as
  // it captures this object.
  if (LineEdit()) QObject::disconnect(button_, nullptr, LineEdit(), nullptr);
  delete popup_;
}

bool TDateEditPlus::IsDateValid() const {
  std::string shown = EditText();
  // Blanks are looked for in EditText(), where they show as underscores; Text() gives them as
  // spaces.
  if (shown.find('_') != std::string::npos) return false;  // a position left blank
  rtl::TDateTime ignored;
  return rtl::TryStrToDate(Text(), ignored);
}

rtl::TDateTime TDateEditPlus::GetDate() const {
  if (EditText().find('_') != std::string::npos)
    throw rtl::EConvertError(rtl::FmtLoadStr(rtl::res::SInvalidDate, {Text()}));
  // A value of 39512.75 given to SetDate leaves 0.75 in time_of_day_, so this returns 39512.75
  // with save_time_ set and 39512 without it.
  rtl::TDateTime d = std::floor(rtl::StrToDate(Text()));
  return save_time_ ? d + time_of_day_ : d;
}

void TDateEditPlus::SetDate(rtl::TDateTime value) {
  double day = std::floor(value);
  time_of_day_ = value - day;
  SetText(rtl::DateToStr(day));
}

void TDateEditPlus::SetValidDateColor(forms::TColor c) {
  valid_date_color_ = c;
  UpdateLook();
}

void TDateEditPlus::SetNomeSemana(std::vector<std::string> names) {
  // Refused before the assignment, so the former names stay. Code that indexes the list by weekday
  // relies on it having seven entries.
  if (names.size() != 7)
    throw forms::EPropertyError("expected seven weekday names, Sunday first, got " + std::to_string(names.size()));
  nome_semana_ = std::move(names);
  UpdateLook();
}

void TDateEditPlus::SetButtonBitmap(const forms::TBitmap& b) {
  button_bitmap_ = b;
  button_->setIcon(b.Empty() ? DefaultCalendarIcon() : QIcon(QPixmap::fromImage(b.Image())));
}

forms::TColor TDateEditPlus::TextColor() const { return IsDateValid() ? valid_date_color_ : Font().Color; }

std::string TDateEditPlus::WeekdayName() const {
  // The validity test also protects the next line, since GetDate() throws on an incomplete or
  // wrong date.
  if (nome_semana_.size() != 7 || !IsDateValid()) return "";
  int dow = rtl::DecodeDateTime(GetDate()).day_of_week;  // 1 = Sunday
  return nome_semana_[dow - 1];
}

void TDateEditPlus::TextChanged() { UpdateLook(); }

void TDateEditPlus::ApplyFont() {
  // The base class goes first. TextColor() falls back on the font's colour, so the palette has to
  // be worked out again after a font change.
  forms::TCustomMaskEdit::ApplyFont();
  UpdateLook();
}

void TDateEditPlus::UpdateLook() {
  QPalette pal = LineEdit()->palette();
  // The enabled colours only: disabled, the text greys as the style has it.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    pal.setColor(group, QPalette::Text, ToQColor(TextColor()));
  LineEdit()->setPalette(pal);
  // A valid date tells its weekday; otherwise the order the date is typed in.
  const std::string weekday = WeekdayName();
  LineEdit()->setToolTip(ToQString(weekday.empty() ? RegionalDateHint() : weekday));
}

QWidget* TDateEditPlus::ShowCalendar() {
  delete popup_;
  popup_ = new QWidget(LineEdit(), Qt::Popup);
  auto* layout = new QVBoxLayout(popup_);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* day_name = new QLabel(popup_);
  day_name->setObjectName("dayName");
  day_name->setAlignment(Qt::AlignCenter);
  layout->addWidget(day_name);
  auto* calendar = new QCalendarWidget(popup_);
  calendar->setFirstDayOfWeek(Qt::Sunday);
  // No week numbers: the seven day columns fill the width, under the names.
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  if (nome_semana_.size() == 7) {
    // The header shows our names, not the locale's, in the calendar's own
    // column: under the month bar, over the days.
    calendar->setHorizontalHeaderFormat(QCalendarWidget::NoHorizontalHeader);
    auto* header = new QWidget(calendar);
    header->setObjectName("weekdays");
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    auto* row = new QGridLayout(header);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    for (int i = 0; i < 7; ++i) {
      auto* l = new QLabel(ToQString(nome_semana_[i].substr(0, 3)), header);
      l->setObjectName(QString("weekday%1").arg(i));
      l->setAlignment(Qt::AlignCenter);
      row->addWidget(l, 0, i);
      row->setColumnStretch(i, 1);
    }
    auto* column = qobject_cast<QBoxLayout*>(calendar->layout());
    if (column && column->count() >= 2)
      column->insertWidget(1, header);  // after the month bar
    else
      layout->addWidget(header);
  }
  layout->addWidget(calendar);
  auto show_name = [this, day_name](QDate d) {
    if (nome_semana_.size() == 7) day_name->setText(ToQString(nome_semana_[d.dayOfWeek() % 7]));
  };
  if (IsDateValid()) {
    int y, m, d;
    rtl::DecodeDate(GetDate(), y, m, d);
    calendar->setSelectedDate(QDate(y, m, d));
  }
  show_name(calendar->selectedDate());
  QObject::connect(calendar, &QCalendarWidget::selectionChanged, popup_,
                   [calendar, show_name] { show_name(calendar->selectedDate()); });
  // A click on a day picks it, as Enter on the selected day does.
  auto pick = [this](QDate d) {
    SetDate(rtl::EncodeDate(d.year(), d.month(), d.day()) + time_of_day_);
    popup_->hide();
  };
  QObject::connect(calendar, &QCalendarWidget::activated, popup_, pick);
  QObject::connect(calendar, &QCalendarWidget::clicked, popup_, pick);
  // Beside the field, not under it, so that it covers no other field of the
  // period; within the screen.
  popup_->adjustSize();
  QPoint at = LineEdit()->mapToGlobal(QPoint(LineEdit()->width(), 0));
  if (QScreen* screen = LineEdit()->screen()) {
    const QRect avail = screen->availableGeometry();
    if (at.x() + popup_->width() > avail.right() + 1)
      at.setX(LineEdit()->mapToGlobal(QPoint(0, 0)).x() - popup_->width());
    at.setX(std::max(avail.left(), at.x()));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - popup_->height())));
  }
  popup_->move(at);
  popup_->show();
  // The keyboard works the calendar: arrows move the day, Enter picks it,
  // Esc closes it.
  calendar->setFocus(Qt::PopupFocusReason);
  return popup_;
}

const forms::PropertyTable& TDateEditPlus::Properties() const {
  namespace props = forms::props;
  // Built on the first call and then shared by all instances; it links to the base class's table,
  // so inherited properties stay reachable.
  static const forms::PropertyTable table(
      &forms::TCustomMaskEdit::Properties(),
      {
          props::Color<TDateEditPlus>("ValidDateColor", &TDateEditPlus::ValidDateColor,
                                      &TDateEditPlus::SetValidDateColor),
          props::StringList<TDateEditPlus>("NomeSemana", &TDateEditPlus::NomeSemana, &TDateEditPlus::SetNomeSemana),
          props::Bool<TDateEditPlus>("SaveTime", &TDateEditPlus::SaveTime, &TDateEditPlus::SetSaveTime),
          props::Custom<TDateEditPlus>(
              "ButtonBitmap",
              [](TDateEditPlus& d, const forms::DefValue& v) {
                d.SetButtonBitmap(forms::TBitmap::FromXpm(v.AsStringList()));
              },
              [](const TDateEditPlus& d) { return props::ShowPicture(d.ButtonBitmap()); }),
      });
  return table;
}

namespace {
const forms::ComponentClassRegistrar<TDateEditPlus> kDateEditPlus("TDateEditPlus");
}
