/*
 * Runs the dialog that picks a backup set, files or a destination folder, and the checks behind
 * it. TDirectoryListBox moves the process's current folder and lists the path down to it plus its
 * subfolders. TFileListBox lists the matching files of whatever folder it is given. TSelectionForm
 * ties the two lists and the drive box together: a folder change refreshes the file list and
 * rewrites the selection text, and picking a file writes its full name there. SelectPath sets the
 * mode, picks the drive, opens the dialog and returns the text, with " /S" appended for recursive
 * file selections.
 */
#include "wizard/Selection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cctype>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Pictures.h"

namespace {

// Item data: the item's full path, and its depth below the drive root, which the delegate uses for
// indenting.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kLevelRole = Qt::UserRole + 2;

// Changes only ASCII a to z, so drive roots compare the same way whatever the locale.
std::string UpperAZ(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The cast through unsigned char keeps bytes above 127 from reaching tolower and toupper as
// negative values.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Built once on first use. Index 0 is the drive picture, 1 the folder and 2 the file; at() throws
// for any other index.
const QPixmap& ListPicture(int index) {
  static const std::vector<QPixmap> pictures = ImageListPictures();
  return pictures.at(static_cast<size_t>(index));
}

// Indents each folder by its depth below the drive root, as the folder list shows the path.
class LevelDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    // 8 pixels per level, so a level-2 folder starts 16 pixels to the right.
    shifted.rect.adjust(index.data(kLevelRole).toInt() * 8, 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }
};

// The caption of the window the user is working in: the modal dialog on top, else the active
// window, else the main window.
std::string ActiveCaption() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w) w = QApplication::activeWindow();
  if (!w) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "MainForm") w = top;
  }
  // With no window open at all, the application's title is used.
  return w ? FromQ(w->windowTitle()) : Application->Title;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The folder list and the file list

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new LevelDelegate(this));
  setIconSize(QSize(16, 16));
  setUniformItemSizes(true);
  // A double-click opens the folder, exactly as Enter does.
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { Open(item); });
  // Starts at the process's current folder, which this list reads and changes from then on.
  directory_ = GetCurrentDirectory();
  Build();
}

std::string TDirectoryListBox::PathOf(const QListWidgetItem* item) {
  // A null item gives an empty path.
  return item ? FromQ(item->data(kPathRole).toString()) : std::string();
}

void TDirectoryListBox::SetDirectory(const std::string& folder) {
  // The process's current folder is changed first and then read back, so directory_ holds the form
  // the system reports. On failure, the OS error is raised before anything has changed.
  if (!SetCurrentDirectory(folder)) RaiseInOutError(static_cast<int>(GetLastError()));
  std::string now = GetCurrentDirectory();
  // An unchanged folder neither rebuilds the list nor calls OnChange.
  if (now == directory_) return;
  directory_ = now;
  Build();
  if (OnChange) OnChange();
}

void TDirectoryListBox::SetDrive(char letter) {
  // Compared case-insensitively; the drive already shown is left as it is.
  if (Upper(letter) == Upper(Drive())) return;
  std::string folder = GetDriveCurrentDirectory(Upper(letter));
  if (!SetCurrentDirectory(folder)) {
    // A drive whose remembered folder has gone opens at its root.
    DWORD error = GetLastError();
    // Only "not ready" is raised, so the caller can offer a retry. Any other failure opens the
    // root; for example, 'd' gives "D:\".
    if (error == ERROR_NOT_READY) RaiseInOutError(static_cast<int>(error));
    SetDirectory(std::string(1, Upper(letter)) + ":\\");
    return;
  }
  SetDirectory(folder);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
  // Enter opens the current folder here rather than reaching the dialog's default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Open(currentItem());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  // Runs after the base handling, so the clicked row is already current.
  if (OnClick) OnClick();
}

void TDirectoryListBox::Open(QListWidgetItem* item) {
  if (!item) return;
  try {
    SetDirectory(PathOf(item));
  } catch (const Exception& e) {
    Application->ShowException(e);
  }
}

