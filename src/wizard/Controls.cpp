#include "wizard/Controls.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize outer = window->frameGeometry().size();
  if (outer.width() < window->width() || outer.height() < window->height()) outer = window->size();
  window->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

TBevel::TBevel(QWidget* parent, TBevelShape shape) : QWidget(parent), shape_(shape) {}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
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

void TAnimate::paintEvent(QPaintEvent*) {
  if (frames_.empty()) return;
  int index = frame_ < static_cast<int>(frames_.size()) ? frame_ : static_cast<int>(frames_.size()) - 1;
  QPainter p(this);
  const QPixmap& frame = frames_[static_cast<size_t>(index)];
  p.drawPixmap((width() - frame.width()) / 2, (height() - frame.height()) / 2, frame);
}

TImageList::TImageList(QObject* owner, int width, int height, std::vector<QPixmap> images)
    : QObject(owner), Width(width), Height(height), images_(std::move(images)) {}
