// TForm: a window made from its class's definition (over its base's), with
// handlers bound by name, typed members bound by component name, the focus
// tracked per form, and the create and close events.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "forms/controls.h"
#include "forms/definition.h"
#include "rtl/export.h"

class QMdiArea;
class QMdiSubWindow;
class QMainWindow;

namespace forms {

namespace detail {
class ComponentSlot;
class FormSubWindow;
}  // namespace detail

/// The handlers a form class offers, by name. A derived class binds after its
/// base, so its handler of the same name takes the base's place.
class PLATFORM_API HandlerTable {
 public:
  void Bind(const std::string& name, THandler handler) { handlers_[name] = std::move(handler); }
  const THandler* Find(const std::string& name) const;

 private:
  std::map<std::string, THandler> handlers_;
};

/// Binds a form's typed members to its components by name (what the members
/// FORM_COMPONENT declares do at creation).
class PLATFORM_API ComponentBinder {
 public:
  explicit ComponentBinder(TComponent& form) : form_(form) {}
  /// Raises EDefinitionError when there is no component of that name or it is
  /// not a T.
  template <class T>
  void Bind(const char* name, T*& member) {
    TComponent* c = Lookup(name);
    T* typed = dynamic_cast<T*>(c);
    if (!typed) WrongClass(name, *c, typeid(T));
    member = typed;
  }

 private:
  TComponent* Lookup(const char* name);
  [[noreturn]] void WrongClass(const char* name, const TComponent& c, const std::type_info& want);
  TComponent& form_;
};

class PLATFORM_API TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner = nullptr);
  ~TForm() override;

  /// Applies the definitions (base first), binds members and handlers and
  /// fires OnCreate; shows the form when the definition made it Visible. What
  /// Application.CreateForm does after constructing; raises what goes wrong.
  void Initialize();
  bool Loading() const { return loading_; }

  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle v);
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle v);
  int PixelsPerInch() const { return pixels_per_inch_; }
  int TextHeight() const { return text_height_; }

  /// Shows the form and brings it to the front (activating its MDI child window).
  void Show();
  void Hide();
  void SetVisible(bool visible) override;
  /// Fires OnClose with the default action (caHide; caMinimize for an MDI
  /// child) and does what the handler leaves: nothing, hide, minimize or free.
  void Close();
  bool Showing() const;
  bool Minimized() const;

  /// The control of this form that holds or last held the focus.
  TWinControl* ActiveControl() const { return active_; }
  void SetActiveControl(TWinControl* c);
  /// Moves the focus to the next (or previous) control in tab order.
  void SelectNext(bool forward = true);
  /// The controls that take the focus, in tab order.
  std::vector<TWinControl*> TabOrderList() const;

  QWidget* ClientWidget() const override;
  /// The window the form is shown in: its MDI child window, or its own widget.
  QWidget* Window() const;
  QMdiSubWindow* SubWindow() const { return sub_window_; }
  /// The MDI area of a frame form; nullptr for others.
  virtual QMdiArea* MdiArea() const { return nullptr; }

  TEvent OnCreate, OnClose, OnShow;
  const PropertyTable& Properties() const override;

  /// The focus arrived at `c` (from SetFocus or from Qt). Fires the exit
  /// event of the control that had it; returns false when that handler raised.
  /// A form that is hidden, or being shown, hidden or closed, fires none.
  bool NoteFocus(TWinControl* c, bool from_qt);

 protected:
  /// Frames give their own window (a main window); children go in `client`.
  TForm(TComponent* owner, QWidget* root, QWidget* client);
  virtual void BindHandlers(HandlerTable& table) {}
  void ApplyBounds() override;
  void ApplyCaption() override;

 private:
  /// The first part of Initialize: the definitions applied and the members
  /// and handlers bound, no event fired.
  void ApplyDefinitions();
  void PlaceInMdiArea();
  void FocusFirst();
  QWidget* client_;
  QPointer<QMdiSubWindow> sub_window_;
  TFormStyle form_style_ = fsNormal;
  TBorderStyle border_style_ = bsSizeable;
  int pixels_per_inch_ = 96, text_height_ = 13;
  bool loading_ = false, show_after_create_ = false, in_exit_ = false, destroying_ = false;
  bool window_changing_ = false;  // inside Show, Hide, Close: no exit events
  TWinControl* active_ = nullptr;
  // While the MDI child's window changes state (Qt hides and shows it),
  // Qt's focus moves are no moves of the operator's.
  bool window_state_changing_ = false;
  std::vector<const detail::ComponentSlot*> slots_;  // FORM_COMPONENT members, in declaration order
  friend class detail::ComponentSlot;
  friend class detail::FormSubWindow;
  friend std::vector<std::string> CheckFormClasses();
};

