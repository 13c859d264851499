/*
 * Drives the wizard's main window through Qt Test to pin down its start-up, layout, menus, tab
 * switching, keyboard handling, animation frames and closing. Each test builds its own ScriptedApp
 * and TMainForm; the ScriptedApp records the message boxes the form raises in asked, so a test can
 * check both a box's text, caption and flags and that no other box came up. init loads the version
 * strings and points a ConfigHome at a fresh temporary folder before any form exists, so the
 * registry file the form writes on creation lands there, and cleanup drops both again in reverse
 * order.
 */
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Pictures.h"
#include "wizard/Status.h"
#include "wizard/Version.h"

class MainFormTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test function; the ConfigHome must be in place before a TMainForm is built,
  // because the creation test finds the registry file below config_'s path.
  void init() {
    LoadVersionTable();  // the shipped strings, which the test program carries
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
  }
  // home_ is reset before config_, so the configuration home goes while its folder still exists;
  // the QTemporaryDir then removes the folder with everything the form wrote.
  void cleanup() {
    home_.reset();
    config_.reset();
  }

  // Creation must raise no box, overwrite the application title, store the executable path under
  // the key, write the registry file and set the help file.
  void creationSetsCaptionTitleRegistryAndHelp() {
    ScriptedApp app;
    // A different title first, so the comparison below shows that the constructor set the title
    // rather than finding it already there.
    Application->SetTitle("Vintrel Backup Wizard, before");
    TMainForm form;
    QVERIFY(app.asked.empty());
    QCOMPARE(form.windowTitle(), QString("Vintrel Backup Wizard"));
    QCOMPARE(Application->Title, std::string("Vintrel Backup Wizard"));
    // OpenKey with false does not create the key, so success means the form already created it.
    TRegistry registry;
    QVERIFY(registry.OpenKey("\\Software\\Pellory\\VintrelBackup", false));
    QCOMPARE(registry.ReadString("Path"), Application->ExeName);
    QVERIFY(QFile::exists(config_->path() + "/VintrelBackup/HKEY_CURRENT_USER.reg"));
    QCOMPARE(Application->HelpFile, ChangeFileExt(Application->ExeName, ".HLP>Second"));
    // The size check keeps the substr start below in range: with size_t, size() - 11 on a shorter
    // string would wrap around.
    QVERIFY(Application->HelpFile.size() > 12);
    // The help file ends in the 11 characters ".HLP>Second", whatever ChangeFileExt did with the
    // path before them.
    QCOMPARE(Application->HelpFile.substr(Application->HelpFile.size() - 11), std::string(".HLP>Second"));
    // Every tab on its first page, Backup in front; the restore selection exists and is empty.
    QCOMPARE(form.MainPage->currentIndex(), 0);
    QCOMPARE(form.BackupNotebook->ActivePage(), QString("BackupInclude"));
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreFrom"));
    QCOMPARE(form.VerifyNotebook->ActivePage(), QString("VerifyWhat"));
    QVERIFY(form.RestoreSelection != nullptr);
    QCOMPARE(form.RestoreSelection->Count(), 0);
    QVERIFY(form.RestoreSelection->Sorted());
  }

  // Creating the configuration folder fails, so saving the key fails; the form must report it once
  // as an error box and still finish its construction.
  void unwritableRegistryIsReportedAndStartUpGoesOn() {
    // The configuration folder runs through a regular file, so nothing can be created below it.
    QFile plain(config_->path() + "/plain");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The configuration home below the plain file, alive while the form is built; it goes at the
    // end of this function, before cleanup runs.
    ConfigHome blocked(config_->path() + "/plain/config");
    ScriptedApp app;
    TMainForm form;
    QCOMPARE(app.asked.size(), size_t(1));
    QCOMPARE(app.asked[0].text,
             std::string("Unable to open/create registry key:\nHKEY_CURRENT_USER\\Software\\Pellory\\VintrelBackup"));
    QCOMPARE(app.asked[0].caption, std::string("Vintrel Backup Wizard"));
    QCOMPARE(app.asked[0].flags, MB_OK | MB_ICONERROR);
    QVERIFY(!app.asked[0].isDialog);
    // The rest of the set-up happened all the same.
    QCOMPARE(Application->HelpFile, ChangeFileExt(Application->ExeName, ".HLP>Second"));
    QVERIFY(form.RestoreSelection != nullptr);
    // The title label and the animation position are set after the registry step, so seeing them
    // proves the failure did not cut construction short.
    QCOMPARE(form.BackupTitleLabel->text(), QString("What to back up:"));
    QCOMPARE(form.Animate->pos(), QPoint(296, 248));
  }

  // Geometry is compared exactly, in pixels, against the 543 by 349 client area; the window itself
  // must be just as wide and taller than the client.
  void frameHasItsComponentsInPlace() {
    ScriptedApp app;
    TMainForm form;
    QCOMPARE(form.Client->size(), QSize(543, 349));
    QCOMPARE(form.centralWidget(), form.Client);
    struct Place {
      const char* name;
      QRect rect;
    };
    const Place places[] = {
        {"TopBevel", {0, 0, 543, 10}},           {"StatusBar", {0, 330, 543, 19}},
        {"MainPage", {6, 10, 530, 314}},         {"Panel", {18, 88, 121, 223}},
        {"PreviousButton", {320, 40, 99, 25}},   {"NextButton", {424, 40, 99, 25}},
        {"Animate", {296, 248, 80, 50}},         {"BackupNotebook", {144, 55, 369, 221}},
        {"RestoreNotebook", {144, 55, 369, 221}}, {"VerifyNotebook", {144, 55, 369, 221}},
        {"BackupBevel", {8, 40, 505, 2}},        {"RestoreBevel", {8, 40, 505, 2}},
        {"VerifyBevel", {8, 40, 505, 2}},
    };
    // findChild searches all descendants by object name; QVERIFY2 stops, naming the widget, before
    // a missing one is dereferenced.
    for (const Place& p : places) {
      auto* w = form.findChild<QWidget*>(p.name);
      QVERIFY2(w, p.name);
      QCOMPARE(w->geometry(), p.rect);
    }
    // All three title labels sit at the same spot on their sheets.
    for (const char* label : {"BackupTitleLabel", "RestoreTitleLabel", "VerifyTitleLabel"})
      QCOMPARE(form.findChild<QLabel*>(label)->pos(), QPoint(8, 16));
    // The panel, the step buttons and the animation belong to the window, above the tabs.
    for (QWidget* w : std::initializer_list<QWidget*>{form.Panel, form.PreviousButton, form.NextButton, form.Animate})
      QCOMPARE(w->parentWidget(), form.Client);
    QCOMPARE(form.Image->parentWidget(), form.Panel);
    QCOMPARE(form.MainPage->count(), 3);
    const char* sheets[][2] = {{"BackupSheet", "Backup"}, {"RestoreSheet", "Restore"}, {"VerifySheet", "Verify"}};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(form.MainPage->widget(i)->objectName(), QString(sheets[i][0]));
      QCOMPARE(form.MainPage->tabText(i), QString(sheets[i][1]));
    }
    // NoFocus on the tab widget, so switching tabs by keys never parks the focus on it;
    // keysStepThroughTheTabs checks the tab bar as well.
    QCOMPARE(form.MainPage->focusPolicy(), Qt::NoFocus);
    QVERIFY(form.NextButton->isDefault());
    QVERIFY(!form.Animate->Active());
    QVERIFY(form.Animate->isHidden());
    // Thirty frames numbered 0 to 29; the animation stops on the last.
    QCOMPARE(form.Animate->StopFrame, 29);
    QCOMPARE(form.Animate->FrameCount(), 30);
    QCOMPARE(form.StatusBar->currentMessage(), QString());
    QVERIFY(!form.StatusBar->isSizeGripEnabled());
    QCOMPARE(form.ImageList->Count(), 5);
    // Each of the five images is 16 by 17 pixels.
    for (int i = 0; i < 5; ++i) QCOMPARE(form.ImageList->Image(i).size(), QSize(16, 17));
    // The panel starts in the Backup colour, the same one the tab tests expect for tab 0.
    QCOMPARE(form.Panel->palette().color(QPalette::Window), QColor(0, 0, 128));
    QVERIFY(form.width() == 543 && form.height() > 349);
    // The window offers no maximize button.
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
  }

  void menusCarryTheirCaptions() {
    ScriptedApp app;
    TMainForm form;
    QCOMPARE(form.MainMenu->objectName(), QString("MainMenu"));
    auto texts = [](QMenu* menu) {
      QStringList out;
      // Each action becomes objectName=text and each separator "-", so one comparison covers
      // order, names, captions and where the separators sit.
      for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->objectName() + "=" + a->text());
      return out;
    };
    QCOMPARE(form.FileMenu->title(), QString("&File"));
    QCOMPARE(texts(form.FileMenu),
             QStringList({"FileOpen=&Open File Set", "FileSave=&Save File Set", "-", "FileClose=&Close"}));
    QCOMPARE(form.HelpMenu->title(), QString("&Help"));
    QCOMPARE(texts(form.HelpMenu),
             QStringList({"HelpContents=&Contents", "HelpKeywordSearch=&Keyword Search", "-", "HelpAbout=&About"}));
    QVERIFY(form.FileOpen->isEnabled());
    QVERIFY(form.FileSave->isEnabled());
  }

  // For each tab the notebook is put on its last page first, then the tab is chosen; the change
  // handler must colour the panel, put the notebook back on its first page, disable Previous and
  // set Next to "&Next Step".
  void tabChangeColoursThePanelAndRestartsTheTab() {
    ScriptedApp app;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    struct Expect {
      int tab;
      QColor colour;
      QString page;
      QString start;
    };
    // Backup comes last: it is in front at the start, so only after another tab is choosing it a
    // real change.
    const Expect expects[] = {{1, QColor(128, 0, 0), "RestoreFrom", "&Start Restore"},
                              {2, QColor(128, 0, 128), "VerifyWhat", "&Start Verify"},
                              {0, QColor(0, 0, 128), "BackupInclude", "&Start Backup"}};
    for (const Expect& e : expects) {
      // Leave the target tab's notebook on its last page first: choosing the tab goes back.
      TNotebook* notebook = e.tab == 0 ? form.BackupNotebook : e.tab == 1 ? form.RestoreNotebook : form.VerifyNotebook;
      notebook->SetPageIndex(notebook->PageCount() - 1);
      form.MainPage->setCurrentIndex(e.tab);
      QCOMPARE(form.Panel->palette().color(QPalette::Window), e.colour);
      QCOMPARE(notebook->ActivePage(), e.page);
      QVERIFY(!form.PreviousButton->isEnabled());
      QCOMPARE(form.NextButton->text(), QString("&Next Step"));
      // On the last page Next reads the tab's Start caption.
      notebook->SetPageIndex(notebook->PageCount() - 1);
      // RefreshWizard brings Next and Previous in line with the page just set directly.
      form.RefreshWizard();
      QCOMPARE(form.NextButton->text(), e.start);
      QVERIFY(form.PreviousButton->isEnabled());
    }
    // The other tabs' notebooks keep their page until chosen; each title follows its notebook.
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreHow"));
    QCOMPARE(form.RestoreTitleLabel->text(), QString("How to restore:"));
    QCOMPARE(form.VerifyTitleLabel->text(), QString("How to verify:"));
    QCOMPARE(form.BackupTitleLabel->text(), QString("How to back up:"));
    // Backup is in front on its last page, BackupHow; Previous steps back one page to BackupWhere,
    // and the title and the Next caption follow it.
    form.PreviousButton->click();
    QCOMPARE(form.BackupNotebook->ActivePage(), QString("BackupWhere"));
    QCOMPARE(form.BackupTitleLabel->text(), QString("Where to back up:"));
    QCOMPARE(form.NextButton->text(), QString("&Next Step"));
  }

  // The tabs are reached by keys from wherever the focus is in the window, around from the last
  // to the first, through the same change handler as a click; the tab bar takes no focus.
  void keysStepThroughTheTabs_data() {
    QTest::addColumn<QString>("focus");  // the control with the focus first; empty: none
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QList<int>>("tabs");  // the tab in front after each of three presses
    // Modifiers are kept as plain ints, so the rows need no registered type for the flags.
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Tab on Next") << "NextButton" << int(Qt::Key_Tab) << ctrl << QList<int>{1, 2, 0};
    QTest::newRow("Ctrl+PgDn in the list") << "BackupIncludeTree" << int(Qt::Key_PageDown) << ctrl
                                           << QList<int>{1, 2, 0};
    QTest::newRow("Ctrl+Shift+Tab on Previous") << "PreviousButton" << int(Qt::Key_Backtab) << ctrlShift
                                                << QList<int>{2, 1, 0};
    QTest::newRow("Ctrl+PgUp with no control focused") << "" << int(Qt::Key_PageUp) << ctrl << QList<int>{2, 1, 0};
    // Without Ctrl, Tab only moves the focus: every press expects tab 0, and the test then skips
    // the change checks.
    QTest::newRow("Tab alone moves the focus only") << "NextButton" << int(Qt::Key_Tab) << int(Qt::NoModifier)
                                                    << QList<int>{0, 0, 0};
  }
  // Each press goes to whatever holds the focus, or to the form when nothing does, so the
  // shortcuts must work across the whole window.
  void keysStepThroughTheTabs() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<int>, tabs);
    ScriptedApp app;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    form.PreviousButton->setEnabled(true);  // so that it can hold the focus on the first page
    if (focus.isEmpty()) {
      // With no focused control the keys go to the form itself.
      QApplication::focusWidget()->clearFocus();
    } else {
      auto* first = form.findChild<QWidget*>(focus);
      QVERIFY(first);
      first->setFocus();
      // QTRY_COMPARE keeps processing events until the focus change has arrived.
      QTRY_COMPARE(QApplication::focusWidget(), first);
    }
    // Counts tab changes, so the no-modifier row can show that none took place.
    QSignalSpy changes(form.MainPage, &QTabWidget::currentChanged);
    const QColor colours[] = {QColor(0, 0, 128), QColor(128, 0, 0), QColor(128, 0, 128)};
    TNotebook* notebooks[] = {form.BackupNotebook, form.RestoreNotebook, form.VerifyNotebook};
    for (int tab : tabs) {
      // Each tab left on its last page: a change puts the new tab back on its first.
      for (TNotebook* n : notebooks) n->SetPageIndex(n->PageCount() - 1);
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&form);
      QCOMPARE(target->window(), static_cast<QWidget*>(&form));
      QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
      QCOMPARE(form.MainPage->currentIndex(), tab);
      if (tabs.front() == 0) continue;  // no change: nothing of a change runs
      QCOMPARE(form.Panel->palette().color(QPalette::Window), colours[tab]);
      QCOMPARE(notebooks[tab]->PageIndex(), 0);
      QVERIFY(!form.PreviousButton->isEnabled());
    }
    // Each of the three presses changes the tab, except in the no-modifier row, which changes
    // nothing.
    QCOMPARE(changes.count(), tabs.front() == 0 ? 0 : 3);
    QCOMPARE(form.MainPage->tabBar()->focusPolicy(), Qt::NoFocus);
    QVERIFY(!form.MainPage->tabBar()->hasFocus());
  }

  // Enter acts as the default Next button, unless the focused button takes the key for itself.
  void enterPressesTheNextButton() {
    ScriptedApp app;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    QTRY_COMPARE(QApplication::focusWidget(), form.NextButton);
    // The first page is left only with something to back up.
    new QTreeWidgetItem(form.BackupIncludeTree, QStringList("C:\\DATA\\*.*"));
    // Return sent to the notebook, not to the button, still presses Next; the include list now has
    // an entry, so the page is left without a box.
    QTest::keyClick(form.BackupNotebook, Qt::Key_Return);
    QVERIFY(app.asked.empty());
    QCOMPARE(form.BackupNotebook->ActivePage(), QString("BackupExclude"));
    // A focused Previous button takes Enter for itself.
    form.PreviousButton->setFocus();
    // Keypad Enter carries KeypadModifier; sent to the form, it is taken by the focused Previous
    // button, which goes back to BackupInclude.
    QTest::keyClick(&form, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(form.BackupNotebook->ActivePage(), QString("BackupInclude"));
  }

  // The animations are drawn on the window's background: no box of their own around them.
  void animationFramesLeaveTheBackgroundShowing() {
    struct Case {
      const char* name;
      std::vector<QPixmap> frames;
    };
    const Case cases[] = {{"find folder", FindFolderFrames()}, {"copy files", CopyFilesFrames()}};
    for (const Case& c : cases) {
      // An empty frame list would let the loop below pass without checking anything.
      QVERIFY(!c.frames.empty());
      for (const QPixmap& frame : c.frames) {
        QImage image = frame.toImage();
        QVERIFY2(image.hasAlphaChannel(), c.name);
        for (QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                              QPoint(image.width() - 1, image.height() - 1)})
          QVERIFY2(qAlpha(image.pixel(corner)) == 0, c.name);
      }
    }
  }

  // Triggering the Close action emits Closed exactly once, hides the window and releases the
  // restore selection, without asking anything.
  void fileCloseClosesTheWindow() {
    ScriptedApp app;
    TMainForm form;
    form.show();
    QSignalSpy closed(&form, &TMainForm::Closed);
    form.FileClose->trigger();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.isVisible());
    QVERIFY(form.RestoreSelection == nullptr);
    QVERIFY(app.asked.empty());
  }

 private:
  // Created in init and dropped in cleanup, so each test function starts with an empty
  // configuration folder.
  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
};

static RegisterTest<MainFormTest> registerMainForm;
#include "mainform_test.moc"
