// Small controls that the windows share and Qt lacks in the needed form: the bevel line, the
// notebook of named pages, the animation control, the image list and the radio group.
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

// Windows are placed by their frames, not their client areas. Before the window system has
// framed a window its frame is taken to be as thick as that of another framed window of the
// program; PlaceByFrame runs a placement now and once more when the window's own frame is
// known (a sizeable window's may be thicker), unless another placement has been asked for since.
void PlaceByFrame(QWidget* window, const std::function<void()>& place);

// Places a window's frame in the middle of its screen.
void CentreOnScreen(QWidget* window);

// Moves a window so that its outer frame is centred over its owner's outer frame.
void CentreOverOwner(QWidget* window, const QWidget* owner);

// Moves a window, frame included, so that it lies wholly within its screen's free area (the
// area less panels and task bars); a window larger than that area keeps its top left corner in.
void KeepOnScreen(QWidget* window);

// Places a window beside its owner where the screen has room: right of it, else left of it,
// tops aligned. Where neither side has room it goes to the side with more, against the
// screen's edge and as low as the screen allows, its top not above keepClear (a screen
// position), so that the owner's part above that line (caption, tabs, step buttons) stays in
// sight; it is made shorter where it would not fit below that line, but not below two thirds
// of its height. A window larger than the screen's free area is made smaller. Always wholly on
// the screen.
void PlaceBeside(QWidget* window, const QWidget* owner, int keepClear);

// A sunken line: along the top edge (TopLine), the bottom edge (BottomLine) or the left edge
// (LeftLine) of the control.
class TBevel : public QWidget {
  Q_OBJECT
 public:
  enum TBevelShape { bsTopLine, bsBottomLine, bsLeftLine };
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
  // Another animation in the same control (stopped or running as before).
  void SetFrames(std::vector<QPixmap> frames);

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

// A framed group of radio buttons, one per item, chosen by position. Click is emitted whenever
// the chosen item changes, by the user or by setting ItemIndex, as the class library's group
// does.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(QWidget* parent, const QString& caption, const QStringList& items);
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  int Count() const { return static_cast<int>(buttons_.size()); }
  QRadioButton* Button(int index) const { return buttons_.at(static_cast<size_t>(index)); }

 signals:
  void Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceButtons();
  void UpdateTabStop();
  std::vector<QRadioButton*> buttons_;
  int itemIndex_ = -1;
};

// Colours an edit: the window colour (clWindow) for one that takes input, the button face
// (clBtnFace) for a disabled or read-only one.
void SetEditColour(QLineEdit* edit, bool window);
