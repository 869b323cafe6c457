// The application object (owner of the forms, the main form, the exception
// handling every event dispatch reports to) and the screen (its cursor).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/form.h"
#include "rtl/export.h"

namespace forms {

class PLATFORM_API TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  /// Creates a form of class T owned by the application and stores it in
  /// `reference`. The variable is written only when the creation succeeded:
  /// an exception from applying the definitions or from the create handler
  /// leaves it untouched, destroys the half-made form and propagates.
  template <class T>
  void CreateForm(T*& reference) {
    std::unique_ptr<T> form(new T());
    InitializeForm(*form);
    reference = form.get();
    AdoptForm(form.release());
  }

  /// The main form: the one set by the host, else the first form created.
  TForm* MainForm() const { return main_form_; }
  void SetMainForm(TForm* form) { main_form_ = form; }
  /// The forms the application owns, in creation order.
  std::vector<TForm*> Forms() const;
  /// Destroys every form (the host does this before it unloads modules).
  void DestroyForms();
  /// Destroys `form` once the current event is over (close action caFree).
  void ReleaseForm(TForm* form);

  /// What every event dispatch does with an exception it caught: calls
  /// OnException when set, else ShowException.
  void HandleException(TObject* sender, std::exception_ptr error);
  /// An error box with the exception's message; nothing for rtl::EAbort.
  void ShowException(const std::exception& e);
  std::function<void(TObject* sender, const std::exception& e)> OnException;

  /// Runs pending events (no user input is held back).
  void ProcessMessages();

  /// The message of any exception as CP1252 text.
  static std::string ExceptionMessage(const std::exception& e);

 private:
  void InitializeForm(TForm& form);
  void AdoptForm(TForm* form);
  TForm* main_form_ = nullptr;
};

class PLATFORM_API TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  /// Sets the cursor of the whole application (Qt's override cursor);
  /// crDefault takes the override away.
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

/// The one application object and screen, shared by host and modules.
extern PLATFORM_API TApplication* const Application;
extern PLATFORM_API TScreen* const Screen;

/// Runs an event handler. At the outermost level it catches every exception
/// and hands it to Application->HandleException, returning false then; inside
/// another handler (or CreateForm) the exception passes on to that caller, as
/// from a plain call. Nothing ever reaches Qt's event loop.
PLATFORM_API bool Dispatch(TObject* sender, const std::function<void()>& body);
/// The same, for code that Qt calls (signals, events): catches at any depth.
PLATFORM_API bool DispatchFromQt(TObject* sender, const std::function<void()>& body);
/// Fires an event through Dispatch; true when no handler or it returned.
PLATFORM_API bool FireEvent(TEvent& event, TEventArgs& args, bool from_qt = false);

/// While alive, handlers run as at the outermost level: for nested event
/// loops (a modal box, the wait), whose events are new dispatches.
class PLATFORM_API EventLoopScope {
 public:
  EventLoopScope();
  ~EventLoopScope();
  EventLoopScope(const EventLoopScope&) = delete;
  EventLoopScope& operator=(const EventLoopScope&) = delete;

 private:
  int saved_;
};

}  // namespace forms