namespace detail {

/// What FORM_COMPONENT declares beside its member: the member's name and how
/// to bind it, entered in the form's list when the form is constructed.
class PLATFORM_API ComponentSlot {
 public:
  template <class T>
  ComponentSlot(TForm* form, const char* name, T*& member)
      : name_(name),
        member_(&member),
        bind_([](ComponentBinder& b, const char* n, void* m) { b.Bind(n, *static_cast<T**>(m)); }) {
    form->slots_.push_back(this);
  }
  ComponentSlot(const ComponentSlot&) = delete;
  ComponentSlot& operator=(const ComponentSlot&) = delete;
  void Bind(ComponentBinder& binder) const { bind_(binder, name_, member_); }

 private:
  const char* name_;
  void* member_;
  void (*bind_)(ComponentBinder&, const char*, void*);
};

}  // namespace detail

/// Declares a member of a form class that is bound, when the form is created,
/// to the component of the same name its definitions made:
///   FORM_COMPONENT(forms::TGroupBox, grpPeriodo);
/// declares `forms::TGroupBox* grpPeriodo`. Creation raises EDefinitionError
/// when the definitions made no such component or one of another class.
#define FORM_COMPONENT(Type, name) \
  Type* name = nullptr;            \
  ::forms::detail::ComponentSlot name##Slot_ { this, #name, name }

/// The form classes that CheckFormClasses builds. A class is registered by
/// one line in its own source file, and leaves the list when the library that
/// holds it is unloaded:
///   const forms::FormClassRegistrar<TfrmExpConsSite> kFormClass;
using FormFactory = TForm* (*)();
PLATFORM_API void RegisterFormClass(const std::string& class_name, FormFactory factory);
PLATFORM_API void UnregisterFormClass(const std::string& class_name);
template <class T>
class FormClassRegistrar {
 public:
  FormClassRegistrar() : name_(ClassNameOf(typeid(T))) {
    RegisterFormClass(name_, []() -> TForm* { return new T(); });
  }
  ~FormClassRegistrar() { UnregisterFormClass(name_); }
  FormClassRegistrar(const FormClassRegistrar&) = delete;
  FormClassRegistrar& operator=(const FormClassRegistrar&) = delete;

 private:
  std::string name_;
};

/// Builds a form of every registered class from its definitions (applied,
/// members and handlers bound; no event fired, nothing shown) and destroys
/// it: a fault of a definition shows before any test of its screen runs.
/// Returns each failure as the class's name and the error, in class order.
PLATFORM_API std::vector<std::string> CheckFormClasses();

/// The MDI frame: a main window whose central widget is the MDI area where
/// the fsMDIChild forms appear.
class PLATFORM_API TMdiMainForm : public TForm {
 public:
  explicit TMdiMainForm(TComponent* owner = nullptr);
  QMainWindow* Frame() const;
  QMdiArea* MdiArea() const override { return area_; }

  /// Arranges the children that are not minimized one below and right of the
  /// other, each keeping its size; a maximized child is restored first.
  void Cascade();
  /// Arranges them side by side in rows, left to right, each keeping its size;
  /// a child alone takes the whole area.
  void Tile();

 private:
  QMdiArea* area_;
};

}  // namespace forms
