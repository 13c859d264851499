// Reading a set's catalogue before a restore or a verify, and the restore tree built from it in
// which the user ticks the files to restore.
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <algorithm>
#include <map>

#include "engine/ArchiveFormat.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Status.h"
#include "engine/FileUtils.h"

namespace {

constexpr int kDriveImage = 0, kFolderImage = 1, kFileImage = 2;

// Up to and including the last backslash or colon; "" when there is neither.
std::string FolderPart(const std::string& path) {
  size_t p = path.find_last_of("\\:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// A folder the tree can show under a drive node: a drive letter, a colon and a backslash.
bool HasDriveRoot(const std::string& folder) {
  return folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
         folder[2] == '\\';
}

struct LessWithoutCase {
  bool operator()(const std::string& a, const std::string& b) const { return AnsiCompareText(a, b) < 0; }
};

// The first direct child of parent whose text equals name, case and all.
QTreeWidgetItem* FindChildNode(QTreeWidgetItem* parent, const QString& name) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == name) return parent->child(i);
  return nullptr;
}

// The set's comment and the time its first volume was written, when that volume can be read.
bool ReadSetHeader(const std::string& firstVolume, std::string& comment, TDateTime& written) {
  HANDLE h = CreateFile(firstVolume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  uint8_t bytes[HeaderSize];
  DWORD got = 0;
  bool ok = ReadFile(h, bytes, HeaderSize, got) && got == HeaderSize;
  int32_t date = FileGetDate(h);
  CloseHandle(h);
  if (!ok) return false;
  TArchiveHeader header = DecodeArchiveHeader(bytes);
  if (header.Magic != ArchiveMagic) return false;
  comment = header.Comment;
  written = date == -1 ? 0.0 : FileDateToDateTime(date);
  return date != -1;
}

// Hands the tree's key presses and the presses on its items to the main window's handlers.
class RestoreTreeFilter : public QObject {
 public:
  explicit RestoreTreeFilter(TMainForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched == form_->RestoreTree) {
      auto* k = static_cast<QKeyEvent*>(event);
      QString text = k->text();
      if (text.size() != 1) return false;
      char key = FromQ(text)[0];
      form_->RestoreTreeKeyPress(form_->RestoreTree, key);
      return key == '\0';
    }
    // The second press of a double click arrives as a double click; it is a press all the same.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        watched == form_->RestoreTree->viewport()) {
      auto* m = static_cast<QMouseEvent*>(event);
      QPoint at = m->position().toPoint();
      form_->RestoreTreeMouseDown(form_->RestoreTree, m->button(), m->modifiers(), at.x(), at.y());
    }
    return false;
  }

