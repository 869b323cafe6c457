#include "forms/form.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "forms/application.h"
#include "forms/detail/apply.h"
#include "forms/detail/events.h"
#include "forms/properties.h"
#include "forms/qtconv.h"

namespace forms {

namespace {

// A form's own window: a close asked for by the window system goes through
// the form's close handling, which decides whether it hides, frees or stays.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    TForm* form = form_;
    DispatchFromQt(form, [form] { form->Close(); });
  }

 private:
  TForm* form_;
};

// While a form's window is shown, hidden or closed, Qt moves the focus along
// with it (out of a window it hides, back to where it last was in one it
// shows): those moves are the window's, not the operator's.
class WindowChange {
 public:
  explicit WindowChange(bool& flag) : flag_(flag), was_(flag) { flag = true; }
  ~WindowChange() { flag_ = was_; }
  WindowChange(const WindowChange&) = delete;
  WindowChange& operator=(const WindowChange&) = delete;

 private:
  bool& flag_;
  bool was_;
};

}  // namespace

namespace detail {

// The window of an MDI child form. Restoring it from maximized, Qt hides
// and shows it and then gives the focus to the form's first control: the
// control that had the focus keeps it, and the detour fires no exit event.
class FormSubWindow : public QMdiSubWindow {
 public:
  explicit FormSubWindow(TForm* form) : form_(form) {}

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() != QEvent::WindowStateChange) {
      QMdiSubWindow::changeEvent(event);
      return;
    }
    // Qt nests state changes (a restore passes through others): the
    // outermost one gives the focus back.
    bool outermost = !form_->window_state_changing_;
    form_->window_state_changing_ = true;
    QMdiSubWindow::changeEvent(event);
    if (!outermost) return;
    form_->window_state_changing_ = false;
    TWinControl* had = form_->active_;
    QMdiArea* area = mdiArea();
    if (had && had->CanFocus() && !isMinimized() && area && area->activeSubWindow() == this)
      had->FocusWidget()->setFocus(Qt::OtherFocusReason);
  }

 private:
  TForm* form_;
};

}  // namespace detail

