// The About window: the splash picture with an OK button over its lower right corner.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <memory>

class QPushButton;

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* owner = nullptr);
  ~TAboutForm() override;

  QPushButton* OKButton;
  std::unique_ptr<QPixmap> AboutBitmap;

  // Every way of closing ends here: the OK button, Enter, Esc and the window's close button.
  void done(int result) override;
  // The window's close button gives Cancel, as closing a modal window does.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void FormPaint();
  void OKButtonClick();
};
