// The splash window: a borderless picture shown while the application object initialises,
// before the main window exists.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <memory>

class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashForm(QWidget* owner = nullptr);
  ~TSplashForm() override;

  std::unique_ptr<QPixmap> SplashBitmap;

  // How many splash windows exist at this moment (the start-up frees its one before the main
  // window is created).
  static int Alive();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void FormCreate();
  void FormDestroy();
  void FormPaint();
};
