/*
 * Tests MessageDlg and its helpers, first with a scripted presenter that needs no window, then
 * with real Qt boxes. MessageDlg blocks until its box is answered, so the Qt tests arm WhenBoxIsUp
 * beforehand and let it act from inside the box's event loop. The last tests cover the return of
 * the focus and the translated resource texts.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "forms/automation.h"
#include "forms/dialogs.h"
#include "forms/formsconsts.h"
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
  // A help context other than 0, to show below that it reaches the presenter.
  EXPECT_EQ(mrOk, MessageDlg("Pronto.", mtInformation, {mbOK}, 7));
  ASSERT_EQ(3u, boxes->Boxes().size());
  const auto& first = boxes->Boxes()[0];
  EXPECT_EQ(mtConfirmation, first.type);
  EXPECT_EQ("Confirma opera\xE7\xE3o?", first.text);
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
  for (const auto& c : cases) EXPECT_EQ(c.want, NormalizeLineBreaks(c.in)) << c.in;
}

namespace {

// Runs `act` on the message box once it is up.
void WhenBoxIsUp(std::function<void(QMessageBox*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Stopped before acting, so that the action runs once. The timer owns the lambda now
      // running, hence deleteLater and not delete.
      timer->stop();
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
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The properties are copied out while the box is up, as it is gone when MessageDlg returns.
  // Capturing locals by reference works because the action runs during that call.
  WhenBoxIsUp([&](QMessageBox* box) {
    text = box->text();
    title = box->windowTitle();
    format = box->textFormat();
    icon = box->icon();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
  });
  // The tag has to come out literally, and the CR and the CR LF as one break each.
  int answer =
      MessageDlg("<b>Esta pasta j\xE1 cont\xE9m os arquivos\r\"A.txt\"\r\n\"B.txt\"", mtConfirmation, {mbYes, mbNo}, 0);
  EXPECT_EQ(mrNo, answer) << "Escape answers No";
  EXPECT_EQ(QString::fromUtf8("<b>Esta pasta já contém os arquivos\n\"A.txt\"\n\"B.txt\""), text);
  EXPECT_EQ(Qt::PlainText, format);
  EXPECT_EQ(QMessageBox::Question, icon);
  EXPECT_EQ(QString::fromUtf8("Confirmação"), title);

  WhenBoxIsUp([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
  EXPECT_EQ(mrYes, MessageDlg("?", mtConfirmation, {mbYes, mbNo}, 0));
  WhenBoxIsUp([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
  EXPECT_EQ(mrOk, MessageDlg("erro", mtError, {mbOK}, 0));
}

using DialogFocusTest = FormsTest;

TEST_F(DialogFocusTest, FocusGoesBackToTheControlThatHadIt) {
  TfrmSampleRoot* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  QApplication::setActiveWindow(form->Window());
  form->edtB->SetFocus();
  // Where the control cannot get the focus to begin with, its return proves nothing.
  if (QApplication::focusWidget() != form->edtB->FocusWidget())
    GTEST_SKIP() << "this platform gives no window the focus";
  // Drops what showing the form and focusing edtB logged, so that the final check sees just the
  // events caused by the box.
  Hooks().log.clear();
  ScopedDialogPresenter scoped(std::make_shared<QtDialogPresenter>());
  WhenBoxIsUp([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
  MessageDlg("x", mtInformation, {mbOK}, 0);
  EXPECT_EQ(form->edtB->FocusWidget(), QApplication::focusWidget());
  EXPECT_EQ(form->edtB, form->ActiveControl());
  EXPECT_TRUE(Hooks().log.empty()) << "giving the focus back is no move";
}

// Compared with an empty list, not just tested for emptiness, so that a failure prints the
// problems themselves.
TEST(FormsResources, EveryTextHasItsTranslation) {
  EXPECT_EQ(testing_support::ResourceFileProblems(forms::res::kAllResources, "platform/forms/pt_BR.res"),
            std::vector<std::string>{});
}
