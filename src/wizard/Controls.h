// Small controls that the windows share and Qt lacks in the needed form: the bevel line, the
// notebook of named pages, the animation control and the image list.
#pragma once

#include <QPixmap>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <vector>

// Places a window in the middle of its screen, its frame included when the frame is known.
void CentreOnScreen(QWidget* window);

// A sunken line: along the top edge (TopLine) or the bottom edge (BottomLine) of the control.
class TBevel : public QWidget {
  Q_OBJECT
 public:
  enum TBevelShape { bsTopLine, bsBottomLine };
  TBevel(QWidget* parent, TBevelShape shape);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TBevelShape shape_;
};

// A stack of pages known by name; one page shows at a time. Each page is a plain widget whose
// objectName is the page's name, so the pages' controls can be placed on it.
class TNotebook : public QStackedWidget {
  Q_OBJECT
 public:
  TNotebook(QWidget* parent, const QStringList& pages);
  int PageIndex() const { return currentIndex(); }
  void SetPageIndex(int index) { setCurrentIndex(index); }
  QString ActivePage() const;
  QWidget* Page(const QString& name) const;
  int PageCount() const { return count(); }
};

// Plays a sequence of frames while active; shows StopFrame when stopped.
class TAnimate : public QWidget {
  Q_OBJECT
 public:
  TAnimate(QWidget* parent, std::vector<QPixmap> frames);
  int StopFrame = 0;
  bool Active() const { return timer_.isActive(); }
  void SetActive(bool active);
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int CurrentFrame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<QPixmap> frames_;
  int frame_ = 0;
  QTimer timer_;
};

// Images of one size, used by the tree views through their index.
class TImageList : public QObject {
  Q_OBJECT
 public:
  TImageList(QObject* owner, int width, int height, std::vector<QPixmap> images);
  int Width;
  int Height;
  int Count() const { return static_cast<int>(images_.size()); }
  const QPixmap& Image(int index) const { return images_.at(static_cast<size_t>(index)); }

 private:
  std::vector<QPixmap> images_;
};
