#include "wizard/Controls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <functional>

namespace {

bool Framed(const QWidget* window) { return window->frameGeometry().size() != window->size(); }

QMargins MarginsOf(const QWidget* window) {
  QRect outer = window->frameGeometry();
  QRect inner = window->geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

// The frame a window has or will have: its own once the window system has framed it, else that
// of another framed window of the program (the window system frames them alike, though a
// sizeable window may get a thicker edge), else none.
QMargins FrameMargins(const QWidget* window) {
  if (Framed(window)) return MarginsOf(window);
  if (window->windowFlags() & Qt::FramelessWindowHint) return QMargins();
  for (const QWidget* top : QApplication::topLevelWidgets())
    if (top != window && top->isVisible() && Framed(top)) return MarginsOf(top);
  return QMargins();
}

// The rectangle the window takes on the screen, frame included.
QRect Outer(const QWidget* window) {
  if (Framed(window)) return window->frameGeometry();
  return window->geometry().marginsAdded(FrameMargins(window));
}

// Puts the frame's top left corner at a point of the screen. Before the window system has
// framed the window, where its frame goes is not the window system's to know: the client area
// is placed, at the frame's estimated thickness from that corner.
void MoveFrameTo(QWidget* window, QPoint topLeft) {
  if (Framed(window)) {
    window->move(topLeft);
    return;
  }
  QMargins m = FrameMargins(window);
  window->setGeometry(QRect(topLeft + QPoint(m.left(), m.top()), window->size()));
}

QRect FreeArea(const QWidget* window, QPoint at) {
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// Runs a window's placement again once the window system has framed the window. The window
// system may first report the size the window had before it was laid out; the placement waits
// until the window has the size it was placed with.
class PlaceWhenFramed : public QObject {
 public:
  PlaceWhenFramed(QWidget* window, std::function<void()> place)
      : QObject(window), window_(window), size_(window->size()), place_(std::move(place)) {
    setObjectName(kName);
    window->installEventFilter(this);
  }
  static constexpr const char* kName = "PlaceWhenFramed";

  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != window_) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Paint:
      case QEvent::WindowActivate:
        break;
      default:
        return false;
    }
    if (!Framed(window_) || window_->size() != size_) return false;
    window_->removeEventFilter(this);
    std::function<void()> place = std::move(place_);
    deleteLater();
    place();
    return false;
  }

 private:
  QWidget* window_;
  QSize size_;
  std::function<void()> place_;
};

}  // namespace

void PlaceByFrame(QWidget* window, const std::function<void()>& place) {
  // The latest placement is the one that holds.
  for (QObject* child : window->children())
    if (child->objectName() == QLatin1String(PlaceWhenFramed::kName)) {
      window->removeEventFilter(child);
      child->setObjectName(QString());
      child->deleteLater();
    }
  place();
  if (!Framed(window)) new PlaceWhenFramed(window, place);
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize outer = Outer(window).size();
  MoveFrameTo(window,
              QPoint(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2));
}

void CentreOverOwner(QWidget* window, const QWidget* owner) {
  QRect over = Outer(owner);
  QSize own = Outer(window).size();
  // Integer division toward zero, as the class library's div.
  MoveFrameTo(window,
              QPoint(over.x() + (over.width() - own.width()) / 2, over.y() + (over.height() - own.height()) / 2));
}

void KeepOnScreen(QWidget* window) {
  QRect outer = Outer(window);
  QRect area = FreeArea(window, outer.center());
  if (area.isEmpty()) return;
  int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
  int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
  if (x != outer.left() || y != outer.top()) MoveFrameTo(window, QPoint(x, y));
}

void PlaceBeside(QWidget* window, const QWidget* owner, int keepClear) {
  QRect main = Outer(owner);
  QRect area = FreeArea(owner, main.center());
  if (area.isEmpty()) return;
  QMargins margins = FrameMargins(window);
  QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
  QSize outer = window->size() + frame;
  if (outer.width() > area.width() || outer.height() > area.height()) {
    outer = outer.boundedTo(area.size());
    window->resize(outer - frame);
  }
  int roomRight = area.right() - main.right();
  int roomLeft = main.left() - area.left();
  int x;
  int y = main.top();
  if (roomRight >= outer.width()) {
    x = main.right() + 1;
  } else if (roomLeft >= outer.width()) {
    x = main.left() - outer.width();
  } else {
    x = roomRight >= roomLeft ? area.right() + 1 - outer.width() : area.left();
    y = area.bottom() + 1 - outer.height();
    if (y < keepClear) {
      int height = std::max(area.bottom() + 1 - keepClear, outer.height() * 2 / 3);
      if (height < outer.height()) {
        window->resize(window->width(), height - frame.height());
        outer.setHeight(height);
      }
      y = area.bottom() + 1 - outer.height();
    }
  }
  MoveFrameTo(window, QPoint(x, y));
  KeepOnScreen(window);
}

