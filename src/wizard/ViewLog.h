// The log viewer: shows the log file of the job that has just ended and lets the user delete
// it. Its owner is the status window, whose engine instance names the log.
#pragma once

#include <QDialog>
#include <string>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class TStatusForm;

class TViewLogForm : public QDialog {
  Q_OBJECT
 public:
  explicit TViewLogForm(TStatusForm* owner);

  QFrame* Panel1;
  QFrame* Panel2;
  QPushButton* DeleteButton;
  QPushButton* CloseButton;
  QPlainTextEdit* RichEdit;

  // Puts the file's text into RichEdit as plain text; raises EInOutError when it cannot be read.
  void LoadLog(const std::string& fileName);

  void FormCreate();
  void DeleteButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TStatusForm* owner_;
};
