/*
 * Reads and writes file sets, which are INI files with ID, Include, Exclude, Where and How
 * sections, between disk and the main form's backup controls, and supplies the program's
 * command-line words as Windows paths. TFileSetDialog is a non-native Qt file dialog whose Open
 * side looks names up without regard to case. FoundFile resolves the typed name; the key filter
 * and accept act on it; Execute hands the result back in FileName. TFileSetModule owns one Open
 * and one Save dialog and copies the form's controls to or from a set in a fixed order. ParamCount
 * and ParamStr read the words set by SetCommandLineForTests when there are any, else the process
 * arguments without the program's own.
 */
#include "wizard/FileSet.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Version.h"

namespace {

const char* const kFilter = "File Sets (*.SET);;All Files (*)";

// A function-local static, so it exists on first use whatever the order of static initialisation;
// while it is empty the real arguments are used.
std::optional<QStringList>& CommandLineOverride() {
  static std::optional<QStringList> words;
  return words;
}

// A path as the user or the dialog gave it (host, UTF-8) as the program's Windows path.
std::string WindowsPathOfHost(const QString& host) {
  std::string utf8 = host.toStdString();
  // Only an absolute host path is mapped. A relative name, or a path with no Windows equivalent,
  // is converted from UTF-8 to Windows-1252 as it stands.
  if (!utf8.empty() && utf8[0] == '/') {
    std::string windows = WindowsPathOf(utf8);
    if (!windows.empty()) return windows;
  }
  return Utf8ToCp1252(utf8);
}

// The existing file a name stands for, found without regard to case as Windows finds names,
// and given back in the case it has on disk; "" when there is none (a folder is none).
std::string ExistingFileName(const std::string& path) {
  // A wildcard would turn the lookup into a search, so such a name stands for no single file; the
  // Open dialog's preselected "*.set" gives "".
  if (path.empty() || path.find_first_of("*?") != std::string::npos) return "";
  TSearchRec rec;
  std::string found;
  // FindFirst returns 0 on a match. The folder part keeps the case it was typed in; only the name
  // takes the case from disk. FindClose runs whether or not anything matched.
  if (FindFirst(path, faReadOnly | faHidden | faSysFile | faArchive, rec) == 0 && !(rec.Attr & faDirectory))
    found = ExtractFilePath(path) + rec.Name;
  FindClose(rec);
  return found;
}

// Sets a box as a click would; an unchanged state runs no handler.
void SetChecked(QCheckBox* box, bool checked) {
  if (box->isChecked() != checked) box->setChecked(checked);
}

// An index below -1 counts as -1 (no choice), one beyond the last item as the last item.
void SetGroupIndex(TRadioGroup* group, int index) {
  // Example: with 3 items, a stored 7 becomes 2 and -5 becomes -1. With no items both bounds are
  // -1, so any value gives -1.
  index = std::clamp(index, -1, group->Count() - 1);
  if (group->ItemIndex() != index) group->SetItemIndex(index);
}

// Each line is key=value, and the value is taken after the first '='. With no '=', npos + 1 wraps
// to 0 and the whole line is used. Items are appended to what the tree already holds. Image 0
// marks a line containing a wildcard, image 1 any other.
void LoadList(TIniFile& ini, const char* section, QTreeWidget* list, TMainForm* form) {
  TStringList lines;
  ini.ReadSectionValues(section, lines);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    std::string value = line.substr(line.find('=') + 1);
    if (value.empty()) continue;
    auto* node = new QTreeWidgetItem(QStringList(ToQ(value)));
    list->addTopLevelItem(node);
    form->SetNodeImage(node, line.find_first_of("*?") != std::string::npos ? 0 : 1);
  }
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
}

