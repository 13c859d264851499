// The main window: the frame the Backup, Restore and Verify tabs share (title labels, the
// coloured panel with its picture, the Previous and Next step buttons, the status bar, the
// animation), its File and Help menus, its creation and closing, the registry value written at
// every start, the help file and the F1 key.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysutils.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TAnimate;
class TBevel;
class TImageList;
class TNotebook;
class TRadioGroup;
class TKestrum;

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

  // ---- The wizard pages' controls, page by page, in tab order ----
  // BackupInclude
  QLabel* BackupIncludeLabel;
  QTreeWidget* BackupIncludeTree;
  QPushButton* BackupIncludeAddButton;
  QPushButton* BackupIncludeRemoveButton;
  QPushButton* BackupIncludeClearButton;
  // BackupExclude
  QLabel* BackupExcludeLabel;
  QTreeWidget* BackupExcludeTree;
  QPushButton* BackupExcludeAddButton;
  QPushButton* BackupExcludeRemoveButton;
  QPushButton* BackupExcludeClearButton;
  // BackupWhere
  QCheckBox* BackupToTapeCheck;
  QLabel* BackupLocationLabel;
  QLineEdit* BackupLocationEdit;
  QPushButton* BackupLocationButton;
  QLabel* BackupBaseNameLabel;
  QLineEdit* BackupBaseNameEdit;
  QLabel* BackupWhereLabel;
  // BackupHow. The mode group's item index is the engine's TBackupMode by position, the
  // compression group's its TCompressData.
  TRadioGroup* BackupModeGroup;
  QLineEdit* BackupSpecialDateEdit;
  TRadioGroup* BackupCompressionGroup;
  QGroupBox* BackupOptionsGroup;
  QCheckBox* BackupOpenFilesCheck;
  QCheckBox* BackupSkipLocksCheck;
  QCheckBox* BackupHiddenFilesCheck;
  QCheckBox* BackupEraseTargetCheck;
  QCheckBox* BackupUseEncryptionCheck;
  QCheckBox* BackupVerifyCheck;
  QCheckBox* BackupCreateLogCheck;
  QCheckBox* BackupKeepArchiveFlagsCheck;
  QLabel* BackupPasswordLabel;
  QLineEdit* BackupPasswordEdit;
  QLabel* BackupCommentLabel;
  QLineEdit* BackupCommentEdit;
  // RestoreFrom
  QCheckBox* RestoreFromTapeCheck;
  QLabel* RestoreSetLabel;
  QLineEdit* RestoreSetEdit;
  QPushButton* RestoreSetButton;
  QLabel* RestoreFromLabel;
  QLabel* RestorePasswordLabel;
  QLineEdit* RestorePasswordEdit;
  // RestoreWhat
  QLabel* RestoreCommentLabel;
  QLabel* RestoreDateLabel;  // right-aligned, its right edge at 369
  QLineEdit* RestoreCommentEdit;
  QLabel* RestoreContentsLabel;
  QTreeWidget* RestoreTree;
  // RestoreHow. The mode group's item index is the engine's TRestoreMode by position.
  TRadioGroup* RestoreModeGroup;
  QGroupBox* RestoreOptionsGroup;
  QCheckBox* RestoreToOriginalCheck;
  QCheckBox* RestoreAttributesCheck;
  QCheckBox* RestoreSkipLocksCheck;
  QCheckBox* RestoreCreateLogCheck;
  QLabel* RestoreLocationLabel;
  QLineEdit* RestoreLocationEdit;
  QPushButton* RestoreLocationButton;
  // VerifyWhat
  QCheckBox* VerifyTapeCheck;
  QLabel* VerifySetLabel;
  QLineEdit* VerifySetEdit;
  QPushButton* VerifySetButton;
  QLabel* VerifyWhatLabel;
  QLabel* VerifyPasswordLabel;
  QLineEdit* VerifyPasswordEdit;
  // VerifyHow
  QLabel* VerifyCommentLabel;
  QLabel* VerifyDateLabel;  // right-aligned, its right edge at 369
  QLineEdit* VerifyCommentEdit;
  QGroupBox* VerifyOptionsGroup;
  QCheckBox* VerifyCreateLogCheck;

  // The full paths of the ticked files of the restore tree: sorted without case, each once.
  // Lives from FormCreate to FormClose.
  std::unique_ptr<TStringList> RestoreSelection;

  // A node's picture from ImageList (0 drive, 1 folder, 2 file, 3 empty box, 4 ticked box),
  // for both its normal and its selected look; NodeImage reads it back (-1 when none).
  void SetNodeImage(QTreeWidgetItem* node, int image);
  static int NodeImage(const QTreeWidgetItem* node);
  static constexpr int kImageIndexRole = Qt::UserRole + 1;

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
  // Goes step tabs on (back when negative), around from the last to the first, through the
  // page control's change handler as a click does; Ctrl+Tab and its kin call it.
  void StepTab(int step);

  // The wizard pages' handlers. The check-box handlers and BackupModeGroupClick run on every
  // change of their box or group, by the user or by a program (a file set being loaded).
  void BackupIncludeTreeChange();
  void BackupIncludeTreeClick();
  void BackupExcludeTreeChange();
  void BackupExcludeTreeClick();
  void BackupToTapeCheckClick();
  void BackupUseEncryptionCheckClick();
  void RestoreFromTapeCheckClick();
  void RestoreToOriginalCheckClick();
  void VerifyTapeCheckClick();
  void BackupModeGroupClick();
  void BackupLocationButtonClick();
  void RestoreSetButtonClick();
  void RestoreLocationButtonClick();
  void VerifySetButtonClick();
  // The checks run when Next leaves the named page: returns when the page may be left, else
  // raises Exception with the text to show, or EAbort after a box of its own was shown. The
  // offending control has the focus either way.
  void ValidatePage(const QString& pageName);

  // The include and exclude lists.
  void BackupIncludeAddButtonClick();
  void BackupIncludeRemoveButtonClick();
  void BackupIncludeClearButtonClick();
  void BackupExcludeAddButtonClick();
  void BackupExcludeRemoveButtonClick();
  void BackupExcludeClearButtonClick();

  // Runs the job of the active tab in the modal status window; returns when that window has
  // closed. Next on a tab's last page calls it. Defined beside the status window.
  void StartRun();
  // Reads the set's catalogue for the active tab (Restore when RestoreSheet is in front, else
  // Verify); raises when the set cannot be read, after a box of its own (EAbort) or with the
  // engine's error. Defined beside the restore tree.
  void ReadSetCatalog();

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
  void BuildPages();
  void AddListEntry(QTreeWidget* list);
  void RemoveListEntry(QTreeWidget* list);
  void ClearList(QTreeWidget* list);
  void FormCreate();
  void WritePathToRegistry();

  QObject* helpKeyFilter_ = nullptr;
  bool shownOnce_ = false;

  // ---- The restore catalogue and tree (MainRestoreTree.cpp), file sets (MainFileSets.cpp) ----
 public:
  // A restore-tree node's state image: 3 the empty box, 4 the ticked box (-1 when none).
  static constexpr int kStateIndexRole = Qt::UserRole + 2;
  static int NodeStateIndex(const QTreeWidgetItem* node);
  // The node of the deepest folder of a folder path ending in a backslash (the drive node for
  // a root), made with every missing level.
  QTreeWidgetItem* DirectoryNode(const std::string& FolderPath);
  // The full path of a file node; "" for any other node.
  std::string NodeFilePath(const QTreeWidgetItem* Node) const;
  // Gives the whole branch below Node the tick (or takes it away), adding the paths of its
  // files to RestoreSelection (or removing them).
  void PropagateCheck(QTreeWidgetItem* Node, bool Tick);
  // A space on the selected node ticks or unticks it with its branch; the space is consumed
  // (Key becomes '\0'). Other keys, or a space with no node selected, are left alone.
  void RestoreTreeKeyPress(QObject* Sender, char& Key);
  // A press on a node's box acts as a space on that node.
  void RestoreTreeMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  // Whether the point (in the tree's viewport) lies on a node's box; the node when it does.
  bool OnStateImage(int X, int Y, QTreeWidgetItem** Node) const;
  void FileOpenClick();
  void FileSaveClick();

 private:
  void BindFileSetMenu();
  void LoadCommandLineFileSet();
  void BindRestoreTree();
  void BuildRestoreTree(TKestrum& engine);
  QTreeWidgetItem* AddRestoreNode(QTreeWidgetItem* parent, const QString& text, int image);
  void SetNodeState(QTreeWidgetItem* node, int state);
  void CheckNode(QTreeWidgetItem* node, bool tick, std::vector<std::string>& paths);
  void CheckBranch(QTreeWidgetItem* node, bool tick, std::vector<std::string>& paths);
  void ApplyToSelection(std::vector<std::string>& paths, bool tick);
  std::vector<QIcon> restoreIcons_;  // by node image and state: box and picture side by side
  QTreeWidgetItem* restoreBuildRoot_ = nullptr;  // the tree being built, before it is shown
  QObject* restoreTreeFilter_ = nullptr;
};

// The one main window, while it exists.
extern TMainForm* MainForm;