 private:
  TMainForm* form_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

int TMainForm::NodeStateIndex(const QTreeWidgetItem* node) {
  QVariant state = node->data(0, kStateIndexRole);
  return state.isValid() ? state.toInt() : -1;
}

void TMainForm::SetNodeState(QTreeWidgetItem* node, int state) {
  node->setData(0, kStateIndexRole, state);
  // The state image stands left of the node's own image, as in the window system's trees.
  int image = NodeImage(node);
  size_t slot = static_cast<size_t>(image * 2 + (state == 4 ? 1 : 0));
  if (restoreIcons_.empty()) {
    for (int i = 0; i < 3; ++i)
      for (int s : {3, 4}) {
        QPixmap both(ImageList->Width * 2, ImageList->Height);
        both.fill(Qt::transparent);
        QPainter p(&both);
        p.drawPixmap(0, 0, ImageList->Image(s));
        p.drawPixmap(ImageList->Width, 0, ImageList->Image(i));
        p.end();
        // The same picture when selected: the boxes keep their look on the highlight.
        QIcon icon(both);
        icon.addPixmap(both, QIcon::Selected);
        restoreIcons_.push_back(icon);
      }
  }
  if (image >= 0 && slot < restoreIcons_.size()) node->setIcon(0, restoreIcons_[slot]);
}

QTreeWidgetItem* TMainForm::AddRestoreNode(QTreeWidgetItem* parent, const QString& text, int image) {
  auto* node = new QTreeWidgetItem(QStringList(text));
  parent->addChild(node);
  node->setData(0, kImageIndexRole, image);
  SetNodeState(node, 3);
  return node;
}

QTreeWidgetItem* TMainForm::DirectoryNode(const std::string& FolderPath) {
  QTreeWidgetItem* top = restoreBuildRoot_ ? restoreBuildRoot_ : RestoreTree->invisibleRootItem();
  std::string drive = "(";
  drive.append(FolderPath, 0, 2);
  drive += ')';
  QString driveText = ToQ(drive);
  QTreeWidgetItem* current = FindChildNode(top, driveText);
  if (!current) current = AddRestoreNode(top, driveText, kDriveImage);
  if (FolderPath.size() <= 3) return current;
  std::string name;
  for (size_t i = 3; i < FolderPath.size(); ++i) {
    if (FolderPath[i] != '\\') {
      name += FolderPath[i];
      continue;
    }
    if (name.empty()) continue;
    QString text = ToQ(name);
    QTreeWidgetItem* child = FindChildNode(current, text);
    current = child ? child : AddRestoreNode(current, text, kFolderImage);
    name.clear();
  }
  return current;
}

std::string TMainForm::NodeFilePath(const QTreeWidgetItem* Node) const {
  if (NodeImage(Node) != kFileImage) return "";
  std::string path = FromQ(Node->text(0));
  for (const QTreeWidgetItem* up = Node->parent(); up; up = up->parent()) {
    std::string text = FromQ(up->text(0));
    if (NodeImage(up) == kDriveImage)
      path = text.substr(1, 2) + "\\" + path;
    else
      path = text + "\\" + path;
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// Reading the catalogue

void TMainForm::ReadSetCatalog() {
  const bool restoreTab = MainPage->currentWidget() == RestoreSheet;
  QLineEdit* setEdit = restoreTab ? RestoreSetEdit : VerifySetEdit;
  QLineEdit* passwordEdit = restoreTab ? RestorePasswordEdit : VerifyPasswordEdit;
  QCheckBox* tapeCheck = restoreTab ? RestoreFromTapeCheck : VerifyTapeCheck;
  QLineEdit* commentEdit = restoreTab ? RestoreCommentEdit : VerifyCommentEdit;
  QLabel* dateLabel = restoreTab ? RestoreDateLabel : VerifyDateLabel;

  // 1.
  Application->SetCursor(crHourGlass);
  StatusBar->showMessage("Retrieving backup set information...");
  Animate->show();
  Animate->SetActive(true);
  repaint();
  // 2.
  if (restoreTab) {
    BindRestoreTree();
    RestoreTree->clear();
  }

  // 8. Whatever happens from here on.
  struct CleanUp {
    TMainForm* form;
    bool restoreTab;
    ~CleanUp() {
      form->StatusBar->clearMessage();
      form->Animate->SetActive(false);
      form->Animate->hide();
      if (restoreTab) form->RestoreSelection->Clear();
      Application->SetCursor(crDefault);
    }
  } cleanUp{this, restoreTab};

  // 3.
  auto engine = std::make_unique<TKestrum>();
  const std::string set = FromQ(setEdit->text());
  const bool tape = tapeCheck->isChecked();
  engine->SpanDisks = true;
  engine->EncryptKey = FromQ(passwordEdit->text());
  engine->EncryptData = !engine->EncryptKey.empty();
  engine->BackupToTape = tape;
  engine->BackupDestination = ExtractFilePath(set);
  engine->ArchiveBaseName = ChangeFileExt(ExtractFileName(set), "");

  // 4.
  int code = engine->ReadArchiveCatalog();
  // 5.
  if (code != 0) {
    std::string message = "Unable to retrieve backup set catalog";
    message += tape ? std::string(".") : " for,\n" + set;
    message += "\n\n" + ResultText(code);
    Application->MessageBox(message, FromQ(windowTitle()), MB_OK | MB_ICONERROR);
    throw EAbort("");
  }

  // 6. The comment given at backup time, from the set's header, and the time its first
  // volume was written; a set on tape is not read a second time for them.
  std::string comment;
  TDateTime written = 0.0;
  bool known = !tape && ReadSetHeader(AddBackslash(engine->BackupDestination) + engine->ArchiveBaseName + ".001",
                                      comment, written);
  commentEdit->setText(ToQ(comment));
  dateLabel->setText(known ? ToQ("Created: " + DateTimeToStr(written)) : QString());

  // 7.
  if (restoreTab) BuildRestoreTree(*engine);
}

void TMainForm::BuildRestoreTree(TKestrum& engine) {
  // Built away from the view and handed over whole, so a large set costs one update.
  QTreeWidgetItem root;
  restoreBuildRoot_ = &root;
  struct Done {
    QTreeWidgetItem*& slot;
    ~Done() { slot = nullptr; }
  } done{restoreBuildRoot_};

  // 1. and 2. Each folder once, the first spelling met; sorted without case.
  std::map<std::string, QTreeWidgetItem*, LessWithoutCase> folders;
  for (const auto& entry : engine.Catalog) {
    std::string folder = FolderPart(entry->FullName);
    if (HasDriveRoot(folder)) folders.emplace(folder, nullptr);
  }
  for (auto& [folder, node] : folders) node = DirectoryNode(folder);

  // 3. The files in catalogue order. A stored path that does not begin with a drive root is
  // shown whole at the top level, so the path rebuilt from its node is the stored one.
  std::string previous;
  QTreeWidgetItem* parent = &root;
  bool first = true;
  for (const auto& entry : engine.Catalog) {
    const std::string& name = entry->FullName;
    std::string folder = FolderPart(name);
    if (!HasDriveRoot(folder)) folder.clear();
    if (first || folder != previous) {
      auto it = folder.empty() ? folders.end() : folders.find(folder);
      parent = it == folders.end() ? &root : it->second;
      previous = folder;
      first = false;
    }
    AddRestoreNode(parent, ToQ(folder.empty() ? name : name.substr(folder.size())), kFileImage);
  }
  RestoreTree->addTopLevelItems(root.takeChildren());
}

// ---------------------------------------------------------------------------------------------
// Ticking

void TMainForm::BindRestoreTree() {
  if (restoreTreeFilter_) return;
  restoreTreeFilter_ = new RestoreTreeFilter(this);
  RestoreTree->installEventFilter(restoreTreeFilter_);
  RestoreTree->viewport()->installEventFilter(restoreTreeFilter_);
  RestoreTree->setIconSize(QSize(ImageList->Width * 2, ImageList->Height));
}

void TMainForm::CheckNode(QTreeWidgetItem* node, bool tick, std::vector<std::string>& paths) {
  std::string path = NodeFilePath(node);
  if (!path.empty()) paths.push_back(std::move(path));
  SetNodeState(node, tick ? 4 : 3);
}

void TMainForm::CheckBranch(QTreeWidgetItem* node, bool tick, std::vector<std::string>& paths) {
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    CheckNode(child, tick, paths);
    CheckBranch(child, tick, paths);
  }
}

void TMainForm::ApplyToSelection(std::vector<std::string>& paths, bool tick) {
  // One pass over the sorted selection instead of an insertion per file, so ticking a drive
  // of a large set stays quick.
  LessWithoutCase less;
  std::vector<std::string>& items = RestoreSelection->Items;
  if (tick) {
    std::vector<std::string> adds;
    for (std::string& p : paths) {
      int at;
      if (!RestoreSelection->Find(p, at)) adds.push_back(std::move(p));
    }
    std::stable_sort(adds.begin(), adds.end(), less);
    adds.erase(std::unique(adds.begin(), adds.end(),
                           [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) == 0; }),
               adds.end());
    std::vector<std::string> merged;
    merged.reserve(items.size() + adds.size());
    std::merge(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
               std::make_move_iterator(adds.begin()), std::make_move_iterator(adds.end()),
               std::back_inserter(merged), less);
    items = std::move(merged);
  } else {
    std::sort(paths.begin(), paths.end(), less);
    std::erase_if(items, [&](const std::string& item) { return std::binary_search(paths.begin(), paths.end(), item, less); });
  }
}

void TMainForm::PropagateCheck(QTreeWidgetItem* Node, bool Tick) {
  {
    const QSignalBlocker quiet(RestoreTree->model());  // one batch, as for a space
    std::vector<std::string> paths;
    CheckBranch(Node, Tick, paths);
    ApplyToSelection(paths, Tick);
  }
  RestoreTree->viewport()->update();
}

void TMainForm::RestoreTreeKeyPress(QObject* /*Sender*/, char& Key) {
  QTreeWidgetItem* node = RestoreTree->currentItem();
  if (Key != ' ' || !node) return;
  // 1.
  TCursor saved = Application->Cursor();
  Application->SetCursor(crHourGlass);
  StatusBar->showMessage("Selecting files...");
  StatusBar->repaint();
  {
    // The boxes change in one batch. The model stays silent meanwhile and the view repaints
    // once afterwards: told of each item, the view would look for the item's row among the
    // expanded rows every time, and a branch of many expanded files would take seconds.
    const QSignalBlocker quiet(RestoreTree->model());
    // 2. to 5.
    bool tick = NodeStateIndex(node) == 3;
    std::vector<std::string> paths;
    CheckNode(node, tick, paths);
    CheckBranch(node, tick, paths);
    ApplyToSelection(paths, tick);
    // 6.
    if (tick)
      for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) SetNodeState(up, 4);
  }
  // Only pictures of the same size changed, so no row moved: one repaint shows them all.
  RestoreTree->viewport()->update();
  // 7.
  Application->SetCursor(saved);
  StatusBar->clearMessage();
  Key = '\0';
}

