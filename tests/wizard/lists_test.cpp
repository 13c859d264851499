#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "drives.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "support.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Selection.h"
#include "wizard/Version.h"

namespace {

// Presses a list's Add button and answers the dialog: act gets the dialog (null act: cancel).
void Add(QPushButton* add, std::function<void(TSelectionForm*)> act) {
  WhenModal([act] {
    auto* d = qobject_cast<TSelectionForm*>(QApplication::activeModalWidget());
    if (!d) return;
    if (act) act(d);
    if (d->isVisible()) d->CancelButton->click();
  });
  add->click();
}

// Confirms the dialog with the given text; the box as the test leaves it.
std::function<void(TSelectionForm*)> Choose(const QString& text, bool subfolders) {
  return [text, subfolders](TSelectionForm* d) {
    d->SelectionEdit->setText(text);
    d->IncludeCheck->setChecked(subfolders);
    d->OKButton->click();
  };
}

QStringList Entries(const QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

}  // namespace

class ListsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    LoadVersionTable();
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    drives_ = std::make_unique<TempDrives>();
    drives_->MakeFolder("c/DATA/SUB");
    drives_->MakeFile("c/DATA/report.doc");
    SetCurrentDirectory("C:\\DATA");
    app_ = std::make_unique<ScriptedApp>();
    form_ = std::make_unique<TMainForm>();
    form_->show();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }
  void cleanup() {
    form_.reset();
    app_.reset();
    drives_.reset();
    home_.reset();
    config_.reset();
  }

  void addAppendsSelectsAndRefusesDuplicatesWithoutCase() {
    TMainForm& f = *form_;
    Add(f.BackupIncludeAddButton, Choose("C:\\DATA\\*.*", true));
    QCOMPARE(Entries(f.BackupIncludeTree), QStringList({"C:\\DATA\\*.* /S"}));
    QTreeWidgetItem* first = f.BackupIncludeTree->topLevelItem(0);
    QCOMPARE(TMainForm::NodeImage(first), 1);
    // The new entry is selected, so Remove is available at once; the list has the focus.
    QVERIFY(first->isSelected());
    QVERIFY(f.BackupIncludeRemoveButton->isEnabled());
    QVERIFY(f.BackupIncludeClearButton->isEnabled());
    QCOMPARE(f.focusWidget(), f.BackupIncludeTree);

    // The same typed in lower case, with " /S" again: a duplicate.
    Add(f.BackupIncludeAddButton, Choose("c:\\data\\*.*", true));
    QCOMPARE(Entries(f.BackupIncludeTree), QStringList({"C:\\DATA\\*.* /S"}));
    QCOMPARE(app_->asked.size(), size_t(1));
    QCOMPARE(app_->asked[0].text, std::string("Duplicate file selection is not allowed."));
    QCOMPARE(app_->asked[0].caption, std::string("Vintrel Backup Wizard"));
    QCOMPARE(app_->asked[0].flags, MB_OK | MB_ICONERROR);

    // Without " /S" it is another entry.
    Add(f.BackupIncludeAddButton, Choose("C:\\DATA\\*.*", false));
    QCOMPARE(Entries(f.BackupIncludeTree), QStringList({"C:\\DATA\\*.* /S", "C:\\DATA\\*.*"}));
    QCOMPARE(TMainForm::NodeImage(f.BackupIncludeTree->topLevelItem(1)), 1);
    QVERIFY(f.BackupIncludeTree->topLevelItem(1)->isSelected());
    QVERIFY(!first->isSelected());

    // A single file picked from the file list: the file image, never " /S".
    Add(f.BackupIncludeAddButton, [](TSelectionForm* d) {
      d->FileListBox->setCurrentRow(0);
      d->OKButton->click();
    });
    QCOMPARE(Entries(f.BackupIncludeTree).last(), QString("C:\\DATA\\report.doc"));
    QCOMPARE(TMainForm::NodeImage(f.BackupIncludeTree->topLevelItem(2)), 2);
    QCOMPARE(app_->asked.size(), size_t(1));
  }

  void theListsAreIndependent() {
    TMainForm& f = *form_;
    Add(f.BackupIncludeAddButton, Choose("C:\\DATA\\*.*", true));
    f.BackupNotebook->SetPageIndex(1);
    Add(f.BackupExcludeAddButton, Choose("C:\\DATA\\*.*", true));
    QCOMPARE(Entries(f.BackupExcludeTree), QStringList({"C:\\DATA\\*.* /S"}));
    QVERIFY(app_->asked.empty());
    f.BackupExcludeClearButton->click();
    QCOMPARE(f.BackupExcludeTree->topLevelItemCount(), 0);
    QCOMPARE(f.BackupIncludeTree->topLevelItemCount(), 1);
  }

  void cancelledOrEmptyChoiceAddsNothing() {
    TMainForm& f = *form_;
    Add(f.BackupIncludeAddButton, nullptr);
    // An empty text finds nothing and the dialog is cancelled after its box.
    Add(f.BackupIncludeAddButton, [](TSelectionForm* d) {
      d->SelectionEdit->setText("");
      d->OKButton->click();
    });
    QCOMPARE(f.BackupIncludeTree->topLevelItemCount(), 0);
    QVERIFY(!f.BackupIncludeClearButton->isEnabled());
  }

  void removeAndClear() {
    TMainForm& f = *form_;
    for (const char* text : {"C:\\DATA\\*.*", "C:\\DATA\\SUB\\*.*", "C:\\DATA\\*.doc"})
      Add(f.BackupIncludeAddButton, Choose(text, false));
    QCOMPARE(f.BackupIncludeTree->topLevelItemCount(), 3);
    // Remove deletes the selected entry only.
    f.BackupIncludeTree->setCurrentItem(f.BackupIncludeTree->topLevelItem(1));
    f.BackupIncludeRemoveButton->click();
    QCOMPARE(Entries(f.BackupIncludeTree), QStringList({"C:\\DATA\\*.*", "C:\\DATA\\*.doc"}));
    QCOMPARE(f.focusWidget(), f.BackupIncludeTree);
    // With nothing selected Remove changes nothing and stays unavailable.
    f.BackupIncludeTree->clearSelection();
    QVERIFY(!f.BackupIncludeRemoveButton->isEnabled());
    f.BackupIncludeRemoveButtonClick();
    QCOMPARE(f.BackupIncludeTree->topLevelItemCount(), 2);
    // Clear empties the list with nothing selected too.
    f.BackupIncludeClearButton->click();
    QCOMPARE(f.BackupIncludeTree->topLevelItemCount(), 0);
    QVERIFY(!f.BackupIncludeClearButton->isEnabled());
    QVERIFY(!f.BackupIncludeRemoveButton->isEnabled());
    // And the first page cannot be left again.
    f.NextButton->click();
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupInclude"));
  }

 private:
  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<TempDrives> drives_;
  std::unique_ptr<ScriptedApp> app_;
  std::unique_ptr<TMainForm> form_;
};

static RegisterTest<ListsTest> registerLists;
#include "lists_test.moc"
