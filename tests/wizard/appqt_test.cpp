#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QWindow>
#include <QTest>
#include <QWidget>

#include "platform/app.h"
#include "platform/sysutils.h"
#include "support.h"
#include "wizard/AppQt.h"

namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
};

// When the next box opens: note what it shows, then press the button with the given caption,
// or Esc when the caption is empty.
void AnswerNextBox(SeenBox& seen, const QString& press) {
  WhenModal([&seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
    if (press.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
      if (box->isVisible()) box->done(0);  // a box that cannot be escaped: leave the test going
      return;
    }
    for (QAbstractButton* b : box->buttons())
      if (b->text() == press) b->click();
  });
}

}  // namespace

class AppQtTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { InstallQtUserInterface(); }

  void messageBoxButtonsAndAnswers_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");
    QTest::newRow("ok") << (MB_OK | MB_ICONINFORMATION) << QStringList{"OK"} << "OK" << IDOK
                        << int(QMessageBox::Information);
    QTest::newRow("ok, Esc") << (MB_OK | MB_ICONERROR) << QStringList{"OK"} << "" << IDOK << int(QMessageBox::Critical);
    QTest::newRow("ok cancel, Esc") << (MB_OKCANCEL | MB_ICONWARNING) << QStringList{"OK", "Cancel"} << "" << IDCANCEL
                                    << int(QMessageBox::Warning);
    QTest::newRow("yes no") << (MB_YESNO | MB_ICONQUESTION) << QStringList{"&Yes", "&No"} << "&No" << IDNO
                            << int(QMessageBox::Question);
    QTest::newRow("yes no cancel") << unsigned(MB_YESNOCANCEL) << QStringList{"&Yes", "&No", "Cancel"} << "&Yes"
                                   << IDYES << int(QMessageBox::NoIcon);
    QTest::newRow("abort retry ignore") << (MB_ABORTRETRYIGNORE | MB_ICONERROR)
                                        << QStringList{"&Abort", "&Retry", "&Ignore"} << "&Ignore" << IDIGNORE
                                        << int(QMessageBox::Critical);
    QTest::newRow("retry cancel") << unsigned(MB_RETRYCANCEL) << QStringList{"&Retry", "Cancel"} << "&Retry" << IDRETRY
                                  << int(QMessageBox::NoIcon);
  }
  void messageBoxButtonsAndAnswers() {
    QFETCH(unsigned, flags);
    QFETCH(QStringList, buttons);
    QFETCH(QString, press);
    QFETCH(int, answer);
    QFETCH(int, icon);
    SeenBox seen;
    AnswerNextBox(seen, press);
    int got = Application->MessageBox("Line one\nCaf\xE9", "Caption \xB4", flags);
    QCOMPARE(got, answer);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.title, QString::fromUtf8("Caption \u00B4"));
    QCOMPARE(seen.text, QString::fromUtf8("Line one\nCaf\u00E9"));
  }

  void standardErrorBoxAddsAPeriodAndUsesTheTitle() {
    Application->SetTitle("Vintrel Backup Wizard");
    SeenBox seen;
    AnswerNextBox(seen, "OK");
    Application->ShowException(Exception("Backup location required"));
    QCOMPARE(seen.text, QString("Backup location required."));
    QCOMPARE(seen.title, QString("Vintrel Backup Wizard"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    SeenBox again;
    AnswerNextBox(again, "OK");
    Application->ShowException(Exception("Restore to location required."));
    QCOMPARE(again.text, QString("Restore to location required."));
  }

  void messageDlgFollowsTheStandardDialog_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("defaultButton");
    QTest::newRow("info ok cancel") << int(mtInformation) << Buttons({mbOK, mbCancel}) << "OK" << mrOk << "Information"
                                    << QStringList{"OK", "Cancel"} << "OK";
    QTest::newRow("info ok cancel, Esc") << int(mtInformation) << Buttons({mbOK, mbCancel}) << "" << mrCancel
                                         << "Information" << QStringList{"OK", "Cancel"} << "OK";
    QTest::newRow("disk prompt, Esc") << int(mtInformation) << Buttons({mbOK, mbAbort}) << "" << mrOk << "Information"
                                      << QStringList{"OK", "&Abort"} << "OK";
    QTest::newRow("confirm yes no") << int(mtConfirmation) << Buttons({mbYes, mbNo}) << "&No" << mrNo << "Confirm"
                                    << QStringList{"&Yes", "&No"} << "&Yes";
    QTest::newRow("warning yes to all") << int(mtWarning) << Buttons({mbYes, mbNo, mbYesToAll}) << "Yes to &All"
                                        << mrYesToAll << "Warning" << QStringList{"&Yes", "&No", "Yes to &All"} << "&Yes";
    QTest::newRow("error retry") << int(mtError) << Buttons({mbAbort, mbRetry, mbIgnore}) << "&Retry" << mrRetry
                                 << "Error" << QStringList{"&Abort", "&Retry", "&Ignore"} << "&Retry";
  }
  void messageDlgFollowsTheStandardDialog() {
    QFETCH(int, type);
    QFETCH(unsigned, buttons);
    QFETCH(QString, press);
    QFETCH(int, answer);
    QFETCH(QString, title);
    QFETCH(QStringList, captions);
    QFETCH(QString, defaultButton);
    SeenBox seen;
    AnswerNextBox(seen, press);
    QCOMPARE(MessageDlg("Question?", TMsgDlgType(type), buttons, 0), answer);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.buttons, captions);
    QCOMPARE(seen.defaultButton, defaultButton);
  }

  // As in the platform's boxes, Enter presses the button that has the focus, else the default
  // one: Tab moves the focus from the default button to the next.
  void enterPressesTheFocusedButton_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("answer");
    QTest::newRow("yes no, on Yes") << unsigned(MB_YESNO) << 0 << IDYES;
    QTest::newRow("yes no, Tab to No") << unsigned(MB_YESNO) << 1 << IDNO;
    QTest::newRow("ok cancel, Tab to Cancel") << unsigned(MB_OKCANCEL) << 1 << IDCANCEL;
    QTest::newRow("retry cancel, Tab to Cancel") << unsigned(MB_RETRYCANCEL) << 1 << IDCANCEL;
    QTest::newRow("yes no cancel, Tab twice") << unsigned(MB_YESNOCANCEL) << 2 << IDCANCEL;
  }
  void enterPressesTheFocusedButton() {
    QFETCH(unsigned, flags);
    QFETCH(int, tabs);
    QFETCH(int, answer);
    bool pressed = false;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      QApplication::setActiveWindow(box);
      QVERIFY(QTest::qWaitForWindowActive(box));
      for (int i = 0; i < tabs; ++i) QTest::keyClick(box->windowHandle(), Qt::Key_Tab);
      QTest::keyClick(box->windowHandle(), Qt::Key_Return);
      pressed = !box->isVisible();
      if (box->isVisible()) box->done(0);
    });
    QCOMPARE(Application->MessageBox("Question?", "Caption", flags), answer);
    QVERIFY(pressed);
  }

  // A box over one of the program's windows blocks that window, not the help window.
  void helpStaysUsableBesideABox() {
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    bool free = false;
    QWidget* parent = nullptr;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      parent = box->parentWidget();
      free = HelpWindowTakesAClick();
      box->done(0);
    });
    Application->MessageBox("Text", "Caption", MB_OK);
    QCOMPARE(parent, &owner);
    QVERIFY(free);
  }

  // A box whose window is minimized brings that window back and shows over it, never hidden
  // with it in the task bar; so does a box whose window is minimized while it waits (the
  // window system may tell the program only once the box is up).
  void boxBringsBackAMinimizedOwner_data() {
    QTest::addColumn<bool>("minimizedWhileShown");
    QTest::addColumn<bool>("boxToo");  // the box goes to the task bar along with its window
    QTest::newRow("minimized before") << false << false;
    QTest::newRow("minimized while shown") << true << false;
    QTest::newRow("minimized with the box while shown") << true << true;
  }
  void boxBringsBackAMinimizedOwner() {
    QFETCH(bool, minimizedWhileShown);
    QFETCH(bool, boxToo);
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    QApplication::setActiveWindow(&owner);
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    if (!minimizedWhileShown) {
      owner.showMinimized();
      QVERIFY(owner.isMinimized());
    }
    bool ownerBack = false;
    bool boxShown = false;
    QWidget* parent = nullptr;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      parent = box->parentWidget();
      if (minimizedWhileShown) owner.showMinimized();
      if (boxToo) box->showMinimized();
      ownerBack = QTest::qWaitFor([&] { return owner.isVisible() && !owner.isMinimized(); }, 5000);
      boxShown = QTest::qWaitFor([&] { return box->isVisible() && !box->isMinimized(); }, 5000);
      box->done(0);
    });
    Application->MessageBox("Please insert disk 2.", "Vintrel Backup Wizard", MB_OKCANCEL | MB_ICONINFORMATION);
    owner.showNormal();  // the application is not left minimized for the tests that follow
    QCOMPARE(parent, &owner);
    QVERIFY(ownerBack);
    QVERIFY(boxShown);
  }

  // A short text under a long caption: the box is as wide as the title bar needs for the
  // caption, its icon and its Close button, so the window system need not cut the caption.
  void boxIsAsWideAsItsCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("flags");
    QTest::newRow("disk prompt") << "Vintrel Backup Wizard" << "Please insert disk 2."
                                 << unsigned(MB_OKCANCEL | MB_ICONINFORMATION);
    QTest::newRow("set not found") << "Select Backup Set" << "Backup Set not found." << unsigned(MB_OK | MB_ICONERROR);
    QTest::newRow("end of job") << "Backup Status" << "Backup has completed." << unsigned(MB_OK | MB_ICONINFORMATION);
    QTest::newRow("tiny text") << "Vintrel Backup Wizard" << "OK." << unsigned(MB_OK);
  }
  void boxIsAsWideAsItsCaption() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(unsigned, flags);
    int width = 0;
    QFont titleFont;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      width = box->width();
      titleFont = box->font();
      box->done(0);
    });
    Application->MessageBox(FromQ(text), FromQ(caption), flags);
    titleFont.setBold(true);
    // The caption in the bold of a title bar, and three square buttons' worth for the window's
    // icon, the Close button and the bar's margins.
    int buttons = 3 * QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    int needed = QFontMetrics(titleFont).horizontalAdvance(caption) + buttons;
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
  }

  // A box keeps the caption it was given, also when it goes to the task bar with its window,
  // and is as wide as the caption it shows needs, also when that caption changes.
  void boxIsSizedForTheCaptionItShows_data() {
    QTest::addColumn<bool>("minimized");  // else given another caption
    QTest::newRow("minimized with its window") << true;
    QTest::newRow("given a longer caption") << false;
  }
  void boxIsSizedForTheCaptionItShows() {
    QFETCH(bool, minimized);
    Application->SetTitle("Vintrel Backup Wizard");
    QWidget owner;
    StandsForTheProgram(&owner);
    owner.setWindowTitle("Backup Status");
    owner.resize(400, 300);
    owner.show();
    QApplication::setActiveWindow(&owner);
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    QStringList titles;
    int width = 0;
    int needed = 0;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (minimized) {
        // As the job's window takes its own windows along.
        owner.showMinimized();
        box->showMinimized();
        titles << box->windowTitle();
        box->showNormal();
        QVERIFY(QTest::qWaitFor([&] { return !owner.isMinimized(); }, 5000));
      } else {
        box->setWindowTitle("Vintrel Backup Wizard - Backup Status");
      }
      titles << box->windowTitle();
      width = box->width();
      needed = CaptionWidth(box->windowTitle());
      box->done(0);
    });
    Application->MessageBox("Backup has completed.", "Backup Status", MB_OK | MB_ICONINFORMATION);
    owner.showNormal();
    if (minimized)
      QCOMPARE(titles, QStringList({"Backup Status", "Backup Status"}));
    else
      QCOMPARE(titles, QStringList({"Vintrel Backup Wizard - Backup Status"}));
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
  }

  // A message box is a fixed dialog: a title bar with Close alone, no minimize or maximize.
  void boxHasCloseAlone() {
    Qt::WindowFlags flags;
    QSize min, max;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      flags = box->windowHandle() ? box->windowHandle()->flags() : box->windowFlags();
      min = box->minimumSize();
      max = box->maximumSize();
      box->done(0);
    });
    Application->MessageBox("Text", "Caption", MB_OK);
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(min, max);
  }

  void busyCursorsComeAndGo() {
    Application->SetCursor(crHourGlass);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Application->SetCursor(crAppStart);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    Application->SetCursor(crDefault);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(Application->Cursor(), crDefault);
  }

  void processMessagesRunsPendingEvents() {
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] { ran = true; });
    Application->ProcessMessages();
    QVERIFY(ran);
  }

  void minimizingAndRestoringAreReported() {
    int minimized = 0, restored = 0;
    Application->OnMinimize = [&] { ++minimized; };
    Application->OnRestore = [&] { ++restored; };
    Application->SetTitle("Vintrel Backup Wizard");
    QWidget window;
    StandsForTheProgram(&window);
    window.setWindowTitle("Backup Status");
    window.show();
    window.showMinimized();
    QCOMPARE(minimized, 1);
    QCOMPARE(restored, 0);
    // The minimized window shows the application title, which may change meanwhile.
    QCOMPARE(window.windowTitle(), QString("Vintrel Backup Wizard"));
    Application->SetTitle("42% VintrelBackup");
    QCOMPARE(window.windowTitle(), QString("42% VintrelBackup"));
    window.showNormal();
    QCOMPARE(restored, 1);
    QCOMPARE(window.windowTitle(), QString("Backup Status"));
    // Any other window keeps its own title, and is no minimizing of the application.
    QWidget help;
    help.setWindowTitle("Vintrel Backup Wizard Help");
    help.show();
    help.showMinimized();
    QCOMPARE(help.windowTitle(), QString("Vintrel Backup Wizard Help"));
    help.showNormal();
    QCOMPARE(minimized, 1);
    QCOMPARE(restored, 1);
    Application->OnMinimize = nullptr;
    Application->OnRestore = nullptr;
    Application->SetTitle("Vintrel Backup Wizard");
  }
};

static RegisterTest<AppQtTest> registerAppQt;
#include "appqt_test.moc"
