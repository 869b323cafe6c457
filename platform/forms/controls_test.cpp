/*
 * Drives the edits, label, speed button, bitmap and colour names as a form or an operator would,
 * and compares what the getters report with what the Qt widget holds. The mask edit tests set a
 * mask or text through the control, send it keys or clicks, then read Text, EditText or the inner
 * line edit's cursor and selection. The typing and cursor tables build a fresh form for each row,
 * so no row depends on what an earlier one left; the click table reuses one form and resets it by
 * hand.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "forms/automation.h"
#include "forms/controls.h"
#include "forms/definition.h"
#include "forms/form.h"
#include "rtl/exceptions.h"

using namespace forms;

namespace {

// The edit takes the form as owner and parent, so it is made in the constructor's body, once the
// form member exists. The form is shown because a control can take the focus only while its whole
// chain is visible.
struct EditOnForm {
  EditOnForm() {
    edit = new TMaskEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(4, 4, 120, 21);
    form.Show();
  }
  TForm form;
  TMaskEdit* edit;
};

}  // namespace

// Text drops the blanks but keeps the literals: after 12/0 the field shows 12/0_/____ and Text is
// 12/0/. A typed '/' moves on even when the part before it is half filled, so 1/2/2008 puts the 2
// in the month.
TEST(MaskEdit, TextLeavesOutTheBlanksEditTextShowsThem) {
  struct {
    const char* typed;
    const char* text;
    const char* edit_text;
    bool refused;  // a key had no place: typing says so, the field shows what it took
  } cases[] = {
      {"", "//", "__/__/____", false},
      {"12/0", "12/0/", "12/0_/____", false},
      {"31022008", "31/02/2008", "31/02/2008", false},
      {"31/02/2008", "31/02/2008", "31/02/2008", false},  // the separators the cursor passes
      {"1/2/2008", "1/2/2008", "1_/2_/2008", false},
      {"1a2", "1//", "1_/__/____", true},                 // a letter has no place in a digit
      {"01/01/10000", "01/01/1000", "01/01/1000", true},  // nor a fifth digit of the year
      {"01.01.2008", "01//", "01/__/____", true},         // nor another separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EditOnForm f;
    f.edit->SetName("edtData");
    f.edit->SetEditMask("99/99/9999;1;_");
    // Typing ends at the first key refused: in 1a2 the 2 never arrives and the field stays
    // 1_/__/____. The message quotes the control's name, the whole input and the field as shown.
    if (c.refused) {
      try {
        TypeText(*f.edit, c.typed);
        ADD_FAILURE() << "no EConvertError";
      } catch (const rtl::EConvertError& e) {
        EXPECT_EQ("edtData cannot hold '" + std::string(c.typed) + "' (it took '" + c.edit_text + "')", e.Message());
      }
    } else {
      ASSERT_TRUE(TypeText(*f.edit, c.typed));
    }
    // Holds for refused input too, since the keys taken before the refusal stay in the field.
    EXPECT_EQ(c.text, f.edit->Text());
    EXPECT_EQ(c.edit_text, f.edit->EditText());
  }
}

TEST(MaskEdit, AClickIntoABlankFieldStartsTypingAtTheFirstPosition) {
  EditOnForm f;
  auto* other = new TMaskEdit(&f.form);  // where the focus comes from
  other->SetParent(&f.form);
  other->SetBounds(4, 30, 120, 21);
  f.edit->SetEditMask("99/99/9999;1;_");
  QLineEdit* line = f.edit->LineEdit();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.form.Window()));  // Qt's clicks focus only there
  QPoint right_end(line->width() - 4, line->height() / 2);
  struct {
    const char* what;
    std::function<void()> click;
  } clicks[] = {
      {"forms::Click (the middle)", [&] { Click(*f.edit); }},
      {"a mouse click at the right end", [&] { QTest::mouseClick(line, Qt::LeftButton, {}, right_end); }},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.what);
    // The second pass would otherwise start from the date the first one typed, and a filled field
    // keeps the clicked position instead of going to 0.
    f.edit->SetText("");
    // The focus has to be elsewhere first, so that the click is what brings it into the edit.
    other->SetFocus();
    c.click();
    ASSERT_EQ(f.edit, f.form.ActiveControl());
    EXPECT_EQ(0, line->cursorPosition());
    // Qt's digit keys are consecutive, so '3' gives Key_0 + 3. Eight digits fill the ten positions
    // because the cursor passes both separators by itself.
    for (char d : std::string("01032008")) PressKey(*f.edit, Qt::Key_0 + (d - '0'), std::string(1, d));
    EXPECT_EQ("01/03/2008", f.edit->EditText());
  }

  // A filled field keeps the place the operator clicked, to correct one digit.
  ASSERT_EQ("01/03/2008", f.edit->EditText());
  other->SetFocus();
  // Walks right one pixel at a time until Qt maps the point to position 4, between the two digits
  // of the month, so the test relies on no font width. Without a match x ends at the widget's
  // width, which the next assertion catches.
  QPoint in_month(0, line->height() / 2);
  while (in_month.x() < line->width() && line->cursorPositionAt(in_month) != 4) in_month.rx()++;
  ASSERT_LT(in_month.x(), line->width()) << "no point of the text lies before position 4";
  QTest::mouseClick(line, Qt::LeftButton, {}, in_month);
  EXPECT_EQ(4, line->cursorPosition());
  EXPECT_EQ(f.edit, f.form.ActiveControl());
}

// The cursor skips the date's '/' as a desktop mask edit's does: it never
// rests before one, whichever key moves it, with or without Shift.
TEST(MaskEdit, TheCursorSkipsTheLiterals) {
  // Positions count the characters before the cursor, from 0 to 10 in 01/03/2008. With Shift,
  // going from 1 to 3 selects characters 1 and 2, which are "1/".
  struct {
    int from;
    Qt::Key key;
    bool shift;
    int to;             // the cursor after the key
    const char* marks;  // the text selected then
  } cases[] = {
      {1, Qt::Key_Right, false, 3, ""},   // 01|/03 -> 01/|03
      {4, Qt::Key_Right, false, 6, ""},   // 01/03|/ -> 01/03/|
      {3, Qt::Key_Left, false, 1, ""},    // back over '/' to the second digit of the day
      {6, Qt::Key_Left, false, 4, ""},    //
      {0, Qt::Key_Right, false, 1, ""},   // between digits: one step
      {1, Qt::Key_Right, true, 3, "1/"},  // Shift takes the '/' into the selection
      {3, Qt::Key_Left, true, 1, "1/"},   //
      {7, Qt::Key_Home, false, 0, ""},    //
      {0, Qt::Key_End, false, 10, ""},    //
      {7, Qt::Key_Home, true, 0, "01/03/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + QKeySequence(c.key).toString().toStdString() +
                 (c.shift ? " with Shift" : ""));
    EditOnForm f;
    f.edit->SetEditMask("99/99/9999;1;_");
    f.edit->SetText("01/03/2008");
    QLineEdit* line = f.edit->LineEdit();
    // Placed directly on the line edit, so only the key under test moves the cursor through the
    // control's handling.
    line->setCursorPosition(c.from);
    QTest::keyClick(line, c.key, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_EQ(c.to, line->cursorPosition());
    EXPECT_EQ(c.marks, line->selectedText().toStdString());
  }
}

TEST(MaskEdit, TextIsCp1252BothWays) {
  EditOnForm f;
  f.edit->SetText("A\x80\xE7\xE3o");
  EXPECT_EQ(QString::fromUtf8("A€ção"), f.edit->LineEdit()->text());
  EXPECT_EQ("A\x80\xE7\xE3o", f.edit->Text());
  // Typing replaces the text set above rather than adding to it: only the new word is read back.
  ASSERT_TRUE(TypeText(*f.edit, "Per\xEDodo"));
  EXPECT_EQ("Per\xEDodo", f.edit->Text());
  // Set on the Qt widget itself, which holds Unicode, so the fault appears only when Text converts
  // to CP1252.
  f.edit->LineEdit()->setText(QString::fromUtf8("✓"));
  EXPECT_THROW(f.edit->Text(), rtl::EConvertError) << "no silent '?'";
}

TEST(Label, AutoSizeFollowsTheCaptionOnlyWhenOn) {
  TForm form;
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetBounds(6, 18, 73, 13);
  label->SetAutoSize(false);
  label->SetCaption("Data Inicial");
  EXPECT_EQ(73, label->Width());
  // Turning AutoSize on resizes at once to the caption already there, without waiting for the next
  // change.
  label->SetAutoSize(true);
  int wide = label->Width();
  EXPECT_GT(wide, 0);
  label->SetCaption("D");
  EXPECT_LT(label->Width(), wide);
  // Sizing to the text changes the width and leaves the left edge in place.
  EXPECT_EQ(6, label->Left());
}

TEST(SpeedButton, TakesNoFocusAndClicksOnlyWhenEnabled) {
  TForm form;
  auto* button = new TSpeedButton(&form);
  button->SetParent(&form);
  int clicks = 0;
  button->OnClick.handler = [&](TEventArgs& e) {
    EXPECT_EQ(button, e.Sender);
    ++clicks;
  };
  EXPECT_EQ(Qt::NoFocus, button->Widget()->focusPolicy());
  Click(*button);
  button->SetEnabled(false);
  // A click on the disabled button is ignored, so the count stays at 1.
  Click(*button);
  EXPECT_EQ(1, clicks);
}

TEST(Bitmap, FromXpmLinesOrAClearError) {
  std::vector<std::string> xpm = {"16 16 2 1", ". c None", "# c #000080"};
  // Row i has its '#' in column i: row 3 is 3 dots, '#', 12 dots, always the 16 characters the
  // header promises.
  for (int i = 0; i < 16; ++i) xpm.push_back(std::string(i, '.') + "#" + std::string(15 - i, '.'));
  TBitmap b = TBitmap::FromXpm(xpm);
  EXPECT_EQ(16, b.Width());
  EXPECT_EQ(16, b.Height());
  EXPECT_THROW(TBitmap::FromXpm({"not a picture"}), EPropertyError);
  EXPECT_THROW(TBitmap::FromXpm({}), EPropertyError);
  xpm.pop_back();  // a row short: rejected before Qt reads past the end
  EXPECT_THROW(TBitmap::FromXpm(xpm), EPropertyError);
}

TEST(Colors, NamesAndValuesBothWays) {
  struct {
    const char* name;
    TColor color;
  } cases[] = {{"clBlue", clBlue}, {"clBtnFace", clBtnFace}, {"clInfoBk", clInfoBk}, {"clWindowText", clWindowText}};
  for (const auto& c : cases) {
    TColor got = 0;
    ASSERT_TRUE(ColorFromName(c.name, got)) << c.name;
    EXPECT_EQ(c.color, got);
    EXPECT_EQ(c.name, ColorToName(c.color));
  }
  TColor ignored;
  // A name must match in full; the start of a known one is not enough.
  EXPECT_FALSE(ColorFromName("clBlu", ignored));
  EXPECT_EQ(0x00FF0000, clBlue) << "plain colours are 00BBGGRR";
}
