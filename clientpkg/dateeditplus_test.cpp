/*
 * Puts dates into the masked date fields of a sample form by typed keys, code, pasting and the
 * drop-down calendar, then checks what the field shows, whether it counts as valid and which date
 * is read back. The table-driven tests run their cases on one field of one form, so a case starts
 * from whatever the one before it left there. Tests that pick a day in the calendar first set 5
 * March 2008, and the days they expect are counted from it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "clientpkg/settings.h"
#include "clientpkg/testdata/fixture.h"
#include "rtl/datetime.h"

using namespace forms;

using DateEditTest = PackageTest;

TEST_F(DateEditTest, UsesTheRegionalDateMask) {
  TfrmAmostra* form = Create();
  EXPECT_EQ("99/99/9999;1;_", form->depDataIni->EditMask());
  // Text drops the blank positions but keeps the slashes, so an empty field reads "//" and not "".
  // EditText is the one that shows the blanks.
  EXPECT_EQ("//", form->depDataIni->Text());
  EXPECT_EQ("__/__/____", form->depDataIni->EditText());
}

TEST_F(DateEditTest, ValidOnlyForAWholeRealDate) {
  // y, m and d are read only when valid is true. "120320" stops at 12/03/20 and must not be taken
  // for a two-digit year.
  struct {
    const char* typed;
    bool valid;
    int y, m, d;
  } cases[] = {
      {"31122008", true, 2008, 12, 31},
      {"29022008", true, 2008, 2, 29},  // leap year
      {"29022007", false, 0, 0, 0},
      {"31022008", false, 0, 0, 0},  // the mask does not know February
      {"120", false, 0, 0, 0},       // partial
      {"120320", false, 0, 0, 0},    // year not finished
      {"", false, 0, 0, 0},
      {"00002008", false, 0, 0, 0},
  };
  TfrmAmostra* form = Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(TypeText(*form->depDataIni, c.typed));
    EXPECT_EQ(c.valid, form->depDataIni->IsDateValid());
    if (c.valid) {
      EXPECT_EQ(rtl::EncodeDate(c.y, c.m, c.d), form->depDataIni->GetDate());
    } else {
      // Caught by hand because the message is checked too: it must quote the field's Text, which
      // for an empty field is '//'.
      try {
        form->depDataIni->GetDate();
        ADD_FAILURE() << "no EConvertError";
      } catch (const rtl::EConvertError& e) {
        EXPECT_NE(std::string::npos, e.Message().find("'" + form->depDataIni->Text() + "'")) << e.Message();
      }
    }
  }
}

// Text put in from code goes through the mask as typing does: what the mask
// has no place for is not shown, and the date read is the date shown.
TEST_F(DateEditTest, TextSetInCodeReadsAsShown) {
  // The mask fills from the left: in "01/01/10000" the year's four places take 1000 and the last 0
  // has nowhere to go, while the "x" of the second case is dropped without using up a place.
  struct {
    const char* set;
    const char* shown;
    int y, m, d;  // 0: no date
  } cases[] = {
      {"01/01/10000", "01/01/1000", 1000, 1, 1},  // four digits of year, never five
      {"x05/03/2008", "05/03/2008", 2008, 3, 5},
      {"1/1/2008", "1_/1_/2008", 0, 0, 0},  // a blank position is no date
  };
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    d->SetText(c.set);
    EXPECT_EQ(c.shown, d->EditText());
    EXPECT_EQ(c.y != 0, d->IsDateValid());
    if (c.y)
      EXPECT_EQ(rtl::EncodeDate(c.y, c.m, c.d), d->GetDate());
    else
      EXPECT_THROW(d->GetDate(), rtl::EConvertError);
  }
}

TEST_F(DateEditTest, PropertiesTakeEffect) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  // Nothing is set between Create() and these checks, so they see the values the form starts with.
  EXPECT_EQ(clBlue, d->ValidDateColor());
  EXPECT_EQ(clInfoBk, d->Color());
  EXPECT_FALSE(d->SaveTime());
  ASSERT_EQ(7u, d->NomeSemana().size());
  // The names are CP1252 and start at Sunday, so index 2 is Tuesday. The literal is split because
  // "a" is a hex digit and would otherwise be read as part of the \xE7 escape.
  EXPECT_EQ(
      "Ter\xE7"
      "a",
      d->NomeSemana()[2]);

  // Seven digits leave the year one short: the text keeps the font's own colour and there is no
  // weekday name.
  ASSERT_TRUE(TypeText(*d, "0503200"));  // not yet a date
  EXPECT_EQ(d->Font().Color, d->TextColor());
  EXPECT_EQ("", d->WeekdayName());
  ASSERT_TRUE(TypeText(*d, "05032008"));  // a Wednesday
  EXPECT_EQ(clBlue, d->TextColor());
  // The colour must also reach the Qt widget that paints the text, not just the component's own
  // property.
  EXPECT_EQ(QColor(0, 0, 255), d->LineEdit()->palette().color(QPalette::Text));
  EXPECT_EQ("Quarta", d->WeekdayName());
  EXPECT_EQ(QString("Quarta"), d->LineEdit()->toolTip());

  // SaveTime decides whether the time of day survives.
  double when = rtl::EncodeDate(2008, 3, 5) + rtl::EncodeTime(14, 30, 0, 0);
  // The date is set while SaveTime is still off, and only the day is read back. Switching SaveTime
  // on afterwards returns 14:30 without a second SetDate, so the field has to keep the time it was
  // given and apply the flag on reading.
  d->SetDate(when);
  EXPECT_EQ("05/03/2008", d->Text());
  EXPECT_EQ(rtl::EncodeDate(2008, 3, 5), d->GetDate());
  d->SetSaveTime(true);
  EXPECT_DOUBLE_EQ(when, d->GetDate());

  // A list that is too short is refused; the field works with seven names, one for each weekday.
  EXPECT_THROW(d->SetNomeSemana({"Domingo"}), EPropertyError);
}

TEST_F(DateEditTest, TheCalendarShowsTheWeekdayNamesAndSetsTheDate) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  d->SetDate(rtl::EncodeDate(2008, 3, 5));
  QWidget* popup = d->ShowCalendar();
  ASSERT_NE(nullptr, popup);
  // The column labels carry shortened names, while dayName shows the selected day's name in full.
  EXPECT_EQ(QString("Dom"), popup->findChild<QLabel*>("weekday0")->text());
  EXPECT_EQ(QString::fromUtf8("Sáb"), popup->findChild<QLabel*>("weekday6")->text());
  EXPECT_EQ(QString("Quarta"), popup->findChild<QLabel*>("dayName")->text());
  auto* calendar = popup->findChild<QCalendarWidget*>();
  ASSERT_NE(nullptr, calendar);
  EXPECT_EQ(QDate(2008, 3, 5), calendar->selectedDate());
  // Emitting the signal stands in for the user's choice, so this covers only what the field does
  // with a picked day; the mouse and the keys have tests of their own.
  emit calendar->activated(QDate(2008, 3, 9));
  EXPECT_EQ("09/03/2008", d->Text());
  EXPECT_FALSE(popup->isVisible());
}

TEST_F(DateEditTest, TheWeekdaysStandUnderTheMonthBarAndOneClickPicksADay) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  d->SetDate(rtl::EncodeDate(2008, 3, 5));
  QWidget* popup = d->ShowCalendar();
  auto* calendar = popup->findChild<QCalendarWidget*>();
  // These two object names are given by Qt to the calendar's inner widgets and are not part of its
  // documented interface. The assertion below stops the test if they can't be found.
  auto* bar = calendar->findChild<QWidget*>("qt_calendar_navigationbar");
  auto* days = calendar->findChild<QTableView*>("qt_calendar_calendarview");
  auto* names = popup->findChild<QWidget*>("weekdays");
  ASSERT_TRUE(bar && days && names);
  // The widgets have different parents, so their rectangles are brought into the popup's
  // coordinates before they are compared.
  auto in_popup = [popup](QWidget* w) { return QRect(w->mapTo(popup, QPoint(0, 0)), w->size()); };
  // QRect's bottom() is the last row inside the rectangle: a bar at 0 with height 30 ends at 29,
  // and names placed directly under it start at 30.
  EXPECT_GE(in_popup(names).top(), in_popup(bar).bottom());
  EXPECT_LE(in_popup(names).bottom(), in_popup(days).top());
  // Each name over its column of days.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    QWidget* name = names->findChild<QLabel*>(QString("weekday%1").arg(i));
    // Column positions are given in the viewport's coordinates, so the label's centre is mapped
    // there by way of the popup. A column at 40 with width 30 accepts centres from 40 to 69.
    int centre = days->viewport()->mapFrom(popup, name->mapTo(popup, name->rect().center())).x();
    EXPECT_GE(centre, days->columnViewportPosition(i));
    EXPECT_LT(centre, days->columnViewportPosition(i) + days->columnWidth(i));
  }

  // The first "9" of the grid is 9 March: a single click on it picks it.
  QModelIndex nine;
  // Days of the previous month that lead the grid are its last ones, so a scan row by row meets 9
  // March before any other 9. Hidden rows are passed over because they have no place to click.
  for (int r = 0; r < days->model()->rowCount() && !nine.isValid(); ++r)
    for (int c = 0; c < days->model()->columnCount() && !nine.isValid(); ++c)
      if (!days->isRowHidden(r) && days->model()->index(r, c).data().toString() == "9")
        nine = days->model()->index(r, c);
  ASSERT_TRUE(nine.isValid());
  // The click goes to the viewport, which is where an item view takes its mouse input and what
  // visualRect measures from.
  QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(nine).center());
  EXPECT_EQ("09/03/2008", d->Text());
  EXPECT_FALSE(popup->isVisible());
}

TEST_F(DateEditTest, ButtonBitmapIsTheCalendarButtonsPicture) {
  TfrmAmostra* form = Create();
  // XPM header: 16 wide, 16 high, one colour, one character per pixel. The colour line follows,
  // then 16 rows of 16 characters.
  std::vector<std::string> xpm = {"16 16 1 1", "# c #FF0000"};
  for (int i = 0; i < 16; ++i) xpm.push_back(std::string(16, '#'));
  form->depDataFin->SetButtonBitmap(TBitmap::FromXpm(xpm));
  EXPECT_EQ(16, form->depDataFin->ButtonBitmap().Width());
  QImage shown = form->depDataFin->CalendarButton()->icon().pixmap(16, 16).toImage();
  EXPECT_EQ(QColor(255, 0, 0), shown.pixelColor(8, 8));
}

// The calendar from the keyboard: Alt+Down or F4 opens it with the focus,
// the arrows move the day, Enter picks it, Esc closes it leaving the text.
TEST_F(DateEditTest, TheCalendarWorksFromTheKeyboard) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  d->SetDate(rtl::EncodeDate(2008, 3, 5));
  // The cases build on each other. From the 5th, Right and Down give 6 and then 13, which Return
  // picks; Left and Enter make it 12; the last Left moves to 11, but Escape leaves the text at 12.
  struct {
    Qt::Key open;
    Qt::KeyboardModifiers with;
    std::vector<Qt::Key> then;
    const char* text;
  } cases[] = {
      {Qt::Key_Down, Qt::AltModifier, {Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}, "13/03/2008"},
      {Qt::Key_F4, Qt::NoModifier, {Qt::Key_Left, Qt::Key_Enter}, "12/03/2008"},
      {Qt::Key_F4, Qt::NoModifier, {Qt::Key_Left, Qt::Key_Escape}, "12/03/2008"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QTest::keyClick(d->LineEdit(), c.open, c.with);
    auto* calendar = d->LineEdit()->findChild<QCalendarWidget*>();
    ASSERT_TRUE(calendar && calendar->window()->isVisible()) << "the key opens the calendar";
    // The focus belongs to a widget inside the calendar, hence the ancestor check instead of a
    // comparison with the calendar itself.
    QWidget* keys = QApplication::focusWidget();
    ASSERT_TRUE(keys && calendar->isAncestorOf(keys)) << "the calendar has the focus";
    for (Qt::Key k : c.then) QTest::keyClick(QApplication::focusWidget(), k);
    // The calendar is still read after it has closed, so closing must hide the popup and not
    // delete it on the spot.
    EXPECT_FALSE(calendar->window()->isVisible());
    EXPECT_EQ(c.text, d->Text());
  }
}

TEST_F(DateEditTest, TheCalendarCoversNeitherDateField) {
  TfrmAmostra* form = Create();
  QWidget* popup = form->depDataIni->ShowCalendar();
  // Lets the pending show and layout events run, so that the popup's geometry is final when it is
  // measured.
  QApplication::processEvents();
  for (TDateEditPlus* field : {form->depDataIni, form->depDataFin}) {
    const QRect where(field->LineEdit()->mapToGlobal(QPoint(0, 0)), field->LineEdit()->size());
    EXPECT_FALSE(popup->frameGeometry().intersects(where)) << field->Name();
  }
}

// A pasted whole date, ISO or regional, is that date; other text is typed in.
TEST_F(DateEditTest, APastedDate) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  // Surrounding blanks are ignored and one-digit days and months are padded, which SetText does
  // not do. 30 February is no date, so its digits 20080230 run through the mask and give
  // 20/08/0230.
  struct {
    const char* pasted;
    const char* text;
  } cases[] = {
      {"2008-03-15", "15/03/2008"},
      {" 2008-03-15\n", "15/03/2008"},
      {"15/03/2008", "15/03/2008"},
      {"5/3/2008", "05/03/2008"},
      {"15032008", "15/03/2008"},
      {"2008-02-30", "20/08/0230"},
      {"abc", "//"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    // Emptied first, or "abc", which has no digit for the mask, would leave the previous date
    // standing instead of "//".
    d->LineEdit()->clear();
    d->PasteText(c.pasted);
    EXPECT_EQ(c.text, d->Text());
  }
  // Ctrl+V goes the same way.
  QGuiApplication::clipboard()->setText("2008-03-15");
  d->LineEdit()->clear();
  // Through the mask alone the same digits would read 20/08/0315, so this result shows that the
  // key press reaches the date reading.
  QTest::keyClick(d->LineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ("15/03/2008", d->Text());
  EXPECT_TRUE(d->IsDateValid());
}

TEST_F(DateEditTest, TheTooltipGivesTheOrderUntilTheDateIsValid) {
  TfrmAmostra* form = Create();
  TDateEditPlus* d = form->depDataIni;
  EXPECT_EQ(QString("DD/MM/AAAA"), d->LineEdit()->toolTip());
  d->SetDate(rtl::EncodeDate(2008, 3, 5));
  EXPECT_EQ(QString("Quarta"), d->LineEdit()->toolTip());
}

// Qt's own texts, the field's context menu among them, are Portuguese.
TEST_F(DateEditTest, TheContextMenuIsPortuguese) {
  // Loaded before the menu is made, because Qt translates the menu's texts as it creates them.
  ASSERT_TRUE(LoadQtTranslations()) << "Qt's translations (qt6-translations-l10n) are not installed";
  TfrmAmostra* form = Create();
  // Qt hands the menu over to the caller, who has to delete it.
  std::unique_ptr<QMenu> menu(form->depDataIni->LineEdit()->createStandardContextMenu());
  QStringList texts;
  // Character 0x26 is the ampersand that marks a shortcut letter. It can stand inside a word and
  // would break the search for "Colar".
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text().remove(QChar(0x26));
  EXPECT_TRUE(texts.join('|').contains(QString::fromUtf8("Colar"))) << texts.join('|').toStdString();
  EXPECT_FALSE(texts.join('|').contains("Paste")) << texts.join('|').toStdString();
}
