#include "forms/messagebox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "forms/qtconv.h"

// The window manager is asked through Qt's own X11 connection, where Qt has
// one and the build found xcb.
#if defined(DESK_FORMS_XCB) && QT_CONFIG(xcb)
#define FORMS_ASK_X11_WINDOW_MANAGER 1
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <memory>
#endif

namespace forms {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);

struct ButtonText {
  TMsgDlgBtn ours;
  const char* text;  // CP1252, '&' before the accelerator
  QDialogButtonBox::ButtonRole role;
};

const ButtonText kButtons[] = {{mbYes, "&Sim", QDialogButtonBox::YesRole},
                               {mbNo, "&N\xE3o", QDialogButtonBox::NoRole},
                               {mbOK, "OK", QDialogButtonBox::AcceptRole},
                               {mbCancel, "Cancelar", QDialogButtonBox::RejectRole},
                               {mbAbort, "&Abortar", QDialogButtonBox::RejectRole},
                               {mbRetry, "&Repetir", QDialogButtonBox::AcceptRole},
                               {mbIgnore, "&Ignorar", QDialogButtonBox::AcceptRole},
                               {mbAll, "&Todos", QDialogButtonBox::AcceptRole},
                               {mbNoToAll, "N\xE3o para todos", QDialogButtonBox::NoRole},
                               {mbYesToAll, "Sim para todos", QDialogButtonBox::YesRole},
                               {mbHelp, "Aj&uda", QDialogButtonBox::HelpRole},
                               {mbClose, "&Fechar", QDialogButtonBox::RejectRole}};

QStyle::StandardPixmap IconOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case mtError:
      return QStyle::SP_MessageBoxCritical;
    case mtInformation:
      return QStyle::SP_MessageBoxInformation;
    case mtConfirmation:
      return QStyle::SP_MessageBoxQuestion;
    case mtCustom:
      break;
  }
  return QStyle::SP_CustomBase;
}

// What a box may take: the available area of the screen it opens on.
QRect Available(const QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

#if defined(FORMS_ASK_X11_WINDOW_MANAGER)

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window named by `window`'s _NET_SUPPORTING_WM_CHECK, or none.
xcb_window_t CheckWindowOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t check) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), &error));
  std::free(error);
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return XCB_WINDOW_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// The running EWMH window manager's name, empty when none announces itself.
// The root's check window names the manager; it must name itself as well, or
// it is left from one that has gone.
QString WindowManagerName(xcb_connection_t* c, xcb_window_t any_window) {
  const auto check_cookie = xcb_intern_atom(c, 1, 24, "_NET_SUPPORTING_WM_CHECK");
  const auto name_cookie = xcb_intern_atom(c, 1, 12, "_NET_WM_NAME");
  const auto utf8_cookie = xcb_intern_atom(c, 1, 11, "UTF8_STRING");
  const auto tree_cookie = xcb_query_tree(c, any_window);
  const xcb_atom_t check = Atom(c, check_cookie);
  const xcb_atom_t name = Atom(c, name_cookie);
  const xcb_atom_t utf8 = Atom(c, utf8_cookie);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_cookie, &error));
  std::free(error);
  if (!tree || check == XCB_ATOM_NONE || name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return {};
  const xcb_window_t wm = CheckWindowOf(c, tree->root, check);
  if (wm == XCB_WINDOW_NONE || CheckWindowOf(c, wm, check) != wm) return {};
  error = nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, wm, name, utf8, 0, 256), &error));
  std::free(error);
  if (!reply || reply->type != utf8 || reply->format != 8) return {};
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
}

#endif

}  // namespace

BoxWindowType BoxWindowTypeFor(const QString& wm_name) {
  return wm_name.trimmed().compare(QLatin1String("Openbox"), Qt::CaseInsensitive) == 0 ? BoxWindowType::Toolbar
                                                                                       : BoxWindowType::Dialog;
}

