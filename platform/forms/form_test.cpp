/*
 * Drives a sample form through focus moves, raising handlers, closing, MDI placement, tabbing and
 * waiting, and checks what the form did. A test plants callbacks in Hooks(), acts through Click,
 * TypeText, PressTab or plain Qt calls, then counts the event names in Hooks().log and reads the
 * error boxes gathered in boxes_. Counts add up within a test from the last time the log was
 * cleared, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "forms/application.h"
#include "forms/automation.h"
#include "forms/dialogs.h"
#include "forms/testdata/fixture.h"
#include "forms/wait.h"

using namespace forms;

namespace {

class FormTest : public FormsTest {
 protected:
  // Clears the log last, so the events of creating and showing the form are not counted. A second
  // call in the same test also wipes what the first form logged.
  TfrmSampleRoot* Shown() {
    TfrmSampleRoot* form = nullptr;
    Application->CreateForm(form);
    form->Show();
    Hooks().log.clear();
    return form;
  }
};

int Count(const std::string& what) {
  int n = 0;
  for (const auto& s : Hooks().log) n += s == what;
  return n;
}

}  // namespace

TEST_F(FormTest, ExitFiresOnlyWhenTheFocusMovesToAnotherControlOfTheForm) {
  TfrmSampleRoot* form = Shown();
  form->edtA->SetFocus();
  EXPECT_EQ(form->edtA, form->ActiveControl());

  // None of the steps up to the repeated SetFocus moves the focus to another control of the form,
  // so edtAExit stays at 0. Typing into edtB is the first real move and brings it to 1.
  MessageDlg("a box takes the focus", mtInformation, {mbOK}, 0);
  Click(*form->sbtOk);  // the flat button takes no focus
  EXPECT_EQ(1, Count("sbtOkClick"));
  form->edtA->SetFocus();  // the same control again
  EXPECT_EQ(0, Count("edtAExit"));
  EXPECT_EQ(form->edtA, form->ActiveControl());

  ASSERT_TRUE(TypeText(*form->edtB, "x"));
  EXPECT_EQ(1, Count("edtAExit"));
  EXPECT_EQ(form->edtB, form->ActiveControl());
}

TEST_F(FormTest, FocusMovedByQtFiresExitToo) {
  TfrmSampleRoot* form = Shown();
  form->edtA->SetFocus();
  // Focus changes that Qt makes (a click into the field) arrive through its
  // focus signal; boxes and other windows are no controls of the form.
  QApplication::setActiveWindow(form->Window());
  // Sets the focus on the Qt widget itself, bypassing the form's SetFocus, so the form can learn
  // of the move only from Qt.
  form->edtB->FocusWidget()->setFocus(Qt::MouseFocusReason);
  // Where the platform does not activate windows, Qt reports no focus move, and the counts below
  // would fail for a reason unrelated to the form.
  if (QApplication::focusWidget() != form->edtB->FocusWidget())
    GTEST_SKIP() << "this platform gives no window the focus";
  EXPECT_EQ(1, Count("edtAExit"));
  EXPECT_EQ(form->edtB, form->ActiveControl());
}

// Qt moves the focus with the window: out of one it hides, back to where it
// last was in one it shows. The operator left or came back to the form, not
// the field.
TEST_F(FormTest, TheFocusMovingWithTheWindowIsNoExit) {
  TfrmSampleRoot* form = Shown();
  QApplication::setActiveWindow(form->Window());
  form->edtA->SetFocus();
  if (QApplication::focusWidget() != form->edtA->FocusWidget())
    GTEST_SKIP() << "this platform gives no window the focus";

  form->Close();
  EXPECT_FALSE(form->Showing());
  EXPECT_NE(QApplication::focusWidget(), form->edtA->FocusWidget());  // Qt moved it on

  // Shown again, Qt gives the focus back to the field it last had.
  struct RestoreOnShow : QObject {
    // Plays Qt's restoring of the focus, but aims at edtB while the form still holds edtA as
    // active. With the two different, a move wrongly taken for the operator's would show as an
    // edtAExit or a changed ActiveControl.
    QWidget* to;
    explicit RestoreOnShow(QWidget* w) : to(w) {}
    bool eventFilter(QObject* window, QEvent* e) override {
      if (e->type() == QEvent::Show) {
        QApplication::setActiveWindow(static_cast<QWidget*>(window));
        to->setFocus(Qt::ActiveWindowFocusReason);
      }
      // False lets the Show event go on to the window, which must still be shown.
      return false;
    }
  } restore(form->edtB->FocusWidget());
  form->Window()->installEventFilter(&restore);
  form->Show();
  // Removed before the typing below, so that only the operator's move is left to fire the exit.
  form->Window()->removeEventFilter(&restore);
  EXPECT_EQ(0, Count("edtAExit"));
  EXPECT_EQ(form->edtA, form->ActiveControl());
  EXPECT_EQ(form->edtA->FocusWidget(), QApplication::focusWidget());

  ASSERT_TRUE(TypeText(*form->edtB, "x"));  // the operator leaving the field
  EXPECT_EQ(1, Count("edtAExit"));
}

TEST_F(FormTest, ExitHandlerThatRaisesKeepsTheFocus) {
  TfrmSampleRoot* form = Shown();
  form->edtA->SetFocus();
  struct {
    std::function<void()> raise;
    size_t boxes;
  } cases[] = {
      {[] { throw rtl::EAbort(); }, 0},                  // silent
      {[] { throw rtl::Exception("inv\xE1lido"); }, 1},  // one error box
  };
  for (const auto& c : cases) {
    boxes_->Clear();
    // Runs while the focus is on its way to edtB. The nested SetFocus names the control being
    // left, so it must not start another exit, and the raise then stops the typing before any text
    // reaches edtB.
    Hooks().exit = [&] {
      form->edtA->SetFocus();  // the guard of a field test gives the focus back
      c.raise();
    };
    EXPECT_FALSE(TypeText(*form->edtB, "x"));
    EXPECT_EQ(form->edtA, form->ActiveControl());
    EXPECT_EQ("", form->edtB->Text());
    ASSERT_EQ(c.boxes, boxes_->Boxes().size());
    if (c.boxes) {
      EXPECT_EQ(mtError, boxes_->Boxes()[0].type);
      // The accented letter is the single byte E1, and the box must carry it unchanged.
      EXPECT_EQ("inv\xE1lido", boxes_->Boxes()[0].text);
    }
  }
}

TEST_F(FormTest, ExceptionInsideAHandlerPassesToItThenToTheApplication) {
  TfrmSampleRoot* form = Shown();
  form->edtA->SetFocus();
  Hooks().exit = [] { throw rtl::Exception("exit failed"); };
  bool undone = false;
  Hooks().click = [&] {
    try {
      form->edtB->SetFocus();  // fires edtA's exit, which raises into this handler
    } catch (...) {
      undone = true;  // the handler's one undo step
      // Rethrows the same exception, so it travels on to the dispatch of the click, which reports
      // it. A box shown already for the inner exit event would make the count below 2.
      throw;
    }
  };
  Click(*form->sbtOk);
  EXPECT_TRUE(undone);
  ASSERT_EQ(1u, boxes_->Boxes().size()) << "reported once, at the outermost dispatch";
  EXPECT_EQ("exit failed", boxes_->Boxes()[0].text);
  EXPECT_EQ(form->edtA, form->ActiveControl());
}

TEST_F(FormTest, ClickHandlerExceptionsReachTheApplicationNotQt) {
  TfrmSampleRoot* form = Shown();
  Hooks().go = [] { throw std::runtime_error("std failure"); };
  // A real click through Qt's event loop: an exception escaping into the loop
  // would end the test binary.
  QTimer::singleShot(0, [&] { static_cast<QPushButton*>(form->btnGo->Widget())->click(); });
  // The click is due at 0 ms and the quit at 20 ms, so the handler has raised and been reported
  // before the loop ends.
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_EQ(1u, boxes_->Boxes().size());
  EXPECT_EQ(mtError, boxes_->Boxes()[0].type);
  EXPECT_EQ("std failure", boxes_->Boxes()[0].text);

  // The host's hook replaces the box.
  std::vector<std::string> seen;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    seen.push_back(static_cast<TComponent*>(sender)->Name() + ": " + e.what());
  };
  Hooks().click = [] { throw rtl::Exception("click failed"); };
  Click(*form->sbtOk);
  EXPECT_EQ(std::vector<std::string>{"sbtOk: click failed"}, seen);
  // Still the one box of the first failure: the hook took the second exception and no box was
  // added.
  EXPECT_EQ(1u, boxes_->Boxes().size());
}

TEST_F(FormTest, CreateFormLeavesTheVariableUntouchedWhenTheCreateHandlerRaises) {
  Hooks().create = [] { throw rtl::Exception("no connection"); };
  TfrmSampleDerived* form = nullptr;
  // Taken before the attempt, to prove that the half-created form does not stay in the
  // application's list.
  size_t before = Application->Forms().size();
  try {
    Application->CreateForm(form);
    FAIL() << "CreateForm returned";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ("no connection", e.Message());
  }
  EXPECT_EQ(nullptr, form);
  EXPECT_EQ(before, Application->Forms().size());
  // The exception went to the caller of CreateForm, so it must not be reported in a box as well.
  EXPECT_TRUE(boxes_->Boxes().empty());
  // The next attempt succeeds and writes it.
  Hooks().create = nullptr;
  Application->CreateForm(form);
  EXPECT_NE(nullptr, form);
}

TEST_F(FormTest, CloseDoesWhatTheCloseHandlerLeaves) {
  struct {
    TCloseAction action;
    // The state expected after Close. For caFree, showing is not checked, since the form is gone;
    // caMinimize counts as showing, and Minimized tells it from caNone.
    bool showing, exists;
  } cases[] = {{caHide, false, true}, {caNone, true, true}, {caFree, false, false}, {caMinimize, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    TfrmSampleRoot* form = Shown();
    Hooks().close_action = c.action;
    form->Close();
    EXPECT_EQ(1, Count("root.FormClose"));
    // Delivers what Close may have posted, before the list of forms is read.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    auto forms = Application->Forms();
    // Looks the form up by address alone, because after caFree the pointer may dangle; it is
    // dereferenced only when found.
    bool exists = std::find(forms.begin(), forms.end(), form) != forms.end();
    EXPECT_EQ(c.exists, exists);
    if (exists) {
      EXPECT_EQ(c.showing, form->Showing());
      EXPECT_EQ(c.action == caMinimize, form->Minimized());
      form->Show();  // shown again after a hide
      EXPECT_TRUE(form->Showing());
    }
    Application->DestroyForms();
  }
}

TEST_F(FormTest, MdiChildOfTheMainFormIsShownInFront) {
  // The frame becomes the main form before the two forms are created, so that they find an MDI
  // area to be placed in.
  auto* frame = new TMdiMainForm(Application);
  Application->SetMainForm(frame);
  frame->Show();
  TfrmSampleRoot* first = Shown();
  TfrmSampleRoot* second = Shown();
  ASSERT_NE(nullptr, first->SubWindow());
  EXPECT_EQ(frame->MdiArea(), first->SubWindow()->mdiArea());
  EXPECT_EQ(second->SubWindow(), frame->MdiArea()->activeSubWindow());
  EXPECT_EQ(QString("Amostra"), first->SubWindow()->windowTitle());
  first->Show();
  EXPECT_EQ(first->SubWindow(), frame->MdiArea()->activeSubWindow());
  // The window's close button goes through the form's close handling: hidden, not destroyed.
  first->SubWindow()->close();
  EXPECT_EQ(1, Count("root.FormClose"));
  EXPECT_FALSE(first->Showing());
  // Both child windows remain in the area, the closed one merely hidden.
  EXPECT_EQ(2u, frame->MdiArea()->subWindowList().size());
}

TEST_F(FormTest, TabMovesInTabOrderSkippingWhatCannotTakeTheFocus) {
  TfrmSampleRoot* form = Shown();
  EXPECT_EQ(form->edtA, form->ActiveControl()) << "showing focuses the first control";
  std::vector<TWinControl*> visited;
  // Showing left the focus on edtA, so three tabs give edtB, btnGo and, wrapping round, edtA
  // again. The flat button sbtOk is passed over.
  for (int i = 0; i < 3; ++i) {
    PressTab(*form);
    visited.push_back(form->ActiveControl());
  }
  EXPECT_EQ((std::vector<TWinControl*>{form->edtB, form->btnGo, form->edtA}), visited);
  // Going back from the first control wraps to the last.
  PressTab(*form, false);
  EXPECT_EQ(form->btnGo, form->ActiveControl());

  form->edtB->SetEnabled(false);
  form->edtA->SetFocus();
  PressTab(*form);
  EXPECT_EQ(form->btnGo, form->ActiveControl());
  EXPECT_FALSE(TypeText(*form->edtB, "x")) << "a disabled edit takes no typing";
}

TEST(Screen, CursorReadsBackAndSetsQtsOverride) {
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(-11, Screen->Cursor());
  ASSERT_NE(nullptr, QGuiApplication::overrideCursor());
  EXPECT_EQ(Qt::WaitCursor, QGuiApplication::overrideCursor()->shape());
  Screen->SetCursor(crDefault);
  EXPECT_EQ(0, Screen->Cursor());
  // Null means that no override is left on Qt's stack, not that an arrow cursor was set over the
  // hourglass.
  EXPECT_EQ(nullptr, QGuiApplication::overrideCursor());
}

TEST_F(FormTest, TheWaitLetsTimersThroughAndSwallowsClicks) {
  TfrmSampleRoot* form = Shown();
  QWidget* button = form->btnGo->Widget();
  // Posts a press and a release instead of calling click(), so that the click waits in the event
  // queue, where the wait can meet it. Qt owns posted events and deletes them.
  auto post_click = [button] {
    QPointF at(5, 5);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  };
  bool timer_fired = false;
  QTimer::singleShot(0, [&] { timer_fired = true; });
  post_click();
  ProcessPaintEvents();
  EXPECT_TRUE(timer_fired);
  EXPECT_EQ(0, Count("btnGoClick"));
  // A click that was only held back would arrive here and raise the count to 1.
  QCoreApplication::processEvents();  // swallowed, not delayed
  EXPECT_EQ(0, Count("btnGoClick"));

  post_click();  // without the wait the same click arrives
  QCoreApplication::processEvents();
  EXPECT_EQ(1, Count("btnGoClick"));
}