void TDirectoryListBox::Build() {
  // The path from the root down to the folder, then the folder's own subfolders, sorted.
  clear();
  // Expects directory_ to start with a three-character root. For example, "C:\Work\Src" yields
  // "C:\", "C:\Work" and "C:\Work\Src" at levels 0, 1 and 2, and its subfolders go at level 3.
  std::vector<std::string> chain{directory_.substr(0, 3)};
  size_t pos = 3;
  while (pos < directory_.size()) {
    size_t end = directory_.find('\\', pos);
    if (end == std::string::npos) end = directory_.size();
    chain.push_back(directory_.substr(0, end));
    pos = end + 1;
  }
  int level = 0;
  for (const std::string& folder : chain) {
    // The root keeps its full text; the deeper folders show only their last name.
    std::string name = level == 0 ? folder : ExtractFileName(folder);
    auto* item = new QListWidgetItem(QIcon(ListPicture(1)), ToQ(name), this);
    item->setData(kPathRole, ToQ(folder));
    item->setData(kLevelRole, level++);
  }
  // The open folder is the last item of the chain, and it is made current before the subfolders
  // are added.
  setCurrentRow(count() - 1);
  std::vector<std::string> subfolders;
  TSearchRec rec;
  // Hidden and system folders are asked for as well; plain files are dropped by the faDirectory
  // test.
  if (FindFirst(IncludeTrailingBackslash(directory_) + "*.*", faDirectory | faHidden | faSysFile, rec) == 0) {
    do {
      if ((rec.Attr & faDirectory) && rec.Name != "." && rec.Name != "..") subfolders.push_back(rec.Name);
    } while (FindNext(rec) == 0);
  }
  // Called even when FindFirst found nothing.
  FindClose(rec);
  // Case-insensitive order.
  std::sort(subfolders.begin(), subfolders.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  for (const std::string& name : subfolders) {
    auto* item = new QListWidgetItem(QIcon(ListPicture(1)), ToQ(name), this);
    item->setData(kPathRole, ToQ(IncludeTrailingBackslash(directory_) + name));
    // After the loop, level is the chain's length, one deeper than the open folder.
    item->setData(kLevelRole, level);
  }
}

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
  setIconSize(QSize(16, 16));
  setUniformItemSizes(true);
}

void TFileListBox::SetDirectory(const std::string& folder) {
  // Unlike the folder list, this leaves the process's current folder alone.
  directory_ = folder;
  Update();
}

void TFileListBox::SetMask(const std::string& mask) {
  Mask = mask;
  Update();
}

std::string TFileListBox::FileName() const {
  QListWidgetItem* item = currentItem();
  // Empty unless a row is both current and selected, so it is empty right after Update.
  if (!item || !item->isSelected()) return "";
  return IncludeTrailingBackslash(directory_) + FromQ(item->text());
}

void TFileListBox::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  if (OnChange) OnChange();
}

void TFileListBox::Update() {
  // clear and setCurrentRow would otherwise emit currentRowChanged. The dialog's handler for that
  // signal would overwrite the selection text and disable the subfolder check.
  QSignalBlocker quiet(this);
  clear();
  std::vector<std::string> names;
  TSearchRec rec;
  if (FindFirst(IncludeTrailingBackslash(directory_) + Mask, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive,
                rec) == 0) {
    do {
      // Folders are skipped even if the search returns them.
      if (!(rec.Attr & faDirectory)) names.push_back(rec.Name);
    } while (FindNext(rec) == 0);
  }
  FindClose(rec);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  for (const std::string& name : names) new QListWidgetItem(QIcon(ListPicture(2)), ToQ(name), this);
  setCurrentRow(-1);
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

struct ModeTexts {
  const char* caption;
  const char* label;
};
// FormShow indexes this table by SelectMode, so its rows must follow that enum's order.
const ModeTexts kModeTexts[] = {{"Select Backup Set", "Backup Set:"},
                                {"Select File(s)", "File(s):"},
                                {"Select Backup Destination", "Backup To:"},
                                {"Select Restore Destination", "Restore To:"}};

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->move(left, top);
  // Sizes the label to its text.
  label->adjustSize();
  return label;
}

}  // namespace