bool TMainForm::OnStateImage(int X, int Y, QTreeWidgetItem** Node) const {
  QTreeWidgetItem* item = RestoreTree->itemAt(X, Y);
  if (!item || NodeStateIndex(item) < 0) return false;
  QStyleOptionViewItem option;
  option.initFrom(RestoreTree);
  option.widget = RestoreTree;
  option.rect = RestoreTree->visualItemRect(item);
  option.font = RestoreTree->font();
  option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
  option.decorationSize = RestoreTree->iconSize();
  option.decorationPosition = QStyleOptionViewItem::Left;
  option.decorationAlignment = Qt::AlignCenter;
  option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  option.icon = item->icon(0);
  option.text = item->text(0);
  QRect decoration = RestoreTree->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, RestoreTree);
  // The left half of the decoration is the state image.
  QRect state(decoration.left(), decoration.top(), ImageList->Width, decoration.height());
  if (!state.contains(X, Y)) return false;
  if (Node) *Node = item;
  return true;
}

void TMainForm::RestoreTreeMouseDown(QObject* Sender, Qt::MouseButton /*Button*/, Qt::KeyboardModifiers /*Shift*/,
                                     int X, int Y) {
  QTreeWidgetItem* node = nullptr;
  if (!OnStateImage(X, Y, &node)) return;
  // The box pressed is the one that changes: its node is selected first.
  RestoreTree->setCurrentItem(node);
  char key = ' ';
  RestoreTreeKeyPress(Sender, key);
}