void SaveList(TIniFile& ini, const char* section, QTreeWidget* list) {
  // Erasing first drops FilesN keys left over from a longer list. Keys are numbered from 0 in tree
  // order; LoadList ignores the key names.
  ini.EraseSection(section);
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    ini.WriteString(section, "Files" + std::to_string(i), FromQ(list->topLevelItem(i)->text(0)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TFileSetDialog::TFileSetDialog(QWidget* parent, bool save) : QFileDialog(parent), save_(save) {
  setObjectName(save ? "SaveDialog" : "OpenDialog");
  setWindowTitle(save ? "Save File Set" : "Open File Set");
  setOption(QFileDialog::DontUseNativeDialog);
  setNameFilter(kFilter);
  // Save appends ".SET" to a name without an extension, Open tries "set".
  setDefaultSuffix(save ? "SET" : "set");
  setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Open: the file must exist. Save: any name in a folder that exists; an existing file is
  // replaced only after the user agrees.
  setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // An empty host path means the current folder has no host equivalent, and the dialog keeps its
  // own starting folder.
  std::string folder = HostPathOf(GetCurrentDirectory());
  if (!folder.empty()) setDirectory(QString::fromStdString(folder));
  // Save proposes a name. Open preselects a pattern, which filters the listing.
  selectFile(save ? "vintrel.SET" : "*.set");
  if (!save) {
    // Open finds a set whatever the case of its name: Qt's own check asks for the exact name
    // (with the default extension in lower case), so the dialog looks names up itself.
    if (auto* name = findChild<QLineEdit*>("fileNameEdit")) {
      name->installEventFilter(this);
      connect(name, &QLineEdit::textChanged, this, [this] {
        // After Qt's own update of the Open button, which knows only exact names.
        QMetaObject::invokeMethod(this, [this] {
          if (auto* box = findChild<QDialogButtonBox*>("buttonBox"))
            if (QPushButton* open = box->button(QDialogButtonBox::Open))
              if (!open->isEnabled() && !FoundFile().empty()) open->setEnabled(true);
        }, Qt::QueuedConnection);
      });
    }
  }
  // Wide enough for the detail view's columns.
  resize(700, 420);
  // Located by Qt's internal child name; if the name is not found, the header is left as it is.
  if (auto* view = findChild<QTreeView*>("treeView")) {
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < view->header()->count(); ++column)
      view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}

std::string TFileSetDialog::FoundFile() const {
  QStringList files = selectedFiles();
  // "" when nothing is selected, or when the selection is no existing file, is a folder, or holds
  // a wildcard.
  return files.isEmpty() ? std::string() : ExistingFileName(WindowsPathOfHost(files.first()));
}

bool TFileSetDialog::Execute() {
  // Cleared first so that a cancelled dialog leaves FileName empty and a previous run's found_ is
  // never returned.
  FileName.clear();
  found_.clear();
  if (ExecModal(this) != QDialog::Accepted) return false;
  // found_ is set only by the Open side, from the case-insensitive lookup, so it carries the
  // on-disk case of the name.
  if (!found_.empty()) {
    FileName = found_;
    return true;
  }
  if (selectedFiles().isEmpty()) return false;
  FileName = WindowsPathOfHost(selectedFiles().first());
  return true;
}

bool TFileSetDialog::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the name field opens a set that only a lookup without case finds, also while
  // Qt keeps the Open button disabled for it.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Returning true consumes the key, so Qt does not also handle the Enter.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !FoundFile().empty()) {
      accept();
      return true;
    }
  }
  return QFileDialog::eventFilter(watched, event);
}

void TFileSetDialog::accept() {
  if (!save_) {
    std::string found = FoundFile();
    if (!found.empty()) {
      found_ = found;
      // QDialog::accept skips QFileDialog's exact-name check, which would reject a name that
      // differs only in case.
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
    return;
  }
  if (save_ && !selectedFiles().isEmpty()) {
    std::string chosen = WindowsPathOfHost(selectedFiles().first());
    DWORD attr = GetFileAttributes(chosen);
    // Only an existing read-only file blocks the save. A missing file goes on to Qt's own
    // handling. Returning without accepting keeps the dialog open for another name.
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY) && (attr & FILE_ATTRIBUTE_READONLY)) {
      Application->MessageBox(ExtractFileName(chosen) +
                                  "\nThis file is set to read-only.\nTry again with a different file name.",
                              FromQ(windowTitle()), MB_OK | MB_ICONWARNING);
      return;
    }
  }
  QFileDialog::accept();
}

// ---------------------------------------------------------------------------------------------

TFileSetModule::TFileSetModule(TMainForm* owner) : QObject(owner), form_(owner) {
  setObjectName("FileSetModule");
  OpenDialog = new TFileSetDialog(owner, false);
  SaveDialog = new TFileSetDialog(owner, true);
}

TFileSetModule::~TFileSetModule() {
  delete OpenDialog;
  delete SaveDialog;
}

