// The include and exclude lists of the Backup tab: each entry one line of text in the form the
// engine receives it, added through the selection dialog, removed one at a time or cleared.
#include <QTreeWidget>

#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Main.h"
#include "wizard/Selection.h"

namespace {

// Upper case of the letters a to z only, as the duplicate check compares.
std::string UpperAZ(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

void TMainForm::AddListEntry(QTreeWidget* list) {
  std::string chosen = SelectPath(SEL_Files, "");
  if (chosen.empty() || chosen == " /S") return;
  std::string upper = UpperAZ(chosen);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (UpperAZ(FromQ(list->topLevelItem(i)->text(0))) == upper) {
      Application->MessageBox("Duplicate file selection is not allowed.", FromQ(windowTitle()), MB_OK | MB_ICONERROR);
      return;
    }
  }
  auto* node = new QTreeWidgetItem(list, QStringList(ToQ(chosen)));
  // A single file shows as a file; a folder with a mask, or anything with " /S", as a folder.
  SetNodeImage(node, FileExists(chosen) ? 2 : 1);
  list->setCurrentItem(node);
  node->setSelected(true);
  list->setFocus();
  RefreshWizard();
}

void TMainForm::RemoveListEntry(QTreeWidget* list) {
  QTreeWidgetItem* selected = list->currentItem();
  if (!selected || !selected->isSelected())
    selected = list->selectedItems().isEmpty() ? nullptr : list->selectedItems().first();
  delete selected;
  list->viewport()->update();
  list->setFocus();
  RefreshWizard();
}

void TMainForm::ClearList(QTreeWidget* list) {
  list->clear();
  list->viewport()->update();
  list->setFocus();
  RefreshWizard();
}

void TMainForm::BackupIncludeAddButtonClick() { AddListEntry(BackupIncludeTree); }
void TMainForm::BackupIncludeRemoveButtonClick() { RemoveListEntry(BackupIncludeTree); }
void TMainForm::BackupIncludeClearButtonClick() { ClearList(BackupIncludeTree); }
void TMainForm::BackupExcludeAddButtonClick() { AddListEntry(BackupExcludeTree); }
void TMainForm::BackupExcludeRemoveButtonClick() { RemoveListEntry(BackupExcludeTree); }
void TMainForm::BackupExcludeClearButtonClick() { ClearList(BackupExcludeTree); }
