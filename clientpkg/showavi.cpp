/*
 * Shows and hides a busy sign through the installed presenter, or through a Qt one built at first
 * need when none is installed. ActiveShowAvi and DeactiveShowAvi share the flag `shown`, so
 * repeated hiding reaches the presenter once. The Qt presenter keeps a single panel and reuses it
 * while the host window stays the same. Its widgets tie it to the GUI thread.
 */
#include "clientpkg/showavi.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "forms/qtconv.h"
#include "forms/form.h"

IndicatorPresenter::~IndicatorPresenter() = default;

namespace {

// A bar with a block that sweeps back and forth, moved by a timer that the
// wait lets through.
class BusyBar : public QWidget {
 public:
  explicit BusyBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(12);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // Forty steps of 50 ms make one sweep there and back last about two seconds.
      step_ = (step_ + 1) % 40;
      update();
    });
    timer_.start(50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xE0, 0xE0, 0xE0));
    int block = width() / 4;
    int travel = width() - block;
    // Steps 0 to 19 move right and 20 to 39 move back. At a width of 200 the block is 50 and the
    // travel 150, so step 10 gives 75, step 20 gives 150 and step 30 gives 75 again.
    int pos = step_ < 20 ? travel * step_ / 20 : travel * (40 - step_) / 20;
    p.fillRect(pos, 1, block, height() - 2, QColor(0x00, 0x78, 0xD7));
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

std::shared_ptr<IndicatorPresenter>& Installed() {
  static std::shared_ptr<IndicatorPresenter> presenter;
  return presenter;
}

IndicatorPresenter& Current() {
  if (Installed()) return *Installed();
  static QtIndicatorPresenter qt;
  return qt;
}

bool shown = false;

}  // namespace

struct QtIndicatorPresenter::Impl {
  // A host window deletes its child panel when it dies; the QPointer then turns null and Show
  // builds a new one.
  QPointer<QWidget> panel;
};

QtIndicatorPresenter::QtIndicatorPresenter() : impl_(new Impl) {}
QtIndicatorPresenter::~QtIndicatorPresenter() { delete impl_->panel.data(); }

void QtIndicatorPresenter::Show(forms::TForm* over, TShowAvi kind, const std::string& caption) {
  QWidget* host = over && over->Widget() ? over->Widget()->window() : nullptr;
  // Deleting the panel of another window also clears the QPointer, which sends control into the
  // next branch.
  if (impl_->panel && impl_->panel->parentWidget() != host) delete impl_->panel.data();
  if (!impl_->panel) {
    auto* panel = new QWidget(host, host ? Qt::Widget : Qt::Tool | Qt::FramelessWindowHint);
    panel->setObjectName("busyIndicator");
    panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel);
    auto* label = new QLabel(panel);
    label->setObjectName("caption");
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addWidget(new BusyBar(panel));
    panel->resize(260, 64);
    impl_->panel = panel;
  }
  QWidget* panel = impl_->panel;
  panel->setProperty("kind", kind);
  panel->findChild<QLabel*>("caption")->setText(caption.empty() ? QString::fromUtf8("Aguarde...")
                                                                : forms::ToQString(caption));
  // Child coordinates are relative to the host: a panel of 260 by 64 in a window of 800 by 600
  // goes to 270, 268.
  if (host) panel->move((host->width() - panel->width()) / 2, (host->height() - panel->height()) / 2);
  panel->show();
  panel->raise();
}

void QtIndicatorPresenter::Hide() {
  if (impl_->panel) impl_->panel->hide();
}

QWidget* QtIndicatorPresenter::Widget() const {
  // A hidden panel is kept for reuse but reported as nullptr.
  return impl_->panel && impl_->panel->isVisible() ? impl_->panel.data() : nullptr;
}

void SetIndicatorPresenter(std::shared_ptr<IndicatorPresenter> presenter) {
  // Must come before the exchange, so that the presenter that got the Show also gets the Hide.
  DeactiveShowAvi();
  Installed() = std::move(presenter);
}

void ActiveShowAvi(forms::TForm* form, TShowAvi kind, const std::string& caption) {
  Current().Show(form, kind, caption);
  // Set only after Show has returned; if Show throws, the flag keeps its former value.
  shown = true;
}

void DeactiveShowAvi() {
  if (!shown) return;
  shown = false;
  Current().Hide();
}

bool ShowAviActive() { return shown; }
