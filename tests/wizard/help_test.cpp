/*
 * Exercises the wizard's help system: reading and checking the help file, turning topic text into
 * HTML, and choosing a topic when F1 is pressed, with or without Ctrl+Shift, on notebook pages,
 * dialogs and the help window itself. Each test gets a new temporary config home, a scripted app
 * and a shown main form. The scripted app records every question in asked and answers from the
 * answers list. Modal dialogs are probed inside WhenModal callbacks, because the call that shows
 * them does not return until they close. The help window outlives single tests: init only hides
 * it, and cleanupTestCase closes it.
 */
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <algorithm>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "support.h"
#include "wizard/About.h"
#include "wizard/Controls.h"
#include "wizard/HelpWindow.h"
#include "wizard/Main.h"
#include "wizard/Selection.h"
#include "wizard/Version.h"

// Stand-ins for the windows that come with later parts of the program are plain widgets with
// their names; the selection dialog is the real one, known by its class.
namespace {

// Order matters: the first nine IDs are the notebook page topics in tab-then-page order, and
// f1OpensThePageTopicOnEveryPage compares against them. The list's size must also equal the help
// file's topic count.
const QStringList kHelpTopics = {"BackupInclude", "BackupExclude", "BackupWhere", "BackupHow",
                                 "RestoreFrom", "RestoreWhat", "RestoreHow", "VerifyWhat", "VerifyHow",
                                 "Select_Backup_Set", "Select_File(s)", "Select_Backup_Destination",
                                 "Select_Restore_Destination", "Status", "ViewLog", "About"};

// Reports a topic only while the help window is visible, so a hidden window gives an empty string.
// Tests hide the window first, so an old topic cannot pass for one that was just opened.
QString ShownTopic() {
  THelpWindow* help = HelpWindow();
  return help && help->isVisible() ? QString::fromStdString(help->CurrentTopic()) : QString();
}

}  // namespace

class HelpTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { LoadVersionTable(); }
  // Objects are built in a fixed order: temporary directory, the ConfigHome on it, the scripted
  // app, then the main form. The help window is hidden only after the form is exposed, so each
  // test starts with no topic on show.
  void init() {
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    app_ = std::make_unique<ScriptedApp>();
    form_ = std::make_unique<TMainForm>();
    // The test program's own help file would sit beside it; use the real program's.
    Application->HelpFile = ProgramHelpSetting();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    if (THelpWindow* help = HelpWindow()) help->hide();
  }
  // Members are released in reverse order of creation, so the form goes before the app and config
  // home it was built with.
  void cleanup() {
    form_.reset();
    app_.reset();
    home_.reset();
    config_.reset();
  }
  // The help window is shared by all tests and is closed only here.
  void cleanupTestCase() { CloseHelp(); }

  // Words are counted as spaces, so a single 26-word line counts 25 and just passes.
  void helpFileHoldsATopicForEveryID() {
    THelpFile file;
    std::string error;
    QVERIFY2(ReadHelpFile(HELP_FILE, file, error), error.c_str());
    QCOMPARE(file.window, std::string("Second"));
    for (const QString& id : kHelpTopics) {
      const THelpTopic* topic = file.Find(id.toStdString());
      QVERIFY2(topic, qPrintable(id));
      QVERIFY2(!topic->title.empty() && topic->title != topic->id, qPrintable(id));
      size_t words = 0;
      for (const std::string& line : topic->lines) words += static_cast<size_t>(std::count(line.begin(), line.end(), ' '));
      QVERIFY2(words >= 25, qPrintable(id + " has little text"));
      QVERIFY2(!topic->keywords.empty(), qPrintable(id));
      // Every link leads to a topic of the file.
      for (const std::string& line : topic->lines)
        for (size_t at = line.find("[["); at != std::string::npos; at = line.find("[[", at + 2)) {
          // Worked example: in "see [[RestoreHow|restoring]]", at points at "[[" and find_first_of
          // stops at '|', so the substring is "RestoreHow". A bare "[[Status]]" stops at the first
          // ']', giving "Status". The next search resumes two characters past the last match.
          std::string link = line.substr(at + 2, line.find_first_of("|]", at) - at - 2);
          QVERIFY2(file.Find(link), link.c_str());
        }
    }
    // Every topic is in the contents.
    QCOMPARE(file.topics.size(), size_t(kHelpTopics.size()));
    // Book entries only group others, so they are not counted. The number of non-book entries must
    // equal the topic count.
    size_t listed = 0;
    for (const auto& item : file.contents) listed += item.isBook ? 0 : 1;
    QCOMPARE(listed, file.topics.size());
  }

  // Each row must make ReadHelpFile fail with a message. The rows are a file with a different
  // header, a topic with no end line, contents naming an absent topic, and IDs "A" and "a", which
  // count as one ID written twice.
  void helpFileFormatIsChecked_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("other file") << QByteArray("[Settings]\nx=1\n");
    QTest::newRow("topic without end") << QByteArray("VINTREL HELP 1\ntopic A\ntitle A\n\ntext\n");
    QTest::newRow("contents name a missing topic") << QByteArray("VINTREL HELP 1\ncontents\ntopic B\nend\n");
    QTest::newRow("topic twice") << QByteArray("VINTREL HELP 1\ntopic A\n\nx\nend\ntopic a\n\ny\nend\n");
  }
  void helpFileFormatIsChecked() {
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QFile f(dir.filePath("bad.HLP"));
    // The file is closed before reading, so its bytes are on disk when ReadHelpFile opens it.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    THelpFile file;
    std::string error;
    QVERIFY(!ReadHelpFile(f.fileName().toStdString(), file, error));
    QVERIFY(!error.empty());
  }

  // Traced: the title's Latin-1 byte 0xE9 must come out as UTF-8 é, with < and > escaped. "First
  // line" and "continues." join with a space into one paragraph, which the empty line ends. "- "
  // starts a list item whose [[Other|the other]] becomes a topic: link. "= " makes an h3 with &
  // escaped.
  void topicTextBecomesHtml() {
    THelpTopic topic;
    topic.title = "Caf\xE9 <1>";
    topic.lines = {"First line", "continues.", "", "- item [[Other|the other]]", "= Head & more"};
    QCOMPARE(QString::fromStdString(TopicHtml(topic)),
             QString::fromUtf8("<h2>Caf\u00E9 &lt;1&gt;</h2>\n<p>First line continues.</p>\n"
                               "<ul>\n<li>item <a href=\"topic:Other\">the other</a></li>\n</ul>\n"
                               "<h3>Head &amp; more</h3>\n"));
  }

  // Every page of every tab is checked. Help is hidden before each press, so the comparison sees
  // only what this F1 opened.
  void f1OpensThePageTopicOnEveryPage() {
    TNotebook* notebooks[] = {form_->BackupNotebook, form_->RestoreNotebook, form_->VerifyNotebook};
    QStringList seen;
    for (int tab = 0; tab < 3; ++tab) {
      form_->MainPage->setCurrentIndex(tab);
      for (int page = 0; page < notebooks[tab]->PageCount(); ++page) {
        notebooks[tab]->SetPageIndex(page);
        if (THelpWindow* help = HelpWindow()) help->hide();
        QTest::keyClick(form_->NextButton, Qt::Key_F1);
        QCOMPARE(ShownTopic(), notebooks[tab]->ActivePage());
        seen << ShownTopic();
        // F1 went no further: the page did not change.
        QCOMPARE(notebooks[tab]->PageIndex(), page);
      }
    }
    QCOMPARE(seen, kHelpTopics.mid(0, 9));
    QVERIFY(app_->asked.empty());
    // The help window takes its object name from the file's window line, which is checked to be
    // "Second".
    QCOMPARE(HelpWindow()->objectName(), QString("Second"));
  }

  // The key goes to the active form's window handle rather than to a widget. Restore tab page 1
  // must give "RestoreWhat" with the page left unchanged.
  void f1FromTheWindowSystemReachesTheHook() {
    // A real key press reaches the window before any widget: the hook sees it there.
    form_->MainPage->setCurrentIndex(1);
    form_->RestoreNotebook->SetPageIndex(1);
    QApplication::setActiveWindow(form_.get());
    QTest::keyClick(form_->windowHandle(), Qt::Key_F1);
    QCOMPARE(ShownTopic(), QString("RestoreWhat"));
    QCOMPARE(form_->RestoreNotebook->PageIndex(), 1);
  }

  // Ctrl+Shift+F1 asks an information dialog with OK and Cancel instead of opening help. OK puts
  // exactly the ID on the clipboard, and help stays hidden because init hid it.
  void ctrlShiftF1CopiesExactlyTheTopic() {
    form_->BackupNotebook->SetPageIndex(2);  // BackupWhere
    QGuiApplication::clipboard()->setText("before");
    app_->answers = {mrOk};
    QTest::keyClick(form_->NextButton, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(app_->asked.size(), size_t(1));
    const AskedQuestion& q = app_->asked[0];
    QVERIFY(q.isDialog);
    QCOMPARE(q.type, mtInformation);
    QCOMPARE(q.buttons, Buttons({mbOK, mbCancel}));
    QCOMPARE(q.text, std::string("Window - Vintrel Backup Wizard\n\nTopic ID - BackupWhere\n\n"
                                 "Click OK to copy this Topic ID\nto the clipboard or Cancel to abort."));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("BackupWhere"));
    QCOMPARE(ShownTopic(), QString());  // no help topic shown

    // Cancel copies nothing.
    QGuiApplication::clipboard()->setText("before");
    // A second Cancel answer adds a second question (asked grows to 2) and leaves "before" on the
    // clipboard.
    app_->answers = {mrCancel};
    QTest::keyClick(form_->NextButton, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(app_->asked.size(), size_t(2));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
  }

  // None of these modifier sets is exactly Ctrl+Shift, so each must open the topic with no
  // question asked.
  void ctrlOrShiftAloneOpensTheTopic_data() {
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl") << int(Qt::ControlModifier);
    QTest::newRow("Shift") << int(Qt::ShiftModifier);
    QTest::newRow("Alt+Shift") << int(Qt::AltModifier | Qt::ShiftModifier);
  }
  void ctrlOrShiftAloneOpensTheTopic() {
    QFETCH(int, modifiers);
    form_->BackupNotebook->SetPageIndex(2);
    QTest::keyClick(form_->NextButton, Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
    QVERIFY(app_->asked.empty());
    QCOMPARE(ShownTopic(), QString("BackupWhere"));
  }

  // For plain windows the expected topic is the object name less one trailing "Form": "StatusForm"
  // gives "Status", and "FormFormForm" gives "FormForm". Selection captions map to topics by
  // turning spaces into underscores.
  void topicOfOtherWindowsFollowsTheirNames() {
    struct Case {
      const char* name;
      const char* caption;
      bool selection;
      const char* topic;
    };
    // The dialog's caption comes from its mode when it is shown.
    const Case cases[] = {{"SelectionForm", "Select File(s)", true, "Select_File(s)"},
                          {"SelectionForm", "Select Backup Destination", true, "Select_Backup_Destination"},
                          {"StatusForm", "Backup Status", false, "Status"},
                          {"ViewLogForm", "View Log", false, "ViewLog"},
                          {"FormFormForm", "x", false, "FormForm"}};
    for (const Case& c : cases) {
      std::unique_ptr<QWidget> window;
      if (c.selection) {
        auto* select = new TSelectionForm(nullptr);
        select->SelectMode = std::string(c.caption) == "Select File(s)" ? SEL_Files : SEL_BackupDestination;
        window.reset(select);
      } else {
        window = std::make_unique<QWidget>();
        window->setObjectName(c.name);
        window->setWindowTitle(c.caption);
      }
      window->show();
      // Cancel keeps the clipboard untouched, and back() checks the question from this window's
      // press.
      app_->answers = {mrCancel};
      QTest::keyClick(window.get(), Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
      QVERIFY(!app_->asked.empty());
      QCOMPARE(app_->asked.back().text, std::string("Window - ") + c.caption + "\n\nTopic ID - " + c.topic +
                                            "\n\nClick OK to copy this Topic ID\nto the clipboard or Cancel to abort.");
    }
    // Without Ctrl and Shift the selection dialog's topic opens.
    TSelectionForm select(nullptr);
    // SEL_BackupSet must produce the title "Select Backup Set" on show. Plain F1 there then opens
    // Select_Backup_Set.
    select.SelectMode = SEL_BackupSet;
    select.show();
    QCOMPARE(select.windowTitle(), QString("Select Backup Set"));
    QTest::keyClick(&select, Qt::Key_F1);
    QCOMPARE(ShownTopic(), QString("Select_Backup_Set"));
  }

  // Enter, Esc and OK all end the dialog with mrOk, while closing the window ends it with
  // mrCancel.
  void aboutWindowHasItsTopicAndClosesWithEnterEscAndOk_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter") << "Enter" << mrOk;
    QTest::newRow("Esc") << "Esc" << mrOk;
    QTest::newRow("OK") << "OK" << mrOk;
    QTest::newRow("close button") << "close" << mrCancel;
  }
  // Everything about the dialog is captured inside the callback while it is modal, because it no
  // longer exists once trigger returns. The QPointer then shows it was deleted.
  void aboutWindowHasItsTopicAndClosesWithEnterEscAndOk() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QString topic;
    QString caption;
    QSize size;
    bool centred = false;
    bool bitmapWhileOpen = false;
    TAboutForm* seen = nullptr;
    QPointer<TAboutForm> alive;
    int returned = -1;
    WhenModal([&] {
      auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
      if (!about) return;
      seen = about;
      alive = about;
      caption = about->windowTitle();
      size = about->size();
      QRect screen = about->screen()->availableGeometry();
      // The check uses frame geometry against the available area, with one pixel of slack each way
      // for odd halves.
      QRect outer = about->frameGeometry();
      centred = std::abs(outer.center().x() - screen.center().x()) <= 1 &&
                std::abs(outer.center().y() - screen.center().y()) <= 1;
      bitmapWhileOpen = about->AboutBitmap && about->AboutBitmap->size() == QSize(400, 247);
      QTest::keyClick(about->OKButton, Qt::Key_F1);
      topic = ShownTopic();
      // The spy is set up before the closing action, so the finished signal it triggers is caught.
      QSignalSpy finished(about, &QDialog::finished);
      if (how == "Enter") QTest::keyClick(about->OKButton, Qt::Key_Return);
      else if (how == "Esc") QTest::keyClick(about, Qt::Key_Escape);
      else if (how == "OK") QTest::mouseClick(about->OKButton, Qt::LeftButton);
      else about->close();
      if (!finished.isEmpty()) {
        // The first argument of the first finished signal is the dialog's result code.
        returned = finished.first().first().toInt();
        QVERIFY(!about->AboutBitmap);  // freed when it closed
      }
    });
    // trigger returns only after the WhenModal callback has closed the dialog.
    form_->HelpAbout->trigger();
    QVERIFY(seen != nullptr);
    QCOMPARE(caption, QString("About Vintrel Backup Wizard"));
    QCOMPARE(size, QSize(400, 247));
    QVERIFY(centred);
    QVERIFY(bitmapWhileOpen);
    QCOMPARE(topic, QString("About"));
    QCOMPARE(returned, result);
    QVERIFY(alive.isNull());  // freed once the modal showing returned
  }

  // F1 works in every modal window, and the help window it opens can be used and closed while
  // that window stays up; the window that opened the modal one stays blocked.
  void helpStaysUsableBesideModalWindows() {
    // The page starts at 2, so a click that got through to Previous would move it to 1.
    // mainBlocked is true only if the page stayed at 2.
    form_->BackupNotebook->SetPageIndex(2);
    QString topic;
    bool helpFree = false;
    bool mainBlocked = false;
    WhenModal([&] {
      auto* d = qobject_cast<TSelectionForm*>(QApplication::activeModalWidget());
      if (!d) return;
      QTest::keyClick(d, Qt::Key_F1);
      topic = ShownTopic();
      helpFree = HelpWindowTakesAClick();
      QPushButton* previous = form_->PreviousButton;
      // The window handle takes window-relative positions, so the button's centre is mapped into
      // form coordinates.
      QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        previous->mapTo(form_.get(), previous->rect().center()));
      mainBlocked = form_->BackupNotebook->PageIndex() == 2;
      // Rejecting the dialog lets the click() on BackupLocationButton return.
      d->reject();
    });
    form_->BackupLocationButton->click();
    QCOMPARE(topic, QString("Select_Backup_Destination"));
    QVERIFY(helpFree);
    QVERIFY(mainBlocked);

    // The same check is repeated beside the About dialog.
    bool besideAbout = false;
    WhenModal([&] {
      auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
      if (!about) return;
      besideAbout = HelpWindowTakesAClick();
      about->reject();
    });
    form_->HelpAbout->trigger();
    QVERIFY(besideAbout);
  }

  void aboutOkButtonSitsOverTheLowerRightCorner() {
    TAboutForm about;
    // Right edge 336+59=395 and bottom 216+25=241 leave 5 and 6 pixels inside the 400×247 dialog.
    QCOMPARE(about.OKButton->geometry(), QRect(336, 216, 59, 25));
    QCOMPARE(about.OKButton->text(), QString("OK"));
    QVERIFY(about.OKButton->isDefault());
    QCOMPARE(about.objectName(), QString("AboutForm"));
  }

  // Both menu items open the contents on its first topic, BackupInclude, without asking anything.
  void contentsAndKeywordSearchOpenTheContents() {
    for (QAction* item : {form_->HelpContents, form_->HelpKeywordSearch}) {
      if (THelpWindow* help = HelpWindow()) help->hide();
      item->trigger();
      THelpWindow* help = HelpWindow();
      QVERIFY(help && help->isVisible());
      QCOMPARE(help->windowTitle(), QString("Vintrel Backup Wizard Help"));
      // The contents open on their first topic.
      QCOMPARE(QString::fromStdString(help->CurrentTopic()), QString("BackupInclude"));
    }
    QVERIFY(app_->asked.empty());
  }

  // The help window opens wholly on the screen, and where it cannot stand beside the main
  // window it leaves the main window's tabs and step buttons in sight.
  void helpOpensOnTheScreenClearOfTheStepButtons() {
    QVERIFY(HelpFinder(Application->HelpFile));
    THelpWindow* help = HelpWindow();
    QVERIFY(help && help->isVisible());
    QRect area = help->screen()->availableGeometry();
    QRect outer = help->frameGeometry();
    QVERIFY2(area.contains(outer), qPrintable(QString("%1,%2 %3x%4").arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())));
    for (QWidget* w : {static_cast<QWidget*>(form_->PreviousButton), static_cast<QWidget*>(form_->NextButton),
                       static_cast<QWidget*>(form_->MainPage->tabBar())}) {
      // Widget positions are mapped to global coordinates, which is where the top-level help frame
      // geometry is given.
      QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
      QVERIFY2(!outer.intersects(global), qPrintable(w->objectName()));
    }
  }

  // Search ignores case: "ENCRYPTION" lists the single keyword "encryption", which leads to
  // BackupHow. "tape" lists only keywords beginning with it. After jumping to Status, Back returns
  // to the topic the index opened. The first QPushButton found is taken to be Back.
  void indexFindsTopicsByKeywordAndBackReturns() {
    QVERIFY(HelpFinder(Application->HelpFile));
    THelpWindow* help = HelpWindow();
    auto* edit = help->findChild<QLineEdit*>();
    auto* list = help->findChild<QListWidget*>();
    QVERIFY(edit && list);
    edit->setText("ENCRYPTION");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("encryption"));
    emit list->itemActivated(list->item(0));
    QCOMPARE(ShownTopic(), QString("BackupHow"));
    edit->setText("tape");
    QVERIFY(list->count() >= 2);  // backing up to tape, restoring from tape
    for (int i = 0; i < list->count(); ++i) QVERIFY(list->item(i)->text().startsWith("tape"));
    QVERIFY(HelpJumpID(Application->HelpFile, "Status"));
    auto* back = help->findChild<QPushButton*>();
    QCOMPARE(back->text(), QString("&Back"));
    back->click();
    QCOMPARE(ShownTopic(), QString("BackupHow"));
  }

  // Return must press the Close button that has focus and hide the window.
  void enterPressesTheHelpWindowsFocusedButton() {
    QVERIFY(HelpFinder(Application->HelpFile));
    THelpWindow* help = HelpWindow();
    QPushButton* close = nullptr;
    for (QPushButton* b : help->findChildren<QPushButton*>())
      if (b->text() == "&Close") close = b;
    QVERIFY(close);
    QApplication::setActiveWindow(help);
    QVERIFY(QTest::qWaitForWindowActive(help));
    close->setFocus();
    QTest::keyClick(help->windowHandle(), Qt::Key_Return);
    QVERIFY(!help->isVisible());
  }

  void missingHelpFileIsReportedByHelp() {
    // The file part of this setting does not exist, and ">Second" names the window.
    Application->HelpFile = "C:\\no\\such\\folder\\VintrelBackup.HLP>Second";
    QTest::keyClick(form_->NextButton, Qt::Key_F1);
    // One F1 must raise exactly one error box captioned "Help" that names the file path.
    QCOMPARE(app_->asked.size(), size_t(1));  // one box, not one per help call
    QCOMPARE(app_->asked[0].caption, std::string("Help"));
    QCOMPARE(app_->asked[0].flags, MB_OK | MB_ICONERROR);
    QVERIFY(app_->asked[0].text.find("C:\\no\\such\\folder\\VintrelBackup.HLP") != std::string::npos);
  }

  // An unknown ID makes HelpJumpID return false and leaves no topic shown. "restorehow" then
  // reaches RestoreHow, because IDs compare without case.
  void unknownTopicSaysSoInTheWindow() {
    QVERIFY(HelpFinder(Application->HelpFile));
    QVERIFY(!HelpJumpID(Application->HelpFile, "NoSuchTopic"));
    QCOMPARE(ShownTopic(), QString());
    QVERIFY(HelpJumpID(Application->HelpFile, "restorehow"));  // IDs compare without case
    QCOMPARE(ShownTopic(), QString("RestoreHow"));
  }

 private:
  // Fields are listed in creation order, and cleanup resets them explicitly in reverse order.
  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<ScriptedApp> app_;
  std::unique_ptr<TMainForm> form_;
};

static RegisterTest<HelpTest> registerHelp;
#include "help_test.moc"