TSelectionForm::TSelectionForm(QWidget* owner) : QDialog(owner) {
  setObjectName("SelectionForm");
  setWindowTitle("Select");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(377, 247);

  // In tab order.
  SelectionEdit = new QLineEdit("*.*", this);
  SelectionEdit->setObjectName("SelectionEdit");
  SelectionEdit->setGeometry(72, 8, 297, 21);
  IncludeCheck = new QCheckBox("Include subdirectories", this);
  IncludeCheck->setObjectName("IncludeCheck");
  IncludeCheck->setGeometry(8, 216, 129, 17);
  IncludeCheck->setChecked(true);
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(208, 212, 75, 25);
  // Enter presses OK, except while the folder list has the focus.
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(294, 212, 75, 25);
  FileListBox = new TFileListBox(this);
  FileListBox->setObjectName("FileListBox");
  FileListBox->setGeometry(184, 56, 185, 97);
  DirectoryListBox = new TDirectoryListBox(this);
  DirectoryListBox->setObjectName("DirectoryListBox");
  DirectoryListBox->setGeometry(8, 56, 161, 142);
  DriveComboBox = new QComboBox(this);
  DriveComboBox->setObjectName("DriveComboBox");
  DriveComboBox->setGeometry(184, 179, 185, 19);
  SelectionLabel = MakeLabel(this, "SelectionLabel", "Selection:", 8, 11);
  DirectoriesLabel = MakeLabel(this, "DirectoriesLabel", "Directories:", 8, 40);
  FilesLabel = MakeLabel(this, "FilesLabel", "Files:", 184, 40);
  DrivesLabel = MakeLabel(this, "DrivesLabel", "Drives:", 184, 163);

  // Each drive appears as a lower-case letter and colon, for example "c:", which is the same text
  // ShowDrive searches for.
  for (const std::string& root : GetLogicalDriveStrings())
    DriveComboBox->addItem(QIcon(ListPicture(0)), ToQ(std::string(1, Lower(root[0])) + ":"));
  // The drive box starts on the drive of the program's current folder, as the folder list does.
  drive_ = Lower(DirectoryListBox->Drive());
  ShowDrive();

  FileListBox->SetDirectory(DirectoryListBox->Directory());
  DirectoryListBox->OnChange = [this] {
    // The file list always shows the folder list's folder.
    FileListBox->SetDirectory(DirectoryListBox->Directory());
    DirectoryListBoxChange();
  };
  // A click refreshes the selection text even when the folder stays the same. For example,
  // clicking the open folder after picking a file brings the mask back.
  DirectoryListBox->OnClick = [this] { DirectoryListBoxChange(); };
  // The focus events switch the default button off and back on.
  DirectoryListBox->installEventFilter(this);
  FileListBox->OnChange = [this] { FileListBoxChange(); };
  // Row changes cover keyboard moves, and the release handler covers clicks on the row that is
  // already current.
  connect(FileListBox, &QListWidget::currentRowChanged, this, [this] { FileListBoxChange(); });
  // The drive letter is the first character of the item's text.
  connect(DriveComboBox, &QComboBox::activated, this, [this](int index) {
    QString text = DriveComboBox->itemText(index);
    if (!text.isEmpty()) SetDrive(text.at(0).toLatin1());
  });
  connect(OKButton, &QPushButton::clicked, this, [this] {
    // OK closes the dialog unless its check fails.
    accepted_ = true;
    OKButtonClick();
    if (accepted_) accept();
  });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TSelectionForm::~TSelectionForm() = default;

char TSelectionForm::Drive() const { return drive_; }

void TSelectionForm::SetDrive(char letter) {
  // Lower-cased so it matches drive_ and the box's items.
  letter = Lower(letter);
  if (letter == drive_) return;
  drive_ = letter;
  ShowDrive();
  DriveComboBoxChange();
}

void TSelectionForm::ShowDrive() {
  QSignalBlocker quiet(DriveComboBox);
  // If no item matches, findText returns -1 and the box shows no drive.
  DriveComboBox->setCurrentIndex(DriveComboBox->findText(QString(QChar(drive_)) + ":"));
}

void TSelectionForm::showEvent(QShowEvent* event) {
  // The mode's setup hides and disables controls, so it runs only on the first show; SelectMode
  // must be set before then.
  if (!shown_) FormShow();
  shown_ = true;
  QDialog::showEvent(event);
  // In the middle of the screen, whichever window it belongs to.
  PlaceByFrame(this, [this] { CentreOnScreen(this); });
}

bool TSelectionForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DirectoryListBox) {
    if (event->type() == QEvent::FocusIn) DirectoryListBoxEnter();
    if (event->type() == QEvent::FocusOut) DirectoryListBoxExit();
  }
  // Events still go on to the list.
  return QDialog::eventFilter(watched, event);
}

