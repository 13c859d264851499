/*
 * Tests how the wizard writes its Backup tab to a file set and reads one back: the include and
 * exclude lists, the check boxes, the edits and the two groups, stored as an ini file with ID,
 * Include, Where and How sections. Each test gets a fresh version table, a temporary configuration
 * home and drive T: mapped to a scratch folder. These are built in init and torn down in cleanup.
 * Forms are built under a ScriptedApp, whose asked list records each message box the code asks
 * for, and file dialogs are answered through WhenModalIs. Two helpers flatten a list and the
 * options into text, so one QCOMPARE can compare whole forms.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "drive_support.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/inifile.h"
#include "support.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/FileSet.h"
#include "wizard/Main.h"
#include "wizard/Version.h"

namespace {

// Appends a top-level entry and sets its picture index through the form, so that NodeImage reads
// the same index back in Entries.
void AddEntry(TMainForm& form, QTreeWidget* list, const char* text, int image) {
  auto* node = new QTreeWidgetItem(QStringList(QString::fromLatin1(text)));
  list->addTopLevelItem(node);
  form.SetNodeImage(node, image);
}

// "text:image" of every entry of a list, in order.
QStringList Entries(QTreeWidget* list) {
  QStringList out;
  // Only top-level items are listed, in their order; children of an entry would not show up.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out << list->topLevelItem(i)->text(0) + ":" + QString::number(TMainForm::NodeImage(list->topLevelItem(i)));
  return out;
}

// The Backup tab's options as one text, for comparing two windows.
QString Options(const TMainForm& f) {
  QStringList s;
  // The nine check boxes, in the order that kDefaultOptions lists them.
  for (QCheckBox* box : {f.BackupToTapeCheck, f.BackupOpenFilesCheck, f.BackupSkipLocksCheck, f.BackupHiddenFilesCheck,
                         f.BackupEraseTargetCheck, f.BackupUseEncryptionCheck, f.BackupVerifyCheck,
                         f.BackupCreateLogCheck, f.BackupKeepArchiveFlagsCheck})
    s << box->objectName() + "=" + (box->isChecked() ? "1" : "0");
  // A disabled edit gets " (disabled)" after its text, so the enabling rules show up in every
  // comparison; on a new form the password reads "BackupPasswordEdit= (disabled)".
  for (QLineEdit* edit : {f.BackupLocationEdit, f.BackupBaseNameEdit, f.BackupPasswordEdit, f.BackupCommentEdit,
                          f.BackupSpecialDateEdit})
    s << edit->objectName() + "=" + edit->text() + (edit->isEnabled() ? "" : " (disabled)");
  // Groups are compared by index, which the clamping test shows can be -1.
  s << "Mode=" + QString::number(f.BackupModeGroup->ItemIndex());
  s << "Compression=" + QString::number(f.BackupCompressionGroup->ItemIndex());
  return s.join("\n");
}

// What Options gives for a form fresh from its constructor; refused loads compare against it to
// show that nothing was touched.
const char* const kDefaultOptions =
    "BackupToTapeCheck=0\nBackupOpenFilesCheck=1\nBackupSkipLocksCheck=0\nBackupHiddenFilesCheck=1\n"
    "BackupEraseTargetCheck=1\nBackupUseEncryptionCheck=0\nBackupVerifyCheck=0\nBackupCreateLogCheck=0\n"
    "BackupKeepArchiveFlagsCheck=0\nBackupLocationEdit=A:\\\nBackupBaseNameEdit=Backup\n"
    "BackupPasswordEdit= (disabled)\nBackupCommentEdit=Backup\nBackupSpecialDateEdit= (disabled)\nMode=0\nCompression=1";

// Answers the modal file dialog once it shows: the file at host (or cancels when empty).
void AnswerFileDialog(const QString& host, QString* title = nullptr, QString* suggested = nullptr) {
  // The lambda runs once the next modal is a file dialog; a failed QVERIFY returns from the lambda
  // only, and the test then fails through the values it left unset.
  WhenModalIs<QFileDialog>([=](QFileDialog* dialog) {
    QVERIFY(dialog);
    if (title) *title = dialog->windowTitle();
    if (suggested) {
      // The name field of Qt's own file dialog; when it is not found, the suggestion reads empty.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      *suggested = name ? name->text() : QString();
    }
    // An empty host path is answered like Cancel.
    if (host.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->selectFile(host);
    // The cast reaches the accept that QDialog makes public; the call still goes to the file
    // dialog's own accept, which may refuse the name and stay open, as
    // saveDialogRefusesAReadOnlyFile relies on.
    static_cast<QDialog*>(dialog)->accept();
  });
}

}  // namespace

class FileSetTest : public QObject {
  Q_OBJECT
 private slots:
  // The temporary folder must exist before ConfigHome points at it; all three are rebuilt for
  // every test.
  void init() {
    LoadVersionTable();
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    drive_ = std::make_unique<TempDriveT>();
  }
  // The command line is cleared first, so no later form loads a set at start-up; then the drive
  // map goes back, and the home is reset before its folder is deleted.
  void cleanup() {
    SetCommandLineForTests(QStringList());
    drive_.reset();
    home_.reset();
    config_.reset();
  }

  // A new form with one entry writes CRLF lines; Exclude is left out with no entries, and neither
  // the password nor Keep Archive Flags is written.
  void newSetHoldsTheseLines() {
    ScriptedApp app;
    TMainForm form;
    AddEntry(form, form.BackupIncludeTree, "C:\\DATA\\*.* /S", 0);
    TFileSetModule(&form).SaveFileSet("T:\\new.SET");
    QCOMPARE(drive_->Read("new.SET"),
             QByteArray("[ID]\r\nVintrelBackup=1\r\n[Include]\r\nFiles0=C:\\DATA\\*.* /S\r\n[Where]\r\nBackupToTape=0\r\n"
                        "Location=A:\\\r\nBaseName=Backup\r\n[How]\r\nMode=0\r\nCompression=1\r\nBackupOpenFiles=1\r\n"
                        "SkipLocks=0\r\nBackupHiddenFiles=1\r\nEraseTarget=1\r\nEncryption=0\r\nVerify=0\r\n"
                        "CreateLog=0\r\nComment=Backup\r\n"));
  }

  void everyOptionRoundTripsButThePassword() {
    ScriptedApp app;
    TMainForm saved;
    AddEntry(saved, saved.BackupIncludeTree, "C:\\DATA\\*.* /S", 0);
    AddEntry(saved, saved.BackupIncludeTree, "C:\\notes.txt", 2);
    AddEntry(saved, saved.BackupExcludeTree, "*.tmp", 0);
    AddEntry(saved, saved.BackupExcludeTree, "C:\\DATA\\cache\\", 1);
    saved.BackupToTapeCheck->setChecked(true);
    saved.BackupLocationEdit->setText("D:\\Sets\\");
    saved.BackupBaseNameEdit->setText("Nightly");
    saved.BackupModeGroup->SetItemIndex(2);
    saved.BackupCompressionGroup->SetItemIndex(2);
    // Every box is flipped away from its default, so a value that was not saved would show up as a
    // difference.
    for (QCheckBox* box : {saved.BackupOpenFilesCheck, saved.BackupSkipLocksCheck, saved.BackupHiddenFilesCheck,
                           saved.BackupEraseTargetCheck, saved.BackupUseEncryptionCheck, saved.BackupVerifyCheck,
                           saved.BackupCreateLogCheck, saved.BackupKeepArchiveFlagsCheck})
      box->setChecked(!box->isChecked());
    saved.BackupPasswordEdit->setText("secret123");
    saved.BackupCommentEdit->setText(ToQ("Every option \xE9"));
    TFileSetModule(&saved).SaveFileSet("T:\\all.SET");
    QByteArray bytes = drive_->Read("all.SET");
    // Neither the password's value nor its key may reach the file.
    QVERIFY(!bytes.contains("secret123"));
    QVERIFY(!bytes.contains("Password"));

    TMainForm loaded;
    // The new form starts at the defaults, so whatever differs after the load came from the file.
    QCOMPARE(Options(loaded), QString(kDefaultOptions));
    TFileSetModule(&loaded).LoadFileSet("T:\\all.SET");
    // A single file shows the folder picture when loaded; "*" or "?" the drive picture.
    QCOMPARE(Entries(loaded.BackupIncludeTree), QStringList({"C:\\DATA\\*.* /S:0", "C:\\notes.txt:1"}));
    QCOMPARE(Entries(loaded.BackupExcludeTree), QStringList({"*.tmp:0", "C:\\DATA\\cache\\:1"}));
    // After a load, the first entry of each list is the current one.
    QCOMPARE(loaded.BackupIncludeTree->currentItem(), loaded.BackupIncludeTree->topLevelItem(0));
    QCOMPARE(loaded.BackupExcludeTree->currentItem(), loaded.BackupExcludeTree->topLevelItem(0));
    // Everything but the password and Keep Archive Flags came back; the boxes' rules ran.
    saved.BackupPasswordEdit->clear();
    saved.BackupKeepArchiveFlagsCheck->setChecked(false);
    QCOMPARE(Options(loaded), Options(saved));
    // Tape was checked, so the location edit is disabled; encryption, flipped on, enables the
    // password edit.
    QVERIFY(!loaded.BackupLocationEdit->isEnabled());
    QVERIFY(loaded.BackupPasswordEdit->isEnabled());
    QVERIFY(loaded.BackupSkipLocksCheck->isChecked());
    // Neither the save nor the load asked anything.
    QVERIFY(app.asked.empty());
  }

  // Raised messages end without a period; the box that shows them adds one, as the command-line
  // cases expect.
  void refusedFilesChangeNothing() {
    struct Case {
      const char* name;
      const char* file;  // null: no file
      const char* message;
    };
    const Case cases[] = {
        {"no ID section", "[Include]\r\nFiles0=C:\\x\r\n[How]\r\nComment=No\r\n", "T:\\f.SET\nThis is not a valid file set"},
        {"ID key 0", "[ID]\r\nVintrelBackup=0\r\n[Include]\r\nFiles0=C:\\x\r\n", "T:\\f.SET\nThis is not a valid file set"},
        {"other program", "[ID]\r\nOtherProgram=1\r\n[Include]\r\nFiles0=C:\\x\r\n",
         "T:\\f.SET\nThis is not a valid file set"},
        {"missing", nullptr,
         "T:\\f.SET\nThis file cannot be found.\nMake sure that the correct path and filename are given"},
    };
    for (const Case& c : cases) {
      ScriptedApp app;
      TMainForm form;
      // drive_ outlives the loop, so the missing case has to remove the f.SET an earlier case
      // wrote.
      if (c.file) drive_->Write("f.SET", c.file);
      else QFile::remove(drive_->Host("f.SET"));
      std::string raised;
      try {
        TFileSetModule(&form).LoadFileSet("T:\\f.SET");
      } catch (const Exception& e) {
        raised = e.Message;
      }
      QCOMPARE(raised, std::string(c.message));
      // A refused file leaves the lists empty and every option at its default, so nothing was
      // loaded in part.
      QCOMPARE(form.BackupIncludeTree->topLevelItemCount(), 0);
      QCOMPARE(Options(form), QString(kDefaultOptions));
    }
  }

  void loadingRules() {
    // The ID key is still found in lower case with spaces around it. Files0 and files0 are one
    // key, and the first value wins. Mine shows that any key name loads, and the empty Files1 is
    // skipped.
    drive_->Write("rules.SET",
                  "[ID]\r\n vintrelbackup = 1 \r\n"
                  "[Include]\r\nFiles0=C:\\A\\*.txt\r\nfiles0=C:\\dup\r\nMine=C:\\B\\file.doc\r\nFiles1=\r\n"
                  "Other=C:\\C\\?x\r\n"
                  "[How]\r\nMode=9\r\nCompression=0x0\r\nVerify=2\r\nSkipLocks=yes\r\nPassword=abc\r\nComment=Loaded\r\n");
    ScriptedApp app;
    TMainForm form;
    // The form is shown and active, so the check below that the date edit lacks the focus means
    // something.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    TFileSetModule(&form).LoadFileSet("T:\\rules.SET");
    // The second load adds to the lists instead of replacing them.
    TFileSetModule(&form).LoadFileSet("T:\\rules.SET");
    // Each key once with its first value, empty values skipped, any key name; twice loaded,
    // twice there.
    QStringList once = {"C:\\A\\*.txt:0", "C:\\B\\file.doc:1", "C:\\C\\?x:0"};
    QCOMPARE(Entries(form.BackupIncludeTree), once + once);
    QCOMPARE(form.BackupExcludeTree->topLevelItemCount(), 0);
    // Mode 9 is the last mode: the date edit is enabled, without the focus on this page, and
    // the later keys are loaded all the same.
    QCOMPARE(form.BackupModeGroup->ItemIndex(), 3);
    QVERIFY(form.BackupSpecialDateEdit->isEnabled());
    QVERIFY(!form.BackupSpecialDateEdit->hasFocus());
    QCOMPARE(form.BackupSpecialDateEdit->text(), QString());
    // Compression "0x0" reads as 0, and Verify=2 counts as checked.
    QCOMPARE(form.BackupCompressionGroup->ItemIndex(), 0);
    QVERIFY(form.BackupVerifyCheck->isChecked());
    QVERIFY(!form.BackupSkipLocksCheck->isChecked());  // not a number: the default
    QCOMPARE(form.BackupPasswordEdit->text(), QString("abc"));
    QCOMPARE(form.BackupCommentEdit->text(), QString("Loaded"));
    QCOMPARE(form.BackupLocationEdit->text(), QString("A:\\"));  // no Where section: defaults
    // Saving again drops the password and rewrites the sections.
    TFileSetModule(&form).SaveFileSet("T:\\rules.SET");
    // The file is read back through TIniFile by its T: path, as the wizard itself sees it.
    TIniFile ini("T:\\rules.SET");
    QVERIFY(!ini.ValueExists("How", "Password"));
    // Keys are renumbered from Files0 on save: six entries make Files0 to Files5, and the last is
    // the ?x entry of the second load.
    QCOMPARE(ini.ReadString("Include", "Files5", ""), std::string("C:\\C\\?x"));
    QVERIFY(!ini.ValueExists("Include", "Mine"));
    QCOMPARE(ini.ReadInteger("How", "Mode", -1), 3);
  }

  void groupIndexesAreClamped() {
    struct Case {
      const char* mode;
      int index;
    };
    // Traced: "-7" and "-1" give -1, "$2" gives 2, "4" is clamped to 3, and "x" gives 0, not the 3
    // the group held before.
    const Case cases[] = {{"-7", -1}, {"-1", -1}, {"$2", 2}, {"3", 3}, {"4", 3}, {"x", 0}};
    for (const Case& c : cases) {
      // Compression gets the same value as Mode. Its expected index clamps at 2, and "x" gives its
      // default of 1.
      drive_->Write("m.SET", QByteArray("[ID]\r\nVintrelBackup=1\r\n[How]\r\nMode=") + c.mode + "\r\nCompression=" +
                                 c.mode + "\r\n");
      ScriptedApp app;
      TMainForm form;
      form.BackupModeGroup->SetItemIndex(3);
      TFileSetModule(&form).LoadFileSet("T:\\m.SET");
      QCOMPARE(form.BackupModeGroup->ItemIndex(), c.index);
      QCOMPARE(form.BackupCompressionGroup->ItemIndex(), c.index == 0 ? 1 : std::min(c.index, 2));
      // The date edit is enabled only when the last mode is chosen.
      QCOMPARE(form.BackupSpecialDateEdit->isEnabled(), c.index == 3);
    }
  }

  // Sections the program does not own are kept in their order and moved ahead of ID. An Exclude
  // with no entries is dropped, and the old password goes.
  void savingKeepsOtherSectionsAndDropsEmptyOnes() {
    drive_->Write("old.SET",
                  "[Mine]\r\nq=1\r\n[ID]\r\nVintrelBackup=1\r\n[Exclude]\r\nFiles0=*.bak\r\n[How]\r\nPassword=old\r\n"
                  "Comment=Old\r\n[Later]\r\nz=2\r\n");
    ScriptedApp app;
    TMainForm form;
    AddEntry(form, form.BackupIncludeTree, "C:\\x\\", 1);
    TFileSetModule(&form).SaveFileSet("T:\\old.SET");
    QByteArray bytes = drive_->Read("old.SET");
    QVERIFY(bytes.startsWith("[Mine]\r\nq=1\r\n[Later]\r\nz=2\r\n[ID]\r\nVintrelBackup=1\r\n[Include]\r\nFiles0=C:\\x\\\r\n"
                             "[Where]\r\n"));
    QVERIFY(!bytes.contains("Exclude"));
    QVERIFY(!bytes.contains("Password"));
    QVERIFY(bytes.endsWith("Comment=Backup\r\n"));
  }

  void refusedWriteRaisesTheIniError() {
    drive_->Write("ro.SET", "[ID]\r\nVintrelBackup=1\r\n");
    // The attribute is set through the T: path, so the save meets it as the wizard would.
    QVERIFY(SetFileAttributes("T:\\ro.SET", FILE_ATTRIBUTE_READONLY));
    ScriptedApp app;
    TMainForm form;
    // The refused save must leave the file's bytes unchanged.
    QVERIFY_THROWS_EXCEPTION(EIniFileException, TFileSetModule(&form).SaveFileSet("T:\\ro.SET"));
    QCOMPARE(drive_->Read("ro.SET"), QByteArray("[ID]\r\nVintrelBackup=1\r\n"));
    try {
      TFileSetModule(&form).SaveFileSet("T:\\no folder\\x.SET");
      QFAIL("saved into a missing folder");
    } catch (const EIniFileException& e) {
      // A folder that does not exist gives the same exception, with the full T: path in its
      // message.
      QCOMPARE(e.Message, std::string("Unable to write to T:\\no folder\\x.SET"));
    }
  }

  void fileMenuSavesAndOpensThroughItsDialogs() {
    ScriptedApp app;
    TMainForm form;
    AddEntry(form, form.BackupIncludeTree, "C:\\menu\\*.*", 0);
    form.BackupCommentEdit->setText("From the menu");
    QString title, suggested;
    // The dialog is given "menu" without an extension.
    AnswerFileDialog(drive_->Host("menu"), &title, &suggested);
    form.FileSave->trigger();
    QCOMPARE(title, QString("Save File Set"));
    // The name field first suggests vintrel.SET.
    QCOMPARE(suggested, QString("vintrel.SET"));
    QVERIFY(QFileInfo::exists(drive_->Host("menu.SET")));  // the default extension was added

    TMainForm other;
    // The Clear button is disabled while the include list is empty, so finding it enabled after
    // the open shows the wizard was refreshed.
    QVERIFY(!other.BackupIncludeClearButton->isEnabled());
    AnswerFileDialog(drive_->Host("menu.SET"), &title);
    other.FileOpen->trigger();
    QCOMPARE(title, QString("Open File Set"));
    QCOMPARE(Entries(other.BackupIncludeTree), QStringList({"C:\\menu\\*.*:0"}));
    QCOMPARE(other.BackupCommentEdit->text(), QString("From the menu"));
    QVERIFY(other.BackupIncludeClearButton->isEnabled());  // the wizard was refreshed
    // Cancelled: nothing changes and nothing is said.
    AnswerFileDialog(QString());
    other.FileOpen->trigger();
    QCOMPARE(other.BackupIncludeTree->topLevelItemCount(), 1);
    QVERIFY(app.asked.empty());
  }

  // The Open dialog starts with "*.set" in its name field and finds a set whatever the case of
  // the name typed and of the file's extension, as file names are found on Windows.
  void openDialogFindsASetWhateverTheCase_data() {
    // In typed, "@" stands for the scratch folder's host path and is replaced when the test runs.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("typed");
    QTest::newRow("no extension typed, .SET on disk") << "night.SET" << "night";
    QTest::newRow("no extension typed, .set on disk") << "night.set" << "night";
    QTest::newRow(".set typed, .SET on disk") << "night.SET" << "night.set";
    QTest::newRow("other case typed") << "Night.Set" << "NIGHT";
    QTest::newRow("full path typed") << "night.SET" << "@/night";
  }
  void openDialogFindsASetWhateverTheCase() {
    QFETCH(QString, file);
    QFETCH(QString, typed);
    drive_->Write(file, "[ID]\r\nVintrelBackup=1\r\n[Include]\r\nFiles0=C:\\night\\*.*\r\n");
    ScriptedApp app;
    TMainForm form;
    QString initial;
    bool closed = false;
    bool offered = false;
    WhenModalIs<QFileDialog>([&](QFileDialog* dialog) {
      QVERIFY(dialog);
      // Whatever fails below, the dialog closes, so the test reports it instead of waiting.
      QScopeGuard close([dialog] {
        if (dialog->isVisible()) dialog->reject();
      });
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      initial = name->text();
      // The dialog is pointed at the scratch folder, so names typed without a path are looked up
      // there.
      dialog->setDirectory(drive_->Host(""));
      QString text = typed;
      // Host("") ends with "/", and chopped(1) drops it, so "@/night" becomes the full host path
      // of night.
      name->setText(text.replace("@", drive_->Host("").chopped(1)));
      // The Open button is offered for the set that the name stands for.
      auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
      // Without a button box, offered stays false instead of dereferencing null.
      offered = buttons && QTest::qWaitFor([&] { return buttons->button(QDialogButtonBox::Open)->isEnabled(); });
      // The dialog's own "not found" box must not hold the test up.
      WhenModal([] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
      });
      // Return must accept the typed name; closed is true only when the dialog went away.
      QTest::keyClick(name, Qt::Key_Return);
      closed = !dialog->isVisible();
    });
    form.FileOpen->trigger();
    QVERIFY(offered);
    QVERIFY(closed);
    QVERIFY(app.asked.empty());
    QCOMPARE(Entries(form.BackupIncludeTree), QStringList({"C:\\night\\*.*:0"}));
    // The name field's text from before anything was typed.
    QCOMPARE(initial, QString("*.set"));
  }

  void helpStaysUsableBesideTheFileDialogs() {
    ScriptedApp app;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Each menu item opens its own dialog, and the help window must still take a click beside it.
    for (QAction* item : {form.FileOpen, form.FileSave}) {
      bool free = false;
      WhenModalIs<QFileDialog>([&](QFileDialog* dialog) {
        if (!dialog) return;
        free = HelpWindowTakesAClick();
        dialog->reject();
      });
      item->trigger();
      // The item's object name tells which dialog kept the help window blocked.
      QVERIFY2(free, qPrintable(item->objectName()));
    }
  }

  // A failed load through the menu becomes one error box. Its text ends with a period, and its
  // caption is the application title.
  void fileMenuReportsALoadThatFails() {
    drive_->Write("plain.txt", "hello\r\n");
    ScriptedApp app;
    TMainForm form;
    AnswerFileDialog(drive_->Host("plain.txt"));
    form.FileOpen->trigger();
    QCOMPARE(app.asked.size(), size_t(1));
    QCOMPARE(app.asked[0].text, std::string("T:\\plain.txt\nThis is not a valid file set."));
    QCOMPARE(app.asked[0].caption, Application->Title);
    QCOMPARE(app.asked[0].flags, MB_OK | MB_ICONERROR);
  }

  // The dialog's accept refuses the read-only file and stays open. The box names the file without
  // its path, and the file keeps its bytes.
  void saveDialogRefusesAReadOnlyFile() {
    drive_->Write("ro.SET", "[ID]\r\nVintrelBackup=1\r\n");
    QVERIFY(SetFileAttributes("T:\\ro.SET", FILE_ATTRIBUTE_READONLY));
    ScriptedApp app;
    TMainForm form;
    bool stillOpen = false;
    WhenModalIs<QFileDialog>([&](QFileDialog* dialog) {
      QVERIFY(dialog);
      dialog->selectFile(drive_->Host("ro.SET"));
      static_cast<QDialog*>(dialog)->accept();
      stillOpen = dialog->isVisible();
      // Closes the dialog whether or not the accept went through.
      dialog->reject();
    });
    form.FileSave->trigger();
    QVERIFY(stillOpen);
    QCOMPARE(app.asked.size(), size_t(1));
    QCOMPARE(app.asked[0].text, std::string("ro.SET\nThis file is set to read-only.\nTry again with a different file name."));
    QCOMPARE(drive_->Read("ro.SET"), QByteArray("[ID]\r\nVintrelBackup=1\r\n"));
  }

  void commandLineLoadsAtStartUp() {
    drive_->Write("start.SET", "[ID]\r\nVintrelBackup=1\r\n[Include]\r\nFiles0=C:\\start\\*.*\r\n[How]\r\nMode=3\r\n");
    drive_->Write("plain.txt", "hello\r\n");
    struct Case {
      QString word;  // as the shell hands it over
      const char* box;  // null: loads
    };
    const Case cases[] = {
        {drive_->Host("start.SET"), nullptr},
        {"T:\\start.SET", nullptr},
        {drive_->Host("missing.SET"),
         "T:\\missing.SET\nThis file cannot be found.\nMake sure that the correct path and filename are given."},
        {drive_->Host("plain.txt"), "T:\\plain.txt\nThis is not a valid file set."},
    };
    for (const Case& c : cases) {
      // The form's constructor reads the command line, so it is set before each form is built;
      // only the first word names the set.
      SetCommandLineForTests(QStringList({c.word, "ignored"}));
      ScriptedApp app;
      TMainForm form;
      if (c.box) {
        // A host path in the command line is shown in the box as its T: path.
        QCOMPARE(app.asked.size(), size_t(1));
        QCOMPARE(app.asked[0].text, std::string(c.box));
        QCOMPARE(app.asked[0].caption, std::string("Vintrel Backup Wizard"));
        QCOMPARE(app.asked[0].flags, MB_OK | MB_ICONERROR);
        QCOMPARE(form.BackupIncludeTree->topLevelItemCount(), 0);
      } else {
        QVERIFY(app.asked.empty());
        QCOMPARE(Entries(form.BackupIncludeTree), QStringList({"C:\\start\\*.*:0"}));
        // Mode=3 in the start-up set enables the date edit.
        QVERIFY(form.BackupSpecialDateEdit->isEnabled());
      }
      // The set-up went on either way.
      QCOMPARE(form.BackupTitleLabel->text(), QString("What to back up:"));
      QCOMPARE(form.Animate->pos(), QPoint(296, 248));
      // The Clear button is enabled only when the set loaded.
      QCOMPARE(form.BackupIncludeClearButton->isEnabled(), c.box == nullptr);
    }
  }

 private:
  // Held through unique_ptr so that init can build them fresh for each test and cleanup can
  // destroy them in its own order.
  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<TempDriveT> drive_;
};

static RegisterTest<FileSetTest> registerFileSet;
#include "fileset_test.moc"
