/*
 * A fixed-size tool window that shows the splash bitmap, painted directly, with an OK button.
 * Every way of closing passes through done, which releases the bitmap before the dialog closes.
 */
#include "wizard/About.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "platform/app.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Pictures.h"
#include "wizard/Version.h"

TAboutForm::TAboutForm(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName("AboutForm");
  OKButton = new QPushButton(GlyphIcon(TGlyph::OK), "OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(336, 216, 59, 25);
  OKButton->setDefault(true);
  OKButton->setAutoDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
  setWindowTitle(ToQ(std::string("About ") + VersionTable[viProductName]));
  AboutBitmap = std::make_unique<QPixmap>(LoadBitmapResource("SPLASH"));
  // The window takes the bitmap's size, so the button's fixed geometry only works for a picture at
  // least that large.
  setFixedSize(AboutBitmap->size());
}

void TAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen, whoever owns the window.
  PlaceByFrame(this, [this] { CentreOnScreen(this); });
}

void TAboutForm::paintEvent(QPaintEvent*) { FormPaint(); }

void TAboutForm::FormPaint() {
  // Once done has released the bitmap, a late repaint draws nothing.
  if (!AboutBitmap) return;
  QPainter p(this);
  p.drawPixmap(0, 0, *AboutBitmap);
}

void TAboutForm::keyPressEvent(QKeyEvent* event) {
  // OK is the cancel button too: Esc presses it, with its modal result.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    OKButton->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TAboutForm::OKButtonClick() { done(mrOk); }

void TAboutForm::done(int result) {
  // The bitmap is released before the dialog finishes, whichever result it closes with.
  FormClose();
  QDialog::done(result);
}

void TAboutForm::reject() { done(mrCancel); }

void TAboutForm::FormClose() { AboutBitmap.reset(); }