void TSelectionForm::FormShow() {
  const ModeTexts& texts = kModeTexts[SelectMode];
  setWindowTitle(texts.caption);
  SelectionLabel->setText(texts.label);
  SelectionLabel->adjustSize();
  switch (SelectMode) {
    case SEL_BackupSet:
      FileListBox->SetMask("*.001");
      IncludeCheck->hide();
      break;
    case SEL_BackupDestination:
    case SEL_RestoreDestination:
      FileListBox->setEnabled(false);
      IncludeCheck->hide();
      break;
    case SEL_Files:
      break;
  }
  // Fills the selection text once the mode is known.
  DirectoryListBoxChange();
}

void TSelectionForm::DirectoryListBoxChange() {
  std::string text = DirectoryListBox->Directory();
  if (SelectMode == SEL_BackupSet || SelectMode == SEL_Files) {
    // For example, "C:\Work" becomes "C:\Work\*.001" in backup-set mode, while "C:\" already ends
    // in a backslash.
    if (text.empty() || text.back() != '\\') text += '\\';
    text += SelectMode == SEL_BackupSet ? std::string("*.001") : FileListBox->Mask;
  }
  SelectionEdit->setText(ToQ(text));
  // Turns the check back on after a file pick had disabled it.
  if (SelectMode == SEL_Files) IncludeCheck->setEnabled(true);
}

void TSelectionForm::FileListBoxChange() {
  SelectionEdit->setText(ToQ(FileListBox->FileName()));
  // A single file is never searched with its subfolders.
  IncludeCheck->setEnabled(false);
}

void TSelectionForm::DirectoryListBoxEnter() { OKButton->setDefault(false); }

void TSelectionForm::DirectoryListBoxExit() { OKButton->setDefault(true); }

