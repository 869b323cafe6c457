/*
 * Keeps the application's forms and runs event handlers so that their exceptions do not pass into
 * Qt. FireEvent hands the handler to DispatchFromQt or Dispatch, which share a depth count:
 * DispatchFromQt catches and reports through HandleException, while a nested Dispatch lets the
 * exception rise to its caller. HandleException gives it to OnException if that is set, or else to
 * ShowException. EventLoopScope zeroes the count while a nested event loop runs, as in
 * ProcessMessages.
 */
#include "forms/application.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "forms/detail/events.h"
#include "forms/dialogs.h"
#include "rtl/cp1252.h"

namespace forms {

// Never destroyed: forms left at exit must not be deleted after Qt has gone.
TApplication* const Application = new TApplication;
TScreen* const Screen = new TScreen;

TApplication::TApplication() : TComponent(nullptr) {}
TApplication::~TApplication() = default;

void TApplication::InitializeForm(TForm& form) { form.Initialize(); }

void TApplication::AdoptForm(TForm* form) {
  InsertComponent(form);
  if (!main_form_) main_form_ = form;
}

std::vector<TForm*> TApplication::Forms() const {
  std::vector<TForm*> out;
  for (size_t i = 0; i < ComponentCount(); ++i)
    if (auto* f = dynamic_cast<TForm*>(Components(i))) out.push_back(f);
  return out;
}

void TApplication::DestroyForms() {
  // Forms returns its own list, so the loop does not walk the component list while forms are being
  // deleted, the last one first.
  auto forms = Forms();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) delete *it;
  main_form_ = nullptr;
}

void TApplication::ReleaseForm(TForm* form) {
  InsertComponent(form);
  // With Qt running this waits until control is back in an event loop, so a form can be released
  // from its own handler. DestroyForms may have deleted it by then, so the pointer is first looked
  // up and not followed.
  auto destroy = [this, form] {
    auto forms = Forms();
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) delete form;
  };
  if (QCoreApplication::instance())
    QTimer::singleShot(0, QCoreApplication::instance(), destroy);
  else
    destroy();
}

std::string TApplication::ExceptionMessage(const std::exception& e) {
  if (auto* ex = dynamic_cast<const rtl::Exception*>(&e)) return ex->Message();
  try {
    return rtl::Utf8ToCp1252(e.what());
  } catch (const std::exception&) {
    return e.what();
  }
}

void TApplication::ShowException(const std::exception& e) {
  // An abort shows no dialog. HandleException does not filter it, so an OnException handler still
  // receives it.
  if (dynamic_cast<const rtl::EAbort*>(&e)) return;
  MessageDlg(ExceptionMessage(e), mtError, {mbOK}, 0);
}

void TApplication::HandleException(TObject* sender, std::exception_ptr error) {
  // The last stop before Qt: whatever happens here stays here.
  try {
    // The inner try sorts the exception and reports it; the outer one catches what the reporting
    // itself throws, which goes to stderr only.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (OnException)
        OnException(sender, e);
      else
        ShowException(e);
    } catch (...) {
      rtl::Exception e("Unknown exception");
      if (OnException)
        OnException(sender, e);
      else
        ShowException(e);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception while reporting an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "exception while reporting an exception\n");
  }
}

void TApplication::ProcessMessages() {
  if (!QCoreApplication::instance()) return;
  EventLoopScope scope;
  QCoreApplication::processEvents();
}

namespace {

Qt::CursorShape ToQtCursor(TCursor c) {
  switch (c) {
    case crHourGlass:
    case crSQLWait:
      return Qt::WaitCursor;
    case crAppStart:
      return Qt::BusyCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crCross:
      return Qt::CrossCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crNo:
      return Qt::ForbiddenCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
    case crNone:
      return Qt::BlankCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // Qt's override stack needs a GUI application; without one only cursor_ is kept. The stack is
  // emptied before a push, so cursors do not pile up, and crDefault leaves no override at all.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  if (cursor != crDefault) QGuiApplication::setOverrideCursor(QCursor(ToQtCursor(cursor)));
}

bool DispatchFromQt(TObject* sender, const std::function<void()>& body) {
  int& depth = detail::DispatchDepth();
  ++depth;
  try {
    body();
  } catch (...) {
    // Counted down before the report, so a dialog shown there does not run with this failed
    // dispatch still counted.
    --depth;
    Application->HandleException(sender, std::current_exception());
    return false;
  }
  --depth;
  return true;
}

bool Dispatch(TObject* sender, const std::function<void()>& body) {
  if (detail::DispatchDepth() > 0) {
    body();  // a nested handler: its caller's dispatch reports
    return true;
  }
  return DispatchFromQt(sender, body);
}

bool FireEvent(TEvent& event, TEventArgs& args, bool from_qt) {
  if (!event) return true;
  THandler handler = event.handler;  // the handler may rebind the event
  auto body = [&] { handler(args); };
  return from_qt ? DispatchFromQt(args.Sender, body) : Dispatch(args.Sender, body);
}

// With the count left at 1, a Dispatch inside the nested loop would take itself for nested and let
// its exception rise through Qt. The destructor puts the old count back, also when an exception
// ends the scope.
EventLoopScope::EventLoopScope() : saved_(detail::DispatchDepth()) { detail::DispatchDepth() = 0; }
EventLoopScope::~EventLoopScope() { detail::DispatchDepth() = saved_; }

}  // namespace forms
