/*
 * A frameless, always-on-top window that shows the "SPLASH" bitmap at its own size, framed in
 * black, centred on the screen and taking no input. The constructor loads the picture and the
 * destructor frees it. A counter shared by every instance rises in each constructor and falls in
 * each destructor, and that count is what Alive reports.
 */
#include "wizard/Splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "wizard/Controls.h"
#include "wizard/Pictures.h"

namespace {
int aliveSplashes = 0;
}

TSplashForm::TSplashForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashForm");
  setEnabled(false);  // takes no input
  setAttribute(Qt::WA_OpaquePaintEvent);
  ++aliveSplashes;
  FormCreate();
  // FormCreate must run first, because it fixes the window's size to the bitmap, and centring
  // needs that final size.
  CentreOnScreen(this);
}

TSplashForm::~TSplashForm() {
  FormDestroy();
  --aliveSplashes;
}

int TSplashForm::Alive() { return aliveSplashes; }

void TSplashForm::FormCreate() {
  SplashBitmap = std::make_unique<QPixmap>(LoadBitmapResource("SPLASH"));
  setFixedSize(SplashBitmap->size());
}

void TSplashForm::FormDestroy() { SplashBitmap.reset(); }

void TSplashForm::paintEvent(QPaintEvent*) { FormPaint(); }

void TSplashForm::FormPaint() {
  QPainter p(this);
  // The pixmap is null only after FormDestroy has run.
  if (SplashBitmap) p.drawPixmap(0, 0, *SplashBitmap);
  // A black frame 3 pixels wide, centred on the window's edge as a pen of that width draws it.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