QString KeepTogether(const QString& text) {
  static const QRegularExpression unit(
      QStringLiteral("(\\d) (s|ms|min|h|B|KB|MB|GB|KiB|MiB|GiB|bytes|dias?|linhas?|arquivos?|%)(?=\\W|$)"));
  QString out = text;
  out.replace(unit, QStringLiteral("\\1") + kNoBreakSpace + QStringLiteral("\\2"));
  // Paths: no break after their separators.
  static const QRegularExpression path(QStringLiteral("[^\\s\"']*[/\\\\][^\\s\"']*"));
  QString joined;
  qsizetype from = 0;
  for (auto it = path.globalMatch(out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    joined += out.mid(from, m.capturedStart() - from);
    const QString word = m.captured();
    for (qsizetype i = 0; i < word.size(); ++i) {
      joined += word[i];
      if (i + 1 < word.size() && QStringLiteral("/\\-.:_").contains(word[i])) joined += kWordJoiner;
    }
    from = m.capturedEnd();
  }
  joined += out.mid(from);
  return joined;
}

TMessageBox::TMessageBox(const MessageBoxRequest& r, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      escape_result_(EscapeResult(r.buttons)),
      result_(escape_result_) {
  setWindowTitle(ToQString(MessageTitle(r.type)));
  setModal(true);

  auto* top = new QHBoxLayout;
  const QStyle::StandardPixmap icon = IconOf(r.type);
  if (icon != QStyle::SP_CustomBase) {
    icon_ = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(icon_, 0, Qt::AlignTop);
  }
  text_ = new QLabel;
  text_->setTextFormat(Qt::PlainText);  // text that looks like markup must not lose its breaks
  QString text = ToQString(NormalizeLineBreaks(r.text));
  // Texts made to be joined into others start in lower case (a connection's
  // failure); a box's text begins with a capital.
  if (!text.isEmpty() && text[0].isLower()) text[0] = text[0].toUpper();
  text_->setText(KeepTogether(text));
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  area_ = new QScrollArea(this);
  area_->setWidget(text_);
  area_->setWidgetResizable(true);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setFocusPolicy(Qt::NoFocus);
  area_->viewport()->setAutoFillBackground(false);
  text_->setAutoFillBackground(false);
  top->addWidget(area_, 1);

  auto* row = new QDialogButtonBox(Qt::Horizontal);
  row->setCenterButtons(style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, this));
  QPushButton* first = nullptr;
  for (const ButtonText& b : kButtons) {
    if (!r.buttons.Contains(b.ours)) continue;
    auto* button = row->addButton(ToQString(b.text), b.role);
    button->setAutoDefault(true);
    buttons_.emplace_back(b.ours, button);
    if (!first) first = button;
    const int result = ModalResultOf(b.ours);
    connect(button, &QPushButton::clicked, this, [this, result] {
      result_ = result;
      done(result);
    });
  }
  if (first) {
    first->setDefault(true);
    first->setFocus();
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(row);
  FitToScreen();
}

TMessageBox::~TMessageBox() = default;

QPushButton* TMessageBox::Button(TMsgDlgBtn b) const {
  for (const auto& [ours, button] : buttons_)
    if (ours == b) return button;
  return nullptr;
}

QString TMessageBox::ShownText() const { return text_->text(); }

void TMessageBox::reject() {
  result_ = escape_result_;
  QDialog::done(escape_result_);
}

void TMessageBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Kept within the screen where it opened (a window manager may place it).
  const QRect avail = Available(this);
  QRect frame = frameGeometry();
  frame.moveLeft(std::clamp(frame.left(), avail.left(), std::max(avail.left(), avail.right() - frame.width() + 1)));
  frame.moveTop(std::clamp(frame.top(), avail.top(), std::max(avail.top(), avail.bottom() - frame.height() + 1)));
  if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

// The text's width from its longest line (up to about two thirds of the
// screen), its height as the lines take at that width, cut to what the
// screen leaves once the frame, the margins and the buttons are counted.
void TMessageBox::FitToScreen() {
  const QRect avail = Available(this);
  const QFontMetrics fm(text_->font());
  int natural = 0;
  for (const QString& line : text_->text().split('\n')) natural = std::max(natural, fm.horizontalAdvance(line));
  const int scroll = area_->verticalScrollBar()->sizeHint().width();
  const int width = std::clamp(natural + 4, fm.averageCharWidth() * 20, std::max(200, avail.width() * 2 / 3));
  const int text_height = text_->heightForWidth(width);
  // The frame a window manager adds is not known before the box is shown:
  // leave room for a title bar and borders.
  const int frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 16;
  layout()->activate();
  const int chrome = sizeHint().height() - area_->sizeHint().height();
  const int room = std::max(fm.height() * 3, avail.height() - frame - chrome);
  const bool scrolls = text_height > room;
  area_->setMinimumWidth(width + (scrolls ? scroll : 0));
  area_->setFixedHeight(std::min(text_height, room));
  area_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setMaximumSize(avail.size());
  adjustSize();
  // A box is not resized: at a fixed size window managers that ignore the
  // button hints (openbox) leave out maximize and the resize handle too.
  setFixedSize(size());
  MarkAsBoxForWindowManager();
}

// The window flags ask for a title and a close button only, which most window
// managers follow. Openbox gives every dialog a minimize button (and draws
// maximize) whatever those hints say, and minimizing a modal box hides the
// whole program; it leaves both out for a window typed as a toolbar. So under
// openbox alone the X11 window types start with that one, followed by Qt's
// own (dialog, normal); the box stays modal and transient for its window.
// Other window managers take the first type they know and would treat the box
// as a toolbar (no title, other stacking and focus), so they get the dialog
// type alone, as do Wayland and the offscreen platform. The manager is asked
// once per process; the type is set on the native window, made here for it.
void TMessageBox::MarkAsBoxForWindowManager() {
#if defined(FORMS_ASK_X11_WINDOW_MANAGER)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || xcb_connection_has_error(c)) return;
  const auto window = static_cast<xcb_window_t>(winId());
  static const BoxWindowType type = BoxWindowTypeFor(WindowManagerName(c, window));
  if (type == BoxWindowType::Toolbar) setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
#endif
}

}  // namespace forms