const THandler* HandlerTable::Find(const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

TComponent* ComponentBinder::Lookup(const char* name) {
  TComponent* c = form_.FindComponent(name);
  if (!c) throw EDefinitionError(form_.ClassName() + ": no component '" + name + "'");
  return c;
}

void ComponentBinder::WrongClass(const char* name, const TComponent& c, const std::type_info& want) {
  throw EDefinitionError(form_.ClassName() + ": component '" + name + "' is a " + c.ClassName() + ", not a " +
                         ClassNameOf(want));
}

TForm::TForm(TComponent* owner) : TForm(owner, nullptr, nullptr) {}

TForm::TForm(TComponent* owner, QWidget* root, QWidget* client)
    : TWinControl(owner, root ? root : new FormWidget(this)) {
  client_ = client ? client : Widget();
  SetBounds(0, 0, 320, 240);
  FontChanged();
  detail::EnsureFocusTracking();
}

TForm::~TForm() {
  // Deleting focused widgets moves Qt's focus among our dying controls: no
  // exit events from here on.
  destroying_ = true;
  DestroyComponents();
  if (Application->MainForm() == this) Application->SetMainForm(nullptr);
  delete sub_window_.data();  // takes the form's widget with it
}

void TForm::Initialize() {
  // Dispatches under creation pass their exceptions on to CreateForm.
  struct Depth {
    Depth() { ++detail::DispatchDepth(); }
    ~Depth() { --detail::DispatchDepth(); }
  } depth;
  ApplyDefinitions();
  Loaded();
  for (size_t i = 0; i < ComponentCount(); ++i) Components(i)->Loaded();
  PlaceInMdiArea();
  TEventArgs args{this};
  FireEvent(OnCreate, args);
  if (show_after_create_) Show();
}

void TForm::ApplyDefinitions() {
  loading_ = true;
  try {
    std::vector<detail::PendingBinding> bindings;
    detail::ApplyDefinitions(*this, ClassName(), bindings);
    ComponentBinder binder(*this);
    for (const detail::ComponentSlot* slot : slots_) slot->Bind(binder);
    HandlerTable table;
    BindHandlers(table);
    for (auto& b : bindings) {
      const THandler* h = table.Find(b.handler);
      if (!h) throw EDefinitionError(b.where + ": no handler '" + b.handler + "'");
      b.event->handler = *h;
      b.event->handler_name = b.handler;
    }
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
}

void TForm::SetFormStyle(TFormStyle v) {
  form_style_ = v;
  if (!loading_) PlaceInMdiArea();
}

void TForm::SetBorderStyle(TBorderStyle v) {
  border_style_ = v;
  if (sub_window_) {
    Qt::WindowFlags flags = Qt::SubWindow;
    if (v == bsNone) flags |= Qt::FramelessWindowHint;
    sub_window_->setWindowFlags(flags);
  }
}

void TForm::PlaceInMdiArea() {
  if (form_style_ != fsMDIChild || sub_window_) return;
  TForm* main = Application->MainForm();
  QMdiArea* area = main && main != this ? main->MdiArea() : nullptr;
  if (!area) return;
  bool was_visible = Widget()->isVisible();
  auto* sub = new detail::FormSubWindow(this);
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  sub->setWidget(Widget());
  area->addSubWindow(sub);
  sub_window_ = sub;
  sub->setWindowTitle(ToQString(Caption()));
  SetBorderStyle(border_style_);
  ApplyBounds();
  if (!was_visible) sub->hide();
}

void TForm::ApplyBounds() {
  if (sub_window_) {
    sub_window_->setGeometry(Left(), Top(), Width(), Height());
  } else if (QWidget* w = Widget()) {
    // A window's Left and Top place its frame, so its title bar stays on
    // the screen; Qt's move() does that for windows.
    w->resize(Width(), Height());
    w->move(Left(), Top());
  }
}

void TForm::ApplyCaption() {
  Widget()->setWindowTitle(ToQString(Caption()));
  if (sub_window_) sub_window_->setWindowTitle(ToQString(Caption()));
}

QWidget* TForm::ClientWidget() const { return client_; }

QWidget* TForm::Window() const {
  if (sub_window_) return sub_window_;
  return Widget();
}

void TForm::Show() {
  if (loading_) {
    show_after_create_ = true;
    TControl::SetVisible(true);
    return;
  }
  {
    WindowChange change(window_changing_);
    PlaceInMdiArea();
    TControl::SetVisible(true);
    if (sub_window_) {
      if (sub_window_->isMinimized()) sub_window_->showNormal();
      sub_window_->show();
      sub_window_->raise();
      if (QMdiArea* area = sub_window_->mdiArea()) area->setActiveSubWindow(sub_window_);
    } else {
      Widget()->show();
      Widget()->raise();
      Widget()->activateWindow();
    }
  }
  FocusFirst();  // the operator is back where they were
  TEventArgs args{this};
  FireEvent(OnShow, args);
}

void TForm::Hide() {
  WindowChange change(window_changing_);
  TControl::SetVisible(false);
  show_after_create_ = false;
  if (QWidget* w = Window()) w->hide();
}

void TForm::SetVisible(bool visible) {
  if (loading_) {
    show_after_create_ = visible;
    TControl::SetVisible(visible);
  } else if (visible) {
    Show();
  } else {
    Hide();
  }
}

void TForm::Close() {
  TCloseAction action = form_style_ == fsMDIChild ? caMinimize : caHide;
  TEventArgs args{this, &action};
  bool closed = false;
  {
    WindowChange change(window_changing_);  // and so does the close handler
    closed = FireEvent(OnClose, args);      // a failed close handler keeps the form as it is
    if (closed) {
      switch (action) {
        case caNone:
          break;
        case caHide:
        case caFree:
          Hide();
          break;
        case caMinimize:
          if (sub_window_)
            sub_window_->showMinimized();
          else
            Widget()->showMinimized();
          break;
      }
    }
  }
  if (closed && action == caFree) Application->ReleaseForm(this);
}

bool TForm::Showing() const {
  QWidget* w = Window();
  return w && w->isVisible();
}

bool TForm::Minimized() const {
  QWidget* w = Window();
  return w && w->isMinimized();
}

void TForm::SetActiveControl(TWinControl* c) {
  active_ = c;
  if (c && c->FocusWidget() && Showing()) c->FocusWidget()->setFocus(Qt::OtherFocusReason);
}

bool TForm::NoteFocus(TWinControl* c, bool from_qt) {
  if (destroying_) return false;
  if (window_state_changing_) return true;
  if (c == active_) return true;
  if (window_changing_ || !Widget()->isVisible()) {
    // The operator left or came back to the form, not the field. A control
    // given the focus in code becomes the one to come back to; Qt's moves
    // are ignored.
    if (!from_qt) active_ = c;
    return true;
  }
  if (in_exit_) {  // an exit handler moving the focus itself
    active_ = c;
    return true;
  }
  TWinControl* old = active_;
  if (old && old->OnExit) {
    in_exit_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{in_exit_};
    TEventArgs args{old};
    bool ok = FireEvent(old->OnExit, args, from_qt);
    if (!ok || active_ != old) {
      // The handler refused the move (raised) or sent the focus elsewhere:
      // the focus stays where it put it; Qt has moved it already.
      if (from_qt && active_ && active_->FocusWidget()) active_->FocusWidget()->setFocus();
      return false;
    }
  }
  active_ = c;
  return true;
}

namespace {

void CollectTabOrder(const TWinControl& container, std::vector<TWinControl*>& out) {
  std::vector<TWinControl*> wins;
  for (TControl* c : container.Controls())
    if (auto* w = dynamic_cast<TWinControl*>(c)) wins.push_back(w);
  std::stable_sort(wins.begin(), wins.end(),
                   [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TWinControl* w : wins) {
    if (w->FocusWidget() && w->TabStop() && w->CanFocus()) out.push_back(w);
    if (w->ClientWidget() && w->EnabledInChain() && w->VisibleInChain()) CollectTabOrder(*w, out);
  }
}

}  // namespace

std::vector<TWinControl*> TForm::TabOrderList() const {
  std::vector<TWinControl*> out;
  CollectTabOrder(*this, out);
  return out;
}

void TForm::SelectNext(bool forward) {
  auto list = TabOrderList();
  if (list.empty()) return;
  auto it = std::find(list.begin(), list.end(), active_);
  size_t n = list.size();
  size_t next;
  if (it == list.end())
    next = forward ? 0 : n - 1;
  else
    next = (static_cast<size_t>(it - list.begin()) + (forward ? 1 : n - 1)) % n;
  list[next]->SetFocus();
}

void TForm::FocusFirst() {
  if (!active_) {
    auto list = TabOrderList();
    if (!list.empty()) active_ = list.front();
  }
  if (active_ && active_->FocusWidget()) active_->FocusWidget()->setFocus(Qt::OtherFocusReason);
}

const PropertyTable& TForm::Properties() const {
  static const PropertyTable table(
      &TWinControl::Properties(),
      {
          props::Enum<TForm, TFormStyle>("FormStyle", &TForm::FormStyle, &TForm::SetFormStyle,
                                         {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"}),
          props::Enum<TForm, TBorderStyle>(
              "BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle,
              {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}),
          props::Custom<TForm>(
              "PixelsPerInch", [](TForm& f, const DefValue& v) { f.pixels_per_inch_ = v.AsInt(); },
              [](const TForm& f) { return props::ShowInt(f.PixelsPerInch()); }),
          props::Custom<TForm>(
              "TextHeight", [](TForm& f, const DefValue& v) { f.text_height_ = v.AsInt(); },
              [](const TForm& f) { return props::ShowInt(f.TextHeight()); }),
          // Where the window system would place it: the definition's bounds do.
          props::Custom<TForm>("Position",
                               [](TForm&, const DefValue& v) {
                                 v.AsEnum({"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
                                           "poScreenCenter", "poMainFormCenter", "poOwnerFormCenter"});
                               }),
      },
      {
          props::EventOf<TForm>("OnCreate", &TForm::OnCreate),
          props::EventOf<TForm>("OnClose", &TForm::OnClose),
          props::EventOf<TForm>("OnShow", &TForm::OnShow),
      });
  return table;
}

namespace {

std::mutex& FormClassesMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, FormFactory>& FormClasses() {
  static std::map<std::string, FormFactory> classes;
  return classes;
}

}  // namespace

void RegisterFormClass(const std::string& class_name, FormFactory factory) {
  std::lock_guard<std::mutex> lock(FormClassesMutex());
  FormClasses()[class_name] = factory;
}

void UnregisterFormClass(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(FormClassesMutex());
  FormClasses().erase(class_name);
}

std::vector<std::string> CheckFormClasses() {
  std::map<std::string, FormFactory> classes;
  {
    std::lock_guard<std::mutex> lock(FormClassesMutex());
    classes = FormClasses();
  }
  std::vector<std::string> failures;
  for (const auto& [name, factory] : classes) {
    try {
      std::unique_ptr<TForm> form(factory());
      form->ApplyDefinitions();
    } catch (const std::exception& e) {
      failures.push_back(name + ": " + TApplication::ExceptionMessage(e));
    }
  }
  return failures;
}

TMdiMainForm::TMdiMainForm(TComponent* owner) : TForm(owner, new QMainWindow, nullptr), area_(nullptr) {
  area_ = new QMdiArea;
  Frame()->setCentralWidget(area_);
  SetFormStyle(fsMDIForm);
  SetBounds(0, 0, 1024, 720);
}

QMainWindow* TMdiMainForm::Frame() const { return static_cast<QMainWindow*>(Widget()); }

namespace {

// The children to arrange: shown and not minimized, in the order they were
// made; a maximized one is restored, as arranging keeps sizes.
std::vector<QMdiSubWindow*> ToArrange(QMdiArea* area) {
  std::vector<QMdiSubWindow*> out;
  for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder)) {
    if (!sub->isVisible() || sub->isMinimized()) continue;
    if (sub->isMaximized()) sub->showNormal();
    out.push_back(sub);
  }
  return out;
}

}  // namespace

void TMdiMainForm::Cascade() {
  QMdiArea* area = area_;
  QRect room = area->viewport()->rect();
  int step = area->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
  QPoint at(0, 0);
  for (QMdiSubWindow* sub : ToArrange(area)) {
    // Back to the top-left corner when the next one would leave the area.
    if (at.x() + sub->width() > room.width() || at.y() + sub->height() > room.height()) at = QPoint(0, 0);
    sub->move(at);
    sub->raise();
    at += QPoint(step, step);
  }
  if (QMdiSubWindow* active = area->activeSubWindow()) active->raise();
}

void TMdiMainForm::Tile() {
  QMdiArea* area = area_;
  int room = area->viewport()->width();
  QPoint at(0, 0);
  int row_height = 0;
  std::vector<QMdiSubWindow*> subs = ToArrange(area);
  // One screen alone takes the whole area, as a desktop's tiling does.
  if (subs.size() == 1) {
    subs[0]->setGeometry(area->viewport()->rect());
    return;
  }
  for (QMdiSubWindow* sub : subs) {
    if (at.x() > 0 && at.x() + sub->width() > room) {  // the next row
      at = QPoint(0, at.y() + row_height);
      row_height = 0;
    }
    sub->move(at);
    at.rx() += sub->width();
    row_height = std::max(row_height, sub->height());
  }
}

}  // namespace forms