TBevel::TBevel(QWidget* parent, TBevelShape shape) : QWidget(parent), shape_(shape) {}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (shape_ == bsLeftLine) {
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(1, 0, 1, height() - 1);
    return;
  }
  int y = shape_ == bsTopLine ? 0 : height() - 2;
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(0, y, width() - 1, y);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(0, y + 1, width() - 1, y + 1);
}

TNotebook::TNotebook(QWidget* parent, const QStringList& pages) : QStackedWidget(parent) {
  for (const QString& name : pages) {
    auto* page = new QWidget(this);
    page->setObjectName(name);
    addWidget(page);
  }
}

QString TNotebook::ActivePage() const {
  QWidget* page = currentWidget();
  return page ? page->objectName() : QString();
}

QWidget* TNotebook::Page(const QString& name) const {
  for (int i = 0; i < count(); ++i)
    if (widget(i)->objectName() == name) return widget(i);
  return nullptr;
}

TAnimate::TAnimate(QWidget* parent, std::vector<QPixmap> frames)
    : QWidget(parent), frames_(std::move(frames)) {
  timer_.setInterval(66);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (frames_.empty()) return;
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    update();
  });
}

void TAnimate::SetActive(bool active) {
  if (active) {
    frame_ = 0;
    timer_.start();
  } else {
    timer_.stop();
    frame_ = StopFrame;
  }
  update();
}

void TAnimate::SetFrames(std::vector<QPixmap> frames) {
  frames_ = std::move(frames);
  if (!timer_.isActive()) frame_ = StopFrame;
  update();
}

void TAnimate::paintEvent(QPaintEvent*) {
  if (frames_.empty()) return;
  int index = frame_ < static_cast<int>(frames_.size()) ? frame_ : static_cast<int>(frames_.size()) - 1;
  QPainter p(this);
  const QPixmap& frame = frames_[static_cast<size_t>(index)];
  p.drawPixmap((width() - frame.width()) / 2, (height() - frame.height()) / 2, frame);
}

TImageList::TImageList(QObject* owner, int width, int height, std::vector<QPixmap> images)
    : QObject(owner), Width(width), Height(height), images_(std::move(images)) {}

TRadioGroup::TRadioGroup(QWidget* parent, const QString& caption, const QStringList& items)
    : QGroupBox(caption, parent) {
  for (const QString& item : items) {
    auto* button = new QRadioButton(item, this);
    int index = static_cast<int>(buttons_.size());
    buttons_.push_back(button);
    connect(button, &QRadioButton::toggled, this, [this, index](bool on) {
      if (on && itemIndex_ != index) {
        itemIndex_ = index;
        UpdateTabStop();
        emit Click();
      }
    });
  }
  UpdateTabStop();
  PlaceButtons();
}

void TRadioGroup::UpdateTabStop() {
  // Only the chosen item (the first while none is) is a tab stop, so Tab lands on the choice
  // and Tab again leaves the group; a click still focuses any item.
  int stop = itemIndex_ >= 0 ? itemIndex_ : 0;
  for (int i = 0; i < Count(); ++i) Button(i)->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < 0 || index >= Count()) {
    // No item chosen: every button off.
    for (QRadioButton* b : buttons_) {
      b->setAutoExclusive(false);
      b->setChecked(false);
      b->setAutoExclusive(true);
    }
    if (itemIndex_ != -1) {
      itemIndex_ = -1;
      UpdateTabStop();
      emit Click();
    }
    return;
  }
  Button(index)->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceButtons();
}

void TRadioGroup::PlaceButtons() {
  // The items share the height under the caption evenly, one column, as the class library
  // arranges them.
  if (buttons_.empty()) return;
  int line = fontMetrics().height();
  int count = Count();
  int room = height() - line - 5;
  int each = room / count;
  int top = line + 1 + (room % count) / 2;
  for (int i = 0; i < count; ++i) buttons_[static_cast<size_t>(i)]->setGeometry(8, top + i * each, width() - 10, each);
}

void SetEditColour(QLineEdit* edit, bool window) {
  // clWindow for an edit that takes input, clBtnFace for a disabled or read-only one.
  QPalette palette = edit->palette();
  QColor colour = window ? QApplication::palette().color(QPalette::Active, QPalette::Base)
                         : QApplication::palette().color(QPalette::Active, QPalette::Button);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) palette.setColor(group, QPalette::Base, colour);
  edit->setPalette(palette);
}