void TFileSetModule::LoadFileSet(const std::string& Path) {
  // With an empty Path the user chooses the file; cancelling returns with nothing changed.
  std::string path = Path;
  // 1.
  if (path.empty()) {
    if (!OpenDialog->Execute()) return;
    path = OpenDialog->FileName;
  }
  // 2.
  if (!FileExists(path))
    throw Exception(path + "\nThis file cannot be found.\n" + "Make sure that the correct path and filename are given");
  // 3.
  TIniFile ini(path);
  // The key is the one SaveFileSet writes under ID. A missing file and a missing flag both throw
  // before any control is touched.
  if (!ini.ReadBool("ID", VersionTable[viInternalName], false)) throw Exception(path + "\nThis is not a valid file set");
  TMainForm& f = *form_;
  // 4. and 5.
  LoadList(ini, "Include", f.BackupIncludeTree, form_);
  LoadList(ini, "Exclude", f.BackupExcludeTree, form_);
  // 6.
  SetChecked(f.BackupToTapeCheck, ini.ReadBool("Where", "BackupToTape", false));
  // Keys missing from the file fall back to these literal defaults.
  f.BackupLocationEdit->setText(ToQ(ini.ReadString("Where", "Location", "A:\\")));
  f.BackupBaseNameEdit->setText(ToQ(ini.ReadString("Where", "BaseName", "Backup")));
  // 7.
  SetGroupIndex(f.BackupModeGroup, ini.ReadInteger("How", "Mode", 0));
  SetGroupIndex(f.BackupCompressionGroup, ini.ReadInteger("How", "Compression", 1));
  SetChecked(f.BackupOpenFilesCheck, ini.ReadBool("How", "BackupOpenFiles", true));
  SetChecked(f.BackupSkipLocksCheck, ini.ReadBool("How", "SkipLocks", false));
  SetChecked(f.BackupHiddenFilesCheck, ini.ReadBool("How", "BackupHiddenFiles", true));
  SetChecked(f.BackupEraseTargetCheck, ini.ReadBool("How", "EraseTarget", true));
  SetChecked(f.BackupUseEncryptionCheck, ini.ReadBool("How", "Encryption", false));
  SetChecked(f.BackupVerifyCheck, ini.ReadBool("How", "Verify", false));
  SetChecked(f.BackupCreateLogCheck, ini.ReadBool("How", "CreateLog", false));
  // SaveFileSet never writes a Password key, so only a file edited by hand fills this edit.
  f.BackupPasswordEdit->setText(ToQ(ini.ReadString("How", "Password", "")));
  f.BackupCommentEdit->setText(ToQ(ini.ReadString("How", "Comment", "Backup")));
}

void TFileSetModule::SaveFileSet(const std::string& Path) {
  std::string path = Path;
  // 1.
  if (path.empty()) {
    if (!SaveDialog->Execute()) return;
    path = SaveDialog->FileName;
  }
  // 2. and 3. Each section erased and then written, in order; the password never.
  TIniFile ini(path);
  TMainForm& f = *form_;
  ini.EraseSection("ID");
  ini.WriteBool("ID", VersionTable[viInternalName], true);
  SaveList(ini, "Include", f.BackupIncludeTree);
  SaveList(ini, "Exclude", f.BackupExcludeTree);
  ini.EraseSection("Where");
  ini.WriteBool("Where", "BackupToTape", f.BackupToTapeCheck->isChecked());
  ini.WriteString("Where", "Location", FromQ(f.BackupLocationEdit->text()));
  ini.WriteString("Where", "BaseName", FromQ(f.BackupBaseNameEdit->text()));
  ini.EraseSection("How");
  // A group with no choice stores -1, which SetGroupIndex reads back as no choice.
  ini.WriteInteger("How", "Mode", f.BackupModeGroup->ItemIndex());
  ini.WriteInteger("How", "Compression", f.BackupCompressionGroup->ItemIndex());
  ini.WriteBool("How", "BackupOpenFiles", f.BackupOpenFilesCheck->isChecked());
  ini.WriteBool("How", "SkipLocks", f.BackupSkipLocksCheck->isChecked());
  ini.WriteBool("How", "BackupHiddenFiles", f.BackupHiddenFilesCheck->isChecked());
  ini.WriteBool("How", "EraseTarget", f.BackupEraseTargetCheck->isChecked());
  ini.WriteBool("How", "Encryption", f.BackupUseEncryptionCheck->isChecked());
  ini.WriteBool("How", "Verify", f.BackupVerifyCheck->isChecked());
  ini.WriteBool("How", "CreateLog", f.BackupCreateLogCheck->isChecked());
  ini.WriteString("How", "Comment", FromQ(f.BackupCommentEdit->text()));
}

// ---------------------------------------------------------------------------------------------

void SetCommandLineForTests(std::optional<QStringList> words) { CommandLineOverride() = std::move(words); }

namespace {
QStringList CommandLineWords() {
  // An empty override list still wins, so a test can simulate a program started without arguments.
  if (CommandLineOverride()) return *CommandLineOverride();
  QStringList words = QCoreApplication::arguments();
  if (!words.isEmpty()) words.removeFirst();
  return words;
}
}  // namespace

// Counts only the arguments after the program's own name.
int ParamCount() { return static_cast<int>(CommandLineWords().size()); }

std::string ParamStr(int Index) {
  if (Index == 0) return Application->ExeName;
  QStringList words = CommandLineWords();
  // Index 1 to size maps to words[Index - 1]; Index 0 is the executable. Example: arguments "prog
  // a.set" give ParamCount 1, ParamStr(1) "a.set" as a Windows path, and ParamStr(2) "".
  if (Index < 0 || Index > words.size()) return "";
  return WindowsPathOfHost(words.at(Index - 1));
}
