/*
 * Checks message boxes from the plain functions (escape answers, line breaks, window type,
 * unbreakable text) up to real Qt boxes on screen. Tests that go through MessageDlg first put a
 * presenter in place for their own scope, either a scripted one that records requests or the Qt
 * one. With the Qt presenter MessageDlg blocks until the box is answered, so the action that
 * answers it has to be scheduled before the call. Layout checks build a TMessageBox directly
 * instead and never enter a modal loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include "forms/automation.h"
#include "forms/dialogs.h"
#include "forms/formsconsts.h"
#include "forms/messagebox.h"
#include "forms/qtconv.h"
#include "forms/scriptedpresenter.h"
#include "forms/testdata/fixture.h"
#include "testing/resources.h"

using namespace forms;

TEST(ScriptedPresenter, RecordsEveryBoxAndAnswersAsTold) {
  auto boxes = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped(boxes);
  boxes->Answer(mrYes);
  EXPECT_EQ(mrYes, MessageDlg("Confirma opera\xE7\xE3o?", mtConfirmation, {mbYes, mbNo}, 0));
  // Nothing queued: the box is closed as with Escape.
  EXPECT_EQ(mrNo, MessageDlg("Substituir?", mtConfirmation, {mbYes, mbNo}, 0));
  // The queue is still empty here, but the only button is OK, so the escape answer is mrOk rather
  // than mrNo.
  EXPECT_EQ(mrOk, MessageDlg("Pronto.", mtInformation, {mbOK}, 7));
  ASSERT_EQ(3u, boxes->Boxes().size());
  const auto& first = boxes->Boxes()[0];
  EXPECT_EQ(mtConfirmation, first.type);
  EXPECT_EQ("Confirma opera\xE7\xE3o?", first.text);
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ((TMsgDlgButtons{mbYes, mbNo}), first.buttons);
  EXPECT_EQ(0, first.help_context);
  EXPECT_EQ(7, boxes->Boxes()[2].help_context);
  EXPECT_EQ(0u, boxes->Pending());
}

TEST(Dialogs, ValuesOfAnswersAndEscape) {
  EXPECT_EQ(1, mrOk);
  EXPECT_EQ(2, mrCancel);
  EXPECT_EQ(6, mrYes);
  EXPECT_EQ(7, mrNo);
  struct {
    TMsgDlgButtons buttons;
    int want;
  } cases[] = {{{mbYes, mbNo}, mrNo}, {{mbOK}, mrOk}, {{mbOK, mbCancel}, mrCancel}, {{mbYes, mbNo, mbCancel}, mrNo}};
  // The last case fixes the precedence: with Yes, No and Cancel all present, No wins over Cancel.
  for (const auto& c : cases) EXPECT_EQ(c.want, EscapeResult(c.buttons));
}

TEST(Dialogs, EveryKindOfLineEndIsOneBreak) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"a\rb", "a\nb"},
               {"a\nb", "a\nb"},
               {"a\r\nb", "a\nb"},
               {"a\r\r\nb", "a\n\nb"},
               {"\r\"X.txt\"\r\"Y.txt\"", "\n\"X.txt\"\n\"Y.txt\""}};
  // In "a\r\r\nb" the first CR stands alone and the second pairs with the LF, so two breaks come
  // out, not three or one.
  for (const auto& c : cases) EXPECT_EQ(c.want, NormalizeLineBreaks(c.in)) << c.in;
}

namespace {

// Runs `act` on the message box once it is up.
void WhenBoxIsUp(std::function<void(TMessageBox*)> act) {
  // Call this before MessageDlg, not after: the timer fires inside the box's own event loop, the
  // only place where code can run while the call blocks.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    // With no modal widget, or one of another class, the cast gives null and the next tick tries
    // again.
    if (auto* box = dynamic_cast<TMessageBox*>(QApplication::activeModalWidget())) {
      // Stopped before acting, so that a further tick cannot run the action twice if it processes
      // events.
      timer->stop();
      // Not a plain delete: this lambda belongs to the timer's connection and is still running.
      timer->deleteLater();
      act(box);
    }
  });
  timer->start(5);
}

}  // namespace

TEST(QtDialogPresenter, ShowsPlainTextWithTheKindsTitleAndAnswers) {
  ScopedDialogPresenter scoped(std::make_shared<QtDialogPresenter>());
  QString text, title;
  // Starts at a value the test does not expect, as does the icon flag, so an action that never ran
  // cannot pass.
  Qt::TextFormat format = Qt::AutoText;
  bool icon = false;
  // Everything is copied out while the box is up; the locals captured by reference outlive it
  // because MessageDlg returns only once it is answered.
  WhenBoxIsUp([&](TMessageBox* box) {
    text = box->ShownText();
    title = box->windowTitle();
    format = box->TextLabel()->textFormat();
    icon = box->IconLabel() != nullptr;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
  });
  // The leading <b> would be taken for markup under automatic format detection; it must show
  // literally. The text also mixes CR and CR LF, each of which must give one break.
  int answer =
      MessageDlg("<b>Esta pasta j\xE1 cont\xE9m os arquivos\r\"A.txt\"\r\n\"B.txt\"", mtConfirmation, {mbYes, mbNo}, 0);
  EXPECT_EQ(mrNo, answer) << "Escape answers No";
  EXPECT_EQ(QString::fromUtf8("<b>Esta pasta já contém os arquivos\n\"A.txt\"\n\"B.txt\""), text);
  EXPECT_EQ(Qt::PlainText, format);
  EXPECT_TRUE(icon);
  EXPECT_EQ(QString::fromUtf8("Confirmação"), title);

  // Each box needs its own call, as the timer ends after the first box it finds.
  WhenBoxIsUp([](TMessageBox* box) { box->Button(mbYes)->click(); });
  EXPECT_EQ(mrYes, MessageDlg("?", mtConfirmation, {mbYes, mbNo}, 0));
  WhenBoxIsUp([](TMessageBox* box) { box->Button(mbOK)->click(); });
  EXPECT_EQ(mrOk, MessageDlg("erro", mtError, {mbOK}, 0));
}

// Every box the system shows has a title and a close button only and is not
// resized; without an X11 window manager (offscreen) it keeps the dialog type.
TEST(QtDialogPresenter, EveryKindOfBoxOnlyClosesAndKeepsItsSize) {
  ScopedDialogPresenter scoped(std::make_shared<QtDialogPresenter>());
  for (TMsgDlgType type : {mtConfirmation, mtInformation, mtError, mtWarning}) {
    SCOPED_TRACE(MessageTitle(type));
    Qt::WindowFlags flags;
    bool toolbar_first = true;
    QSize min, max, size;
    WhenBoxIsUp([&](TMessageBox* box) {
      flags = box->windowFlags();
      toolbar_first = box->testAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
      min = box->minimumSize();
      max = box->maximumSize();
      size = box->size();
      box->Button(mbOK)->click();
    });
    MessageDlg("Uma linha de texto.\rOutra.", type, {mbOK}, 0);
    // The window type is a value within the masked bits, not a single flag, so it is compared
    // whole.
    EXPECT_EQ(Qt::Dialog, flags & Qt::WindowType_Mask);
    EXPECT_FALSE(flags &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE((flags & Qt::CustomizeWindowHint) && (flags & Qt::WindowTitleHint) &&
                (flags & Qt::WindowCloseButtonHint));
    EXPECT_FALSE(toolbar_first) << "no X11 window manager asked for it: the dialog type alone";
    // Equal minimum and maximum sizes are what stop the box from being resized.
    EXPECT_EQ(min, max);
    EXPECT_EQ(size, max);
  }
}

// Only openbox, which keeps minimize on every dialog, gets the toolbar type
// first; any other window manager (or none) takes the box as the dialog it is.
TEST(TMessageBox, ToolbarTypeOnlyForOpenbox) {
  const std::pair<const char*, BoxWindowType> cases[] = {
      {"Openbox", BoxWindowType::Toolbar},    {"openbox", BoxWindowType::Toolbar}, {"KWin", BoxWindowType::Dialog},
      {"Mutter", BoxWindowType::Dialog},      {"Xfwm4", BoxWindowType::Dialog},    {"", BoxWindowType::Dialog},
      {"Openbox-like", BoxWindowType::Dialog}};
  // The name must match as a whole, in either case shown: "openbox" counts, "Openbox-like" does
  // not.
  for (const auto& [name, type] : cases) EXPECT_EQ(type, BoxWindowTypeFor(QString::fromUtf8(name))) << name;
}

// The overwrite question of half a year: 181 names, one a line. The box stays
// within the screen, its text scrolls, and its buttons are in view.
TEST(QtDialogPresenter, ALongTextScrollsInsideABoxThatFitsTheScreen) {
  std::string names;
  // A CR leads each name, so the text has 182 lines before any wrapping: the opening words, then
  // 181 names, the last followed by the question.
  for (int i = 0; i < 181; ++i) names += "\r\"CREDITO_VND_2008" + std::to_string(1000 + i) + ".txt\"";
  const std::string text = "Esta pasta j\xE1 cont\xE9m os arquivos " + names + ". Deseja substitu\xED-los?";
  TMessageBox box({mtConfirmation, text, {mbYes, mbNo}, 0}, nullptr);
  box.show();
  // Lets the pending show and layout events run, so that the geometry read below is the final one.
  QApplication::processEvents();
  const QRect avail = box.screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(box.frameGeometry())) << box.frameGeometry().height() << " > " << avail.height();
  EXPECT_LT(box.TextArea()->height(), box.TextLabel()->height()) << "the text scrolls";
  for (TMsgDlgBtn b : {mbYes, mbNo}) {
    QPushButton* button = box.Button(b);
    ASSERT_TRUE(button);
    // A button's position is relative to its parent, so it is mapped to the box before the two are
    // compared.
    const QRect where(button->mapTo(&box, QPoint(0, 0)), button->size());
    EXPECT_TRUE(button->isVisible() && box.rect().contains(where)) << b;
  }
  QString shown = box.ShownText();
  // Undoes the word joiners and no-break spaces that keep parts of a line together, leaving the
  // text as it was passed.
  shown.remove(QChar(0x2060)).replace(QChar(0x00A0), ' ');
  EXPECT_EQ(ToQString(NormalizeLineBreaks(text)), shown) << "the text is the table's text";
  // A lower-case first letter is shown as a capital.
  EXPECT_EQ(QString::fromUtf8("Não foi possível conectar"),
            TMessageBox({mtError, "n\xE3o foi poss\xEDvel conectar", {mbOK}, 0}, nullptr).ShownText());
  box.Button(mbYes)->click();
  EXPECT_EQ(mrYes, box.Result());
}

TEST(QtDialogPresenter, ANumberAndItsUnitOrAPathAreNeverSplit) {
  const QChar nbsp(0x00A0), wj(0x2060);
  struct {
    const char* in;
    QString out;
  } cases[] = {
      {"sem resposta em 300 s", QString("sem resposta em 300") + nbsp + "s"},
      {"maior que 256 MiB.", QString("maior que 256") + nbsp + "MiB."},
      {"em /home/a", QString("em /") + wj + "home/" + wj + "a"},
      {"C:\\Credito", QString("C:") + wj + "\\" + wj + "Credito"},
      {"dia 5 de 2008", "dia 5 de 2008"},
  };
  // A number and its unit get a no-break space, path separators get word joiners, and "5 de" keeps
  // its ordinary space because "de" is no unit.
  for (const auto& c : cases) EXPECT_EQ(c.out, KeepTogether(QString::fromUtf8(c.in))) << c.in;
}

using DialogFocusTest = FormsTest;

TEST_F(DialogFocusTest, FocusGoesBackToTheControlThatHadIt) {
  TfrmSampleRoot* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  QApplication::setActiveWindow(form->Window());
  form->edtB->SetFocus();
  if (QApplication::focusWidget() != form->edtB->FocusWidget())
    GTEST_SKIP() << "this platform gives no window the focus";
  // Drops whatever creating, showing and focusing the form logged, so that only events from the
  // box count.
  Hooks().log.clear();
  ScopedDialogPresenter scoped(std::make_shared<QtDialogPresenter>());
  WhenBoxIsUp([](TMessageBox* box) { box->Button(mbOK)->click(); });
  MessageDlg("x", mtInformation, {mbOK}, 0);
  EXPECT_EQ(form->edtB->FocusWidget(), QApplication::focusWidget());
  // The form's own record must agree with Qt's focus. NoteFocus returns early for the control that
  // is already active, so its return fires no exit event.
  EXPECT_EQ(form->edtB, form->ActiveControl());
  EXPECT_TRUE(Hooks().log.empty()) << "giving the focus back is no move";
}

TEST(FormsResources, EveryTextHasItsTranslation) {
  // Comparing with an empty list, rather than testing for emptiness, prints each problem when the
  // check fails.
  EXPECT_EQ(testing_support::ResourceFileProblems(forms::res::kAllResources, "platform/forms/pt_BR.res"),
            std::vector<std::string>{});
}
