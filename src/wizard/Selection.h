// The wizard's one picker for drives, folders and files (the modal selection dialog), and the
// small path checks the wizard's pages use.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

enum TSelectMode { SEL_BackupSet, SEL_Files, SEL_BackupDestination, SEL_RestoreDestination };

// Shows the dialog in the given mode, starting from the drive of initialText (of the current
// folder when it is empty). Returns the chosen text, "" when the dialog was not confirmed; in
// SEL_Files a folder-based choice with "Include subdirectories" ticked ends in " /S".
std::string SelectPath(TSelectMode mode, const std::string& initialText);
// Whether some entry of folder (empty, or ending in a backslash or colon) matches mask, with
// recurse also in its subfolders, depth first.
bool SearchMatchingFile(const std::string& folder, const std::string& mask, bool recurse);
// The same under the busy cursor.
bool FindMatchingFile(const std::string& folder, const std::string& mask, bool recurse);
// False when the name holds a character a file name cannot hold.
bool IsValidBaseName(const std::string& name);
// True when the folder exists, or when it did not, the user agreed and it was created; the
// user is told why when it is False.
bool CheckTargetDirectory(const std::string& folder);
// A drive root of the system (with or without a medium in it), or an existing folder.
bool TargetDirectoryExists(const std::string& folder);

// The folder list of the dialog: the folders from the drive root down to the current one,
// then that folder's subfolders. Moving it moves the program's current folder; a new one
// starts at the program's current folder. Double-click or Enter opens a folder.
class TDirectoryListBox : public QListWidget {
 public:
  explicit TDirectoryListBox(QWidget* parent);
  std::function<void()> OnChange;  // the folder changed
  std::function<void()> OnClick;   // a click into the list
  const std::string& Directory() const { return directory_; }
  char Drive() const { return directory_.empty() ? '\0' : directory_[0]; }
  // Raise EInOutError with the system's error number when the folder cannot be entered.
  void SetDirectory(const std::string& folder);
  void SetDrive(char letter);  // the drive's current folder
  // The full path an item of the list stands for.
  static std::string PathOf(const QListWidgetItem* item);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Open(QListWidgetItem* item);
  void Build();
  std::string directory_;
};

// The file list: the files of its folder that match Mask, of every attribute, and volume
// labels; no folders.
class TFileListBox : public QListWidget {
 public:
  explicit TFileListBox(QWidget* parent);
  std::function<void()> OnChange;  // the selection changed, or a click into the list
  std::string Mask = "*.*";
  void SetDirectory(const std::string& folder);
  void SetMask(const std::string& mask);
  // The full path of the selected file, "" when none is selected.
  std::string FileName() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Update();
  std::string directory_;
};

class TSelectionForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectionForm(QWidget* owner);
  ~TSelectionForm() override;

  TSelectMode SelectMode = SEL_Files;

  QLabel* SelectionLabel;
  QLineEdit* SelectionEdit;
  QCheckBox* IncludeCheck;
  QPushButton* OKButton;
  QPushButton* CancelButton;
  TFileListBox* FileListBox;
  TDirectoryListBox* DirectoryListBox;
  QComboBox* DriveComboBox;
  QLabel* DirectoriesLabel;
  QLabel* FilesLabel;
  QLabel* DrivesLabel;

  // The drive box's letter (lower case, as the box keeps it) and setting it; a change of
  // letter runs DriveComboBoxChange.
  char Drive() const;
  void SetDrive(char letter);

  void FormShow();
  void DirectoryListBoxChange();
  void FileListBoxChange();
  void DirectoryListBoxEnter();
  void DirectoryListBoxExit();
  void DriveComboBoxChange();
  void OKButtonClick();

  // Whether a confirmed folder-based choice searches subfolders too: the box shown, enabled
  // and ticked.
  bool IncludeRecursive() const;
  // Moves the lists to the folder the initial text names (or the folder it lies in) when it
  // exists on the drive shown.
  void OpenAt(const std::string& initialText);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowDrive();
  bool shown_ = false;
  bool accepted_ = false;
  char drive_ = '\0';
};