void TSelectionForm::DriveComboBoxChange() {
  // Retry loops back to try the drive again. After Cancel, drive_ is reset to the list's drive, so
  // the next pass's SetDrive finds the same drive and returns at once, ending the loop.
  for (;;) {
    char remembered = DirectoryListBox->Drive();
    try {
      DirectoryListBox->SetDrive(drive_);
      return;
    } catch (const EInOutError& e) {
      if (e.ErrorCode != static_cast<int>(ERROR_NOT_READY)) return;  // the folder list stays
      std::string text = std::string(1, Upper(drive_)) + ":\\ is not accessible.\n\nThe device is not ready.";
      if (Application->MessageBox(text, Application->Title, MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY) {
        drive_ = Lower(remembered);
        ShowDrive();
      }
      // Retry tries the drive again; after Cancel the box and the list agree again.
    }
  }
}

void TSelectionForm::OKButtonClick() {
  std::string text = FromQ(SelectionEdit->text());
  bool ok = true;
  switch (SelectMode) {
    case SEL_BackupSet:
      // A backup set must name one existing file, with no wildcards.
      ok = text.find_first_of("*?") == std::string::npos && FileExists(text);
      if (!ok) Application->MessageBox("Backup Set not found.", FromQ(windowTitle()), MB_OK | MB_ICONERROR);
      break;
    case SEL_Files:
      // For example, "C:\Work\*.txt" searches "C:\Work\" for "*.txt".
      ok = FindMatchingFile(ExtractFilePath(text), ExtractFileName(text), IncludeRecursive());
      if (!ok) Application->MessageBox("File(s) not found.", FromQ(windowTitle()), MB_OK | MB_ICONERROR);
      break;
    case SEL_BackupDestination:
    case SEL_RestoreDestination:
      // CheckTargetDirectory shows its own messages.
      ok = CheckTargetDirectory(text);
      break;
  }
  if (!ok) accepted_ = false;
}

bool TSelectionForm::IncludeRecursive() const {
  // The check counts only while it is visible, enabled and ticked. It is hidden in the other modes
  // and disabled once a single file is picked.
  return !IncludeCheck->isHidden() && IncludeCheck->isEnabled() && IncludeCheck->isChecked();
}

void TSelectionForm::OpenAt(const std::string& initialText) {
  // The folder the initial text names, or else the folder it lies in, on the drive now shown.
  if (initialText.empty()) return;
  // A text that is not a folder is cut at its last backslash. For example, "C:\x.001" gives "C:",
  // and a backslash is added to make the root "C:\".
  std::string folder = initialText;
  if (!DirectoryExists(folder)) {
    size_t slash = initialText.rfind('\\');
    if (slash == std::string::npos) return;
    folder = initialText.substr(0, slash);
    if (slash == 2 && initialText[1] == ':') folder += '\\';
    if (!DirectoryExists(folder)) return;
  }
  std::string full = ExpandFileName(folder);
  // Paths on another drive than the one now shown are ignored.
  if (full.empty() || Lower(full[0]) != drive_) return;
  try {
    DirectoryListBox->SetDirectory(full);
  } catch (const EInOutError&) {
    // Stays on the drive's current folder.
  }
}

// ---------------------------------------------------------------------------------------------
// The plain functions

std::string SelectPath(TSelectMode mode, const std::string& initialText) {
  // Modal to the window that asked, so the help window stays usable beside it.
  TSelectionForm form(ModalOwner());
  form.SelectMode = mode;
  // This start text is used only to choose the drive.
  std::string start = initialText.empty() ? GetCurrentDirectory() : initialText;
  char drive = start.size() >= 2 && start[1] == ':' ? start[0] : '\0';
  std::string windows = GetWindowsDirectory();
  // The Windows folder's drive comes first, and a drive named in the start text then replaces it.
  if (!windows.empty()) form.SetDrive(windows[0]);
  if (drive) form.SetDrive(drive);
  form.OpenAt(initialText);
  std::string result;
  if (ExecModal(&form) == QDialog::Accepted) {
    result = FromQ(form.SelectionEdit->text());
    // Recursive file selections are returned with " /S" appended.
    if (mode == SEL_Files && form.IncludeRecursive()) result += " /S";
  }
  return result;
}

// folder must end with a backslash, because the mask and the subfolder names are joined straight
// onto it.
bool SearchMatchingFile(const std::string& folder, const std::string& mask, bool recurse) {
  TSearchRec rec;
  bool found = FindFirst(folder + mask, faAnyFile, rec) == 0;
  // Closed straight away so rec can be reused for the folder walk.
  FindClose(rec);
  if (found) return true;
  if (!recurse) return false;
  if (FindFirst(folder + "*.*", faAnyFile, rec) == 0) {
    do {
      // A folder reached through a link is not entered, so a loop cannot trap the search.
      if ((rec.Attr & faDirectory) && !(rec.Attr & faSymLink) && rec.Name != "." && rec.Name != ".." &&
          FindMatchingFile(folder + rec.Name + "\\", mask, true)) {
        found = true;
        break;
      }
    } while (FindNext(rec) == 0);
  }
  FindClose(rec);
  return found;
}

bool FindMatchingFile(const std::string& folder, const std::string& mask, bool recurse) {
  // The destructor of restore puts the cursor back even if the search throws. Each nested level
  // saves and restores it in turn.
  TCursor remembered = Application->Cursor();
  Application->SetCursor(crAppStart);
  struct Restore {
    TCursor cursor;
    ~Restore() { Application->SetCursor(cursor); }
  } restore{remembered};
  return SearchMatchingFile(folder, mask, recurse);
}

// Rejects any name containing a path separator, a colon, a wildcard, a quote, an angle bracket or
// a pipe. An empty name passes.
bool IsValidBaseName(const std::string& name) { return name.find_first_of("\\/:*?\"<>|") == std::string::npos; }

bool TargetDirectoryExists(const std::string& folder) {
  std::string text = UpperAZ(folder);
  // For example, "c:" becomes "C:\", which is then compared against the system's drive roots.
  if (text.size() == 2 && text[1] == ':') text += '\\';
  if (text.size() == 3) {
    // A drive root exists whether or not the drive holds a medium.
    for (const std::string& root : GetLogicalDriveStrings())
      if (UpperAZ(root) == text) return true;
  }
  return DirectoryExists(text);
}

bool CheckTargetDirectory(const std::string& folder) {
  if (TargetDirectoryExists(folder)) return true;
  // Read before the message box opens, so the caption names the window that asked.
  std::string caption = ActiveCaption();
  if (Application->MessageBox("Directory does not exist.\n\n" + folder + "\n\nWould you like to create it ?", caption,
                              MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  try {
    // Creates the missing parent folders too.
    ForceDirectories(folder);
  } catch (const EInOutError&) {
    // An empty name: reported below like any other failure.
  }
  // Success is judged by testing again, not by whether ForceDirectories threw.
  if (TargetDirectoryExists(folder)) return true;
  Application->MessageBox("Unable to create directory.\n\n" + folder, caption, MB_OK | MB_ICONERROR);
  return false;
}
