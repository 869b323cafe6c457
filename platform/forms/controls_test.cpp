#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

#include "forms/automation.h"
#include "forms/controls.h"
#include "forms/definition.h"
#include "forms/form.h"

using namespace forms;

namespace {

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

TEST(MaskEdit, TextLeavesOutTheBlanksEditTextShowsThem) {
  struct {
    const char* typed;
    const char* text;
    const char* edit_text;
  } cases[] = {
      {"", "//", "__/__/____"},
      {"12/0", "12/0/", "12/0_/____"},
      {"31022008", "31/02/2008", "31/02/2008"},
      {"1a2", "12//", "12/__/____"},  // a letter has no place in a digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EditOnForm f;
    f.edit->SetEditMask("99/99/9999;1;_");
    ASSERT_TRUE(TypeText(*f.edit, c.typed));
    EXPECT_EQ(c.text, f.edit->Text());
    EXPECT_EQ(c.edit_text, f.edit->EditText());
  }
}

TEST(MaskEdit, TextIsCp1252BothWays) {
  EditOnForm f;
  f.edit->SetText("A\x80\xE7\xE3o");
  EXPECT_EQ(QString::fromUtf8("A€ção"), f.edit->LineEdit()->text());
  EXPECT_EQ("A\x80\xE7\xE3o", f.edit->Text());
  ASSERT_TRUE(TypeText(*f.edit, "Per\xEDodo"));
  EXPECT_EQ("Per\xEDodo", f.edit->Text());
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
  label->SetAutoSize(true);
  int wide = label->Width();
  EXPECT_GT(wide, 0);
  label->SetCaption("D");
  EXPECT_LT(label->Width(), wide);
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
  Click(*button);
  EXPECT_EQ(1, clicks);
}

TEST(Bitmap, FromXpmLinesOrAClearError) {
  std::vector<std::string> xpm = {"16 16 2 1", ". c None", "# c #000080"};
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
  } cases[] = {{"clBlue", clBlue}, {"clBtnFace", clBtnFace}, {"clInfoBk", clInfoBk},
               {"clWindowText", clWindowText}};
  for (const auto& c : cases) {
    TColor got = 0;
    ASSERT_TRUE(ColorFromName(c.name, got)) << c.name;
    EXPECT_EQ(c.color, got);
    EXPECT_EQ(c.name, ColorToName(c.color));
  }
  TColor ignored;
  EXPECT_FALSE(ColorFromName("clBlu", ignored));
  EXPECT_EQ(0x00FF0000, clBlue) << "plain colours are 00BBGGRR";
}
