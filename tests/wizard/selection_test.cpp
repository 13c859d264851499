/*
 * Runs the selection dialog through SelectPath in each mode and checks its captions, lists,
 * geometry and keyboard handling, and the path text it returns; it also tests the helpers
 * SearchMatchingFile, FindMatchingFile, IsValidBaseName, TargetDirectoryExists and
 * CheckTargetDirectory. Each test creates folders and files on temporary drives, sets the current
 * directory, and then calls RunSelect. RunSelect hands the shown dialog to a callback and cancels
 * the dialog if the callback leaves it open. Message boxes go to a scripted application that
 * records each question in asked and answers from the answers list, so a test fills answers before
 * the dialog runs and inspects asked afterwards.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "drives.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "support.h"
#include "wizard/Selection.h"

namespace {

// Keeps row order, so a QCOMPARE against a QStringList checks both the entries and their order.
QStringList Texts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The match is exact and case-sensitive. The first matching row wins, and -1 means no row has that
// text.
int RowOf(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text() == text) return i;
  return -1;
}

// Runs SelectPath; act runs once the dialog is up, and whatever it leaves open is cancelled.
std::string RunSelect(TSelectMode mode, const std::string& initial, std::function<void(TSelectionForm*)> act) {
  // The callback is queued before SelectPath because SelectPath does not return until the dialog
  // closes, and the callback has to run while the dialog is up.
  WhenModal([act] {
    // A QPointer becomes null if the dialog is deleted inside act, so the visibility check below
    // never touches a destroyed widget.
    QPointer<TSelectionForm> dialog = qobject_cast<TSelectionForm*>(QApplication::activeModalWidget());
    if (!dialog) return;
    act(dialog);
    // Only a dialog that is still showing gets cancelled. A callback that confirmed or closed it
    // leaves nothing to do, and a cancel gives the empty result that several tests expect.
    if (dialog && dialog->isVisible()) dialog->CancelButton->click();
  });
  return SelectPath(mode, initial);
}

// Unlike setCurrentRow, this sends a real mouse click to the viewport, so the list's click-driven
// slots run as they would for a user.
void ClickItem(QListWidget* list, int row) {
  QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

}  // namespace

// Qt Test calls init before each private slot and cleanup after it, so every test starts with
// fresh drives and a fresh scripted application.
class SelectionTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    drives_ = std::make_unique<TempDrives>();
    app_ = std::make_unique<ScriptedApp>();
    // This title becomes the caption of message boxes asked outside the dialog, as
    // driveNotReadyAsksRetryOrCancel checks.
    Application->SetTitle("Vintrel Backup Wizard");
  }
  void cleanup() {
    // The application is destroyed before the drives, in reverse order of creation.
    app_.reset();
    drives_.reset();
  }

  // The initial path is empty, so each mode builds its text from the current folder C:\WORK. The
  // backup set mode appends the *.001 mask, the file mode appends *.*, and the destination modes
  // show the folder alone. The destination modes still fill the file list but disable it.
  void dialogShowsEachModeWithItsCaptionsAndLists() {
    drives_->MakeFolder("c/WORK/SUB");
    drives_->MakeFile("c/WORK/one.txt");
    drives_->MakeFile("c/WORK/Set.001");
    SetCurrentDirectory("C:\\WORK");
    struct Case {
      TSelectMode mode;
      const char* caption;
      const char* label;
      const char* text;
      bool includeShown;
      bool filesEnabled;
      QStringList files;
    };
    // The subfolder SUB never appears in a file list. The backup set mode lists only the file that
    // matches its mask.
    const Case cases[] = {
        {SEL_BackupSet, "Select Backup Set", "Backup Set:", "C:\\WORK\\*.001", false, true, {"Set.001"}},
        {SEL_Files, "Select File(s)", "File(s):", "C:\\WORK\\*.*", true, true, {"one.txt", "Set.001"}},
        {SEL_BackupDestination, "Select Backup Destination", "Backup To:", "C:\\WORK", false, false, {"one.txt", "Set.001"}},
        {SEL_RestoreDestination, "Select Restore Destination", "Restore To:", "C:\\WORK", false, false, {"one.txt", "Set.001"}},
    };
    for (const Case& c : cases) {
      // If the callback never ran, the loop would pass without a single check, so each case must
      // set this flag.
      bool seen = false;
      RunSelect(c.mode, "", [&](TSelectionForm* d) {
        seen = true;
        QCOMPARE(d->objectName(), QString("SelectionForm"));
        QCOMPARE(d->windowTitle(), QString(c.caption));
        QCOMPARE(d->SelectionLabel->text(), QString(c.label));
        QCOMPARE(d->SelectionEdit->text(), QString(c.text));
        QCOMPARE(!d->IncludeCheck->isHidden(), c.includeShown);
        QVERIFY(d->IncludeCheck->isChecked());
        QCOMPARE(d->FileListBox->isEnabled(), c.filesEnabled);
        QCOMPARE(Texts(d->FileListBox), c.files);
        // The folder list shows the path from the root, then the subfolders.
        QCOMPARE(Texts(d->DirectoryListBox), QStringList({"C:\\", "WORK", "SUB"}));
        QCOMPARE(d->DriveComboBox->currentText(), QString("c:"));
        QVERIFY(d->OKButton->isDefault());
        // The size and the control rectangles are exact pixel values, so any layout change breaks
        // these comparisons.
        QCOMPARE(d->size(), QSize(377, 247));
        QCOMPARE(d->SelectionEdit->geometry(), QRect(72, 8, 297, 21));
        QCOMPARE(d->FileListBox->geometry(), QRect(184, 56, 185, 97));
        QCOMPARE(d->DirectoryListBox->geometry(), QRect(8, 56, 161, 142));
      });
      // The caption doubles as the failure message, which names the case that failed.
      QVERIFY2(seen, c.caption);
    }
    // Every drive of the system is offered, in lower case.
    RunSelect(SEL_Files, "", [](TSelectionForm* d) {
      QStringList drives;
      for (int i = 0; i < d->DriveComboBox->count(); ++i) drives << d->DriveComboBox->itemText(i);
      // The expected drives a, c and d are the ones TempDrives provides.
      QCOMPARE(drives, QStringList({"a:", "c:", "d:"}));
    });
  }

  // Enter presses the button that has the focus, else OK, the default button.
  void enterPressesTheFocusedButton_data() {
    // focus names the widget that gets focus first, tabs is the number of Tab presses before
    // Return, and an empty result means Return pressed Cancel.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("result");
    QTest::newRow("OK") << "OKButton" << 0 << "C:\\DATA\\*.* /S";
    // One Tab moves the focus from OK to Cancel, so Return cancels and the path comes back empty.
    QTest::newRow("Tab from OK to Cancel") << "OKButton" << 1 << "";
    // One Tab from the check box lands on OK.
    QTest::newRow("Tab from the box to OK") << "IncludeCheck" << 1 << "C:\\DATA\\*.* /S";
    QTest::newRow("the edit: OK") << "SelectionEdit" << 0 << "C:\\DATA\\*.* /S";
  }
  void enterPressesTheFocusedButton() {
    QFETCH(QString, focus);
    QFETCH(int, tabs);
    QFETCH(QString, result);
    drives_->MakeFolder("c/DATA/EMPTY");
    SetCurrentDirectory("C:\\DATA");
    bool closedByEnter = false;
    std::string got = RunSelect(SEL_Files, "", [&](TSelectionForm* d) {
      // The window must be active before the key clicks, or the focused widget would not receive
      // them.
      QApplication::setActiveWindow(d);
      QVERIFY(QTest::qWaitForWindowActive(d));
      d->findChild<QWidget*>(focus)->setFocus();
      for (int i = 0; i < tabs; ++i) QTest::keyClick(d->windowHandle(), Qt::Key_Tab);
      QTest::keyClick(d->windowHandle(), Qt::Key_Return);
      // The dialog must already be hidden right after Return. Otherwise the cancel that RunSelect
      // performs afterwards could be mistaken for a close by Return.
      closedByEnter = !d->isVisible();
    });
    QVERIFY(closedByEnter);
    QCOMPARE(QString::fromStdString(got), result);
  }

  void filesModeConfirmedAtOnceReturnsTheCurrentFolderWithMaskAndSubfolders() {
    drives_->MakeFolder("c/DATA/EMPTY");
    SetCurrentDirectory("C:\\DATA");
    std::string result = RunSelect(SEL_Files, "", [](TSelectionForm* d) { d->OKButton->click(); });
    // The folder holds only a subfolder: its "." entry matches "*.*".
    QCOMPARE(result, std::string("C:\\DATA\\*.* /S"));
    // No "not found" box appears, because the mask matched in the current folder.
    QVERIFY(app_->asked.empty());
  }

  // Selecting a file puts its full path in the edit and disables the subfolder box, so the result
  // carries no " /S". A click in the folder list brings back the folder text and the mask.
  void pickingAFileDropsSubfoldersAndAClickIntoTheFoldersPutsThemBack() {
    drives_->MakeFile("d/notes.txt");
    SetCurrentDirectory("D:\\");
    std::string result = RunSelect(SEL_Files, "D:\\", [](TSelectionForm* d) {
      d->FileListBox->setCurrentRow(RowOf(d->FileListBox, "notes.txt"));
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\notes.txt"));
      QVERIFY(!d->IncludeCheck->isEnabled());
      // A click into the folder list puts the folder-based text back.
      ClickItem(d->DirectoryListBox, 0);
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\*.*"));
      QVERIFY(d->IncludeCheck->isEnabled());
      ClickItem(d->FileListBox, RowOf(d->FileListBox, "notes.txt"));
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\notes.txt"));
      d->OKButton->click();
    });
    QCOMPARE(result, std::string("D:\\notes.txt"));
  }

  // found.TXT lies two levels below TREE, and the uppercase extension still matches *.txt. With
  // the box ticked, the recursive search finds it and the dialog closes. Unticked, only top.doc is
  // searched, so an error box appears, the dialog stays open, and RunSelect's cancel returns an
  // empty string.
  void filesModeSearchesSubfoldersOnlyWithTheBoxTicked() {
    drives_->MakeFolder("c/TREE/DEEP/ER");
    drives_->MakeFile("c/TREE/top.doc");
    drives_->MakeFile("c/TREE/DEEP/ER/found.TXT");
    struct Case {
      bool ticked;
      std::string result;
      size_t boxes;
    };
    for (const Case& c : {Case{true, "C:\\TREE\\*.txt /S", 0}, Case{false, "", 1}}) {
      app_->asked.clear();
      bool openAfterOk = false;
      std::string result = RunSelect(SEL_Files, "C:\\TREE\\top.doc", [&](TSelectionForm* d) {
        // A file given as the initial path is reduced to its folder plus the *.* mask.
        QCOMPARE(d->SelectionEdit->text(), QString("C:\\TREE\\*.*"));
        d->SelectionEdit->setText("C:\\TREE\\*.txt");
        d->IncludeCheck->setChecked(c.ticked);
        d->OKButton->click();
        openAfterOk = d->isVisible();
      });
      QCOMPARE(result, c.result);
      QCOMPARE(app_->asked.size(), c.boxes);
      QCOMPARE(openAfterOk, !c.ticked);
      if (c.boxes) {
        QCOMPARE(app_->asked[0].text, std::string("File(s) not found."));
        QCOMPARE(app_->asked[0].caption, std::string("Select File(s)"));
        QCOMPARE(app_->asked[0].flags, MB_OK | MB_ICONERROR);
      }
    }
  }

  // OK is refused three times: once for the *.001 mask, which holds a wildcard, once for a folder
  // that has the extension, and once for a "?" pattern. Each refusal shows a box. Choosing the
  // listed file then fills in its full path, which is accepted.
  void backupSetModeNeedsAnExistingFileWithoutWildcards() {
    drives_->MakeFolder("d/SETS/Sub.001");  // a folder with the extension does not count
    drives_->MakeFile("d/SETS/Monday.001");
    std::string result = RunSelect(SEL_BackupSet, "D:\\SETS\\Monday.001", [&](TSelectionForm* d) {
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\SETS\\*.001"));
      QCOMPARE(Texts(d->FileListBox), QStringList({"Monday.001"}));
      d->OKButton->click();
      QVERIFY(d->isVisible());
      d->SelectionEdit->setText("D:\\SETS\\Sub.001");
      d->OKButton->click();
      QVERIFY(d->isVisible());
      d->SelectionEdit->setText("D:\\SETS\\Monday.00?");
      d->OKButton->click();
      QVERIFY(d->isVisible());
      d->FileListBox->setCurrentRow(0);
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\SETS\\Monday.001"));
      d->OKButton->click();
    });
    QCOMPARE(result, std::string("D:\\SETS\\Monday.001"));
    QCOMPARE(app_->asked.size(), size_t(3));
    for (const AskedQuestion& q : app_->asked) {
      QCOMPARE(q.text, std::string("Backup Set not found."));
      QCOMPARE(q.caption, std::string("Select Backup Set"));
      QCOMPARE(q.flags, MB_OK | MB_ICONERROR);
    }
  }

  // Destination results have no trailing backslash, except a drive root, which keeps its
  // backslash. An existing folder is accepted without any question.
  void destinationModesReturnTheFolderAndCheckIt() {
    drives_->MakeFolder("d/OUT/IN");
    // A folder without a backslash, a drive root with one.
    QCOMPARE(RunSelect(SEL_BackupDestination, "D:\\OUT\\IN", [](TSelectionForm* d) { d->OKButton->click(); }),
             std::string("D:\\OUT\\IN"));
    QCOMPARE(RunSelect(SEL_RestoreDestination, "D:\\", [](TSelectionForm* d) { d->OKButton->click(); }),
             std::string("D:\\"));
    QVERIFY(app_->asked.empty());
    // A typed folder that is missing is offered for creation; No keeps the dialog open.
    app_->answers = {IDNO, IDYES};
    bool openAfterNo = false;
    std::string result = RunSelect(SEL_RestoreDestination, "D:\\OUT", [&](TSelectionForm* d) {
      d->SelectionEdit->setText("D:\\OUT\\NEW");
      d->OKButton->click();
      openAfterNo = d->isVisible();
      d->OKButton->click();
    });
    QVERIFY(openAfterNo);
    QCOMPARE(result, std::string("D:\\OUT\\NEW"));
    // The Yes answer created the folder before SelectPath returned.
    QVERIFY(DirectoryExists("D:\\OUT\\NEW"));
    QCOMPARE(app_->asked.size(), size_t(2));
    // Asked from the dialog, the question carries its caption.
    QCOMPARE(app_->asked[0].caption, std::string("Select Restore Destination"));
  }

  // The Cancel button, the Escape key and closing the window all end the dialog with an empty
  // result.
  void cancelAndCloseReturnNothing() {
    QCOMPARE(RunSelect(SEL_Files, "", [](TSelectionForm* d) { d->CancelButton->click(); }), std::string());
    QCOMPARE(RunSelect(SEL_Files, "", [](TSelectionForm* d) { QTest::keyClick(d, Qt::Key_Escape); }), std::string());
    QCOMPARE(RunSelect(SEL_Files, "", [](TSelectionForm* d) { d->close(); }), std::string());
  }

  // While the folder list has the focus, Return opens the selected folder, and OK is not the
  // default button. Opening a folder also changes the process's current directory, and that change
  // remains after Cancel.
  void folderListMovesTheProgramsCurrentFolder() {
    drives_->MakeFolder("d/ONE/TWO");
    std::string result = RunSelect(SEL_RestoreDestination, "D:\\", [](TSelectionForm* d) {
      QApplication::setActiveWindow(d);
      QVERIFY(QTest::qWaitForWindowActive(d));
      d->DirectoryListBox->setFocus();
      d->DirectoryListBox->setCurrentRow(RowOf(d->DirectoryListBox, "ONE"));
      QTest::keyClick(d->DirectoryListBox, Qt::Key_Return);
      // Enter opened the folder instead of confirming the dialog.
      QVERIFY(d->isVisible());
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\ONE"));
      QVERIFY(!d->OKButton->isDefault());
      // A double click opens a folder too.
      emit d->DirectoryListBox->itemDoubleClicked(d->DirectoryListBox->item(RowOf(d->DirectoryListBox, "TWO")));
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\ONE\\TWO"));
      QCOMPARE(GetCurrentDirectory(), std::string("D:\\ONE\\TWO"));
      d->OKButton->setFocus();
      // OK becomes the default button again once it has the focus.
      QVERIFY(d->OKButton->isDefault());
      d->CancelButton->click();
    });
    QCOMPARE(result, std::string());
    // The folder stays current after the dialog, and the next dialog on that drive starts there.
    QCOMPARE(GetCurrentDirectory(), std::string("D:\\ONE\\TWO"));
    // With an empty initial path, the dialog starts at the current directory set inside the
    // previous dialog.
    QCOMPARE(RunSelect(SEL_Files, "", [](TSelectionForm* d) { d->OKButton->click(); }),
             std::string("D:\\ONE\\TWO\\*.* /S"));
  }

  // In this setup drive A has no medium. When the user answers Cancel, the dialog falls back to
  // C:\. The box is asked before the dialog exists, so its caption is the application title set in
  // init.
  void driveNotReadyAsksRetryOrCancel() {
    // Cancel: the dialog opens on the Windows folder's drive.
    app_->answers = {IDCANCEL};
    QString shownDrive;
    RunSelect(SEL_BackupDestination, "A:\\", [&](TSelectionForm* d) {
      shownDrive = d->DriveComboBox->currentText();
      QCOMPARE(d->SelectionEdit->text(), QString("C:\\"));
    });
    QCOMPARE(shownDrive, QString("c:"));
    QCOMPARE(app_->asked.size(), size_t(1));
    QCOMPARE(app_->asked[0].text, std::string("A:\\ is not accessible.\n\nThe device is not ready."));
    QCOMPARE(app_->asked[0].caption, std::string("Vintrel Backup Wizard"));
    QCOMPARE(app_->asked[0].flags, MB_RETRYCANCEL | MB_ICONERROR);

    // Retry asks again while the drive stays empty; once a disk is in, it opens there.
    app_->asked.clear();
    app_->answers = {IDRETRY, IDRETRY};
    int asks = 0;
    bool sameText = true;
    std::string result;
    {
      // The second box's answer comes after the disk went in.
      AppUserInterface ui;
      ui.messageBox = [&](const std::string& text, const std::string&, unsigned) {
        ++asks;
        sameText = sameText && text == "A:\\ is not accessible.\n\nThe device is not ready.";
        if (asks == 2) drives_->InsertDisk();
        return IDRETRY;
      };
      AppUserInterface previous = Application->Install(ui);
      // The lowercase initial path is accepted, and the result comes back as an uppercase drive
      // root.
      result = RunSelect(SEL_BackupDestination, "a:\\", [](TSelectionForm* d) {
        QCOMPARE(d->DriveComboBox->currentText(), QString("a:"));
        d->OKButton->click();
      });
      Application->Install(previous);
    }
    QCOMPARE(asks, 2);
    QVERIFY(sameText);
    QCOMPARE(result, std::string("A:\\"));
  }

  // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to run the
  // drive change. Cancel in the "not ready" box returns the dialog to the previous drive and
  // folder.
  void driveChangeInTheDialogFallsBackOnCancel() {
    drives_->MakeFolder("d/HERE");
    app_->answers = {IDCANCEL};
    RunSelect(SEL_Files, "D:\\HERE\\", [](TSelectionForm* d) {
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\HERE\\*.*"));
      d->DriveComboBox->setCurrentIndex(d->DriveComboBox->findText("a:"));
      emit d->DriveComboBox->activated(d->DriveComboBox->currentIndex());
      // Back on the drive it came from, at the same folder.
      QCOMPARE(d->DriveComboBox->currentText(), QString("d:"));
      QCOMPARE(d->SelectionEdit->text(), QString("D:\\HERE\\*.*"));
    });
    QCOMPARE(app_->asked.size(), size_t(1));
  }

  // A letter with no drive behind it produces no box and falls back silently.
  void unknownDriveLetterIsIgnored() {
    // A letter the system does not have: no box, the Windows folder's drive.
    QString text;
    RunSelect(SEL_BackupDestination, "Q:\\NOWHERE", [&](TSelectionForm* d) { text = d->SelectionEdit->text(); });
    QVERIFY(app_->asked.empty());
    QCOMPARE(text, QString("C:\\"));
  }

  // ONLYDIRS holds only folders. The non-recursive *.* mask matches through the "." entry, while
  // *.bin needs recursion to reach A\B\deep.bin, and the uppercase DEEP.BIN still matches it. Both
  // functions must agree in every case.
  void searchMatchingFile() {
    drives_->MakeFolder("d/S/ONLYDIRS/A/B");
    drives_->MakeFile("d/S/ONLYDIRS/A/B/deep.bin");
    struct Case {
      const char* folder;
      const char* mask;
      bool recurse;
      bool expected;
    };
    const Case cases[] = {
        {"D:\\S\\ONLYDIRS\\", "*.*", false, true},  // the "." entry matches
        {"D:\\S\\ONLYDIRS\\", "*.bin", false, false},
        {"D:\\S\\ONLYDIRS\\", "*.bin", true, true},
        {"D:\\S\\ONLYDIRS\\", "DEEP.BIN", true, true},
        {"D:\\S\\ONLYDIRS\\", "*.exe", true, false},
        {"D:\\S\\MISSING\\", "*.*", true, false},
    };
    for (const Case& c : cases) {
      QVERIFY2(SearchMatchingFile(c.folder, c.mask, c.recurse) == c.expected, c.mask);
      QVERIFY2(FindMatchingFile(c.folder, c.mask, c.recurse) == c.expected, c.mask);
    }
    // The busy cursor is put back.
    Application->SetCursor(crHourGlass);
    FindMatchingFile("D:\\S\\", "*.*", true);
    QCOMPARE(Application->Cursor(), crHourGlass);
    // The cursor is reset here so that later tests do not inherit the hourglass.
    Application->SetCursor(crDefault);
  }

  // Empty names and dots are valid. Separators, the drive colon, wildcards, quotes, angle brackets
  // and the pipe are rejected.
  void isValidBaseName() {
    for (const char* good : {"Backup", "", "My Set 1", "a.b"}) QVERIFY2(IsValidBaseName(good), good);
    for (const char* bad : {"a\\b", "a/b", "c:", "*", "what?", "\"q\"", "<", ">", "a|b"}) QVERIFY2(!IsValidBaseName(bad), bad);
  }

  // Letter case and a trailing backslash make no difference. A file, an empty name and an unknown
  // drive do not count as folders.
  void targetDirectoryExists() {
    drives_->MakeFolder("d/THERE");
    drives_->MakeFile("d/file.txt");
    struct Case {
      const char* folder;
      bool exists;
    };
    // Drive A has no medium: its root counts all the same.
    const Case cases[] = {{"a:", true},        {"A:", true},         {"A:\\", true},         {"a:\\", true},
                          {"D:\\THERE", true}, {"d:\\there\\", true}, {"D:\\MISSING", false}, {"", false},
                          {"D:\\file.txt", false}, {"Q:\\", false},   {"A:\\SUB", false}};
    for (const Case& c : cases) QVERIFY2(TargetDirectoryExists(c.folder) == c.exists, c.folder);
  }

  // An existing folder passes without a question. No returns false and creates nothing. Yes
  // creates the whole nested path, including the missing parent, and a trailing backslash is
  // accepted.
  void checkTargetDirectory() {
    drives_->MakeFolder("d/OLD");
    QVERIFY(CheckTargetDirectory("D:\\OLD"));
    QVERIFY(app_->asked.empty());

    app_->answers = {IDNO};
    QVERIFY(!CheckTargetDirectory("D:\\NEW\\DEEP"));
    QCOMPARE(app_->asked.size(), size_t(1));
    QCOMPARE(app_->asked[0].text, std::string("Directory does not exist.\n\nD:\\NEW\\DEEP\n\nWould you like to create it ?"));
    QCOMPARE(app_->asked[0].flags, MB_YESNO | MB_ICONQUESTION);
    // Answering No leaves not even the parent folder behind.
    QVERIFY(!DirectoryExists("D:\\NEW"));

    app_->asked.clear();
    app_->answers = {IDYES};
    QVERIFY(CheckTargetDirectory("D:\\NEW\\DEEP\\"));
    QVERIFY(DirectoryExists("D:\\NEW\\DEEP"));
    QCOMPARE(app_->asked.size(), size_t(1));

    // An empty name is asked about, and then cannot be created.
    app_->asked.clear();
    app_->answers = {IDYES};
    QVERIFY(!CheckTargetDirectory(""));
    QCOMPARE(app_->asked.size(), size_t(2));
    QCOMPARE(app_->asked[0].text, std::string("Directory does not exist.\n\n\n\nWould you like to create it ?"));
    QCOMPARE(app_->asked[1].text, std::string("Unable to create directory.\n\n"));
    QCOMPARE(app_->asked[1].flags, MB_OK | MB_ICONERROR);
    // The error box that follows the question uses the same caption as the question.
    QCOMPARE(app_->asked[1].caption, app_->asked[0].caption);

    // A folder the system refuses to create.
    app_->asked.clear();
    app_->answers = {IDYES};
    // The hook makes every directory creation fail with access denied, while other file operations
    // still succeed.
    SetFileFaultHook([](FileOp op, const std::string&) { return op == FileOp::CreateDirectory ? ERROR_ACCESS_DENIED : 0; });
    QVERIFY(!CheckTargetDirectory("D:\\LOCKED"));
    // The hook is cleared before the checks, so a failing QCOMPARE, which returns from the slot
    // early, cannot leave the fault in place for later tests.
    SetFileFaultHook(nullptr);
    QCOMPARE(app_->asked.size(), size_t(2));
    QCOMPARE(app_->asked[1].text, std::string("Unable to create directory.\n\nD:\\LOCKED"));
  }

 private:
  std::unique_ptr<TempDrives> drives_;
  std::unique_ptr<ScriptedApp> app_;
};

static RegisterTest<SelectionTest> registerSelection;
#include "selection_test.moc"
