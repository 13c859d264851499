// The main window: the frame the Backup, Restore and Verify tabs share (title labels, the
// coloured panel with its picture, the Previous and Next step buttons, the status bar, the
// animation), its File and Help menus, its creation and closing, the registry value written at
// every start, the help file and the F1 key.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "platform/sysutils.h"

class QAction;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class TAnimate;
class TBevel;
class TImageList;
class TNotebook;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* owner = nullptr);
  ~TMainForm() override;

  // The window's components, by their names.
  QWidget* Client;  // the client area, 543 x 349
  TBevel* TopBevel;
  QStatusBar* StatusBar;
  QTabWidget* MainPage;
  QWidget* BackupSheet;
  QWidget* RestoreSheet;
  QWidget* VerifySheet;
  QLabel* BackupTitleLabel;
  QLabel* RestoreTitleLabel;
  QLabel* VerifyTitleLabel;
  TBevel* BackupBevel;
  TBevel* RestoreBevel;
  TBevel* VerifyBevel;
  TNotebook* BackupNotebook;
  TNotebook* RestoreNotebook;
  TNotebook* VerifyNotebook;
  QFrame* Panel;
  QLabel* Image;
  QPushButton* PreviousButton;
  QPushButton* NextButton;
  TAnimate* Animate;
  TImageList* ImageList;

  QMenuBar* MainMenu;
  QMenu* FileMenu;
  QAction* FileOpen;
  QAction* FileSave;
  QAction* FileSep1;
  QAction* FileClose;
  QMenu* HelpMenu;
  QAction* HelpContents;
  QAction* HelpKeywordSearch;
  QAction* HelpSep1;
  QAction* HelpAbout;

  // The full paths of the ticked files of the restore tree: sorted without case, each once.
  // Lives from FormCreate to FormClose.
  std::unique_ptr<TStringList> RestoreSelection;

  // The notebook of the active tab.
  TNotebook* ActiveNotebook() const;

  // Handlers.
  void FormClose();
  void FileCloseClick();
  void HelpContentsClick();
  void HelpAboutClick();
  void MainPageChange();
  void PreviousNextClick(QObject* sender);
  void RefreshWizard();

  // The application's message hook: called with every key press before it is delivered, in
  // whichever window of the program; sets handled for F1 alone.
  void HelpKeyHook(QObject* receiver, QKeyEvent* key, bool& handled);

  // The panel's colour on each tab: Backup, Restore, Verify.
  static QColor TabColour(int tab);

 signals:
  // The window has closed; the program ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildFrame();
  void BuildMenus();
  void FormCreate();
  void WritePathToRegistry();

  QObject* helpKeyFilter_ = nullptr;
  bool shownOnce_ = false;
};

// The one main window, while it exists.
extern TMainForm* MainForm;
