// The export screen as drawn: rendered offscreen, every child of a group box
// lies inside the box's frame and below its caption, the frame is painted
// where the box says it is, and the disabled folder group shows greyed.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <set>
#include <string>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/expconssite.h"
#include "Cli_zmt07720/testdata/screen_fixture.h"

using namespace forms;

using namespace zmt07720::testing;

namespace {

class LayoutTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    IniProc();
    f_ = frmExpConsSite;
    picture_ = f_->Widget()->grab().toImage();
  }
  // `r` of `c`'s widget in the coordinates of the form's picture.
  QRect OnPicture(const forms::TControl& c, const QRect& r) const {
    return QRect(c.Widget()->mapTo(f_->Widget(), r.topLeft()), r.size());
  }
  // The darkest grey level in a part of the picture (0 black, 255 white).
  int Darkest(const QRect& r) const {
    int darkest = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, qGray(picture_.pixel(x, y)));
    return darkest;
  }
  TfrmExpConsSite* f_ = nullptr;
  QImage picture_;
};

TEST_F(LayoutTest, EveryChildLiesInsideItsGroupsFrameBelowItsCaption) {
  std::set<std::string> checked;
  for (size_t i = 0; i < f_->ComponentCount(); ++i) {
    auto* box = dynamic_cast<forms::TGroupBox*>(f_->Components(i));
    if (!box) continue;
    QRect inside = box->InsideFrame();
    QRect caption = box->CaptionRect();
    for (forms::TControl* c : box->Controls()) {
      SCOPED_TRACE(box->Name() + " > " + c->Name());
      QRect shown = c->Widget()->geometry();
      if (c->Name() == "lblDiretorio") {
        // The layout puts this captionless label below the content area's
        // bottom edge, where nothing of it shows; its numbers are kept.
        EXPECT_EQ(c->Caption(), "");
        EXPECT_FALSE(box->Widget()->rect().intersects(shown));
        continue;
      }
      EXPECT_TRUE(inside.contains(shown))
          << "inside " << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
      if (!caption.isEmpty()) {
        EXPECT_GT(shown.top(), caption.bottom());
      }
      checked.insert(c->Name());
    }
  }
  EXPECT_EQ(checked, (std::set<std::string>{"grbDiretorio", "medDiretorio", "grpPeriodo", "lblDataIni", "lblDataFin",
                                            "depDataIni", "depDataFin"}));
}

TEST_F(LayoutTest, TheFrameIsPaintedWhereTheBoxSaysWithTheCaptionOnItsTopLine) {
  for (forms::TGroupBox* box : {f_->grbDadosRel, f_->grbDiretorio, f_->grpPeriodo}) {
    SCOPED_TRACE(box->Name());
    QRect inside = box->InsideFrame();
    // A column near the right edge, where no child is: the top line just
    // above the inside, the box's background within.
    int x = inside.right() - 1;
    QRect line = OnPicture(*box, QRect(x, inside.top() - 1, 1, 1));
    QRect within = OnPicture(*box, QRect(x, inside.top() + 1, 1, 1));
    EXPECT_NE(picture_.pixel(line.topLeft()), picture_.pixel(within.topLeft()));
    QRect above = OnPicture(*box, QRect(x, 0, 1, inside.top() - 2));
    for (int y = above.top(); y <= above.bottom(); ++y)
      EXPECT_EQ(picture_.pixel(above.left(), y), picture_.pixel(within.topLeft())) << "row " << y;

    QRect caption = box->CaptionRect();
    if (box->Caption().empty()) {
      EXPECT_TRUE(caption.isEmpty());
      continue;
    }
    // The caption's text spans the top line.
    EXPECT_LT(caption.top(), inside.top() - 2);
    EXPECT_GT(caption.bottom(), inside.top() - 1);
    EXPECT_LT(Darkest(OnPicture(*box, caption)), 200) << "the caption is drawn";
  }
}

TEST_F(LayoutTest, TheDisabledFolderGroupAndItsEditShowGreyed) {
  int enabled_caption = Darkest(OnPicture(*f_->grpPeriodo, f_->grpPeriodo->CaptionRect()));
  int disabled_caption = Darkest(OnPicture(*f_->grbDiretorio, f_->grbDiretorio->CaptionRect()));
  EXPECT_GT(disabled_caption, enabled_caption + 60);

  QLineEdit* folder = f_->medDiretorio->LineEdit();
  EXPECT_FALSE(folder->isEnabled());
  int folder_text = Darkest(OnPicture(*f_->medDiretorio, folder->rect().adjusted(3, 3, -3, -3)));
  int label_text = Darkest(OnPicture(*f_->lblDataIni, f_->lblDataIni->Widget()->rect()));
  EXPECT_GT(folder_text, label_text + 60);
}

}  // namespace
