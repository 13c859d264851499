// The status window: jobs run from the main window's controls end to end, the prompts and their
// answers, the progress display's arithmetic, cancelling and closing, and the log viewer.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/FileUtils.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "scratch_folder.h"
#include "support.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/HelpWindow.h"
#include "wizard/Main.h"
#include "wizard/Status.h"
#include "wizard/Version.h"
#include "wizard/ViewLog.h"

namespace fs = std::filesystem;

namespace QTest {
template <>
inline char* toString(const std::string& s) {
  return qstrdup(s.c_str());
}
}  // namespace QTest

namespace {

void WriteHost(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text that compresses well, and bytes that do not compress at all.
std::string Prose(size_t size) {
  std::string line = "The quick brown fox jumps over the lazy dog. ";
  std::string s;
  while (s.size() < size) s += line;
  s.resize(size);
  return s;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string Q(const QString& s) { return FromQ(s); }

TStatusForm* OpenStatusForm() { return qobject_cast<TStatusForm*>(TopLevel("StatusForm")); }

// Runs the active tab's job through StartRun. Once the job is over and the window waits for
// the user, atEnd sees the window; then its Close button is pressed.
// closeBox: closed by the window's close box instead of its button.
void RunJob(TMainForm& main, const std::function<void(TStatusForm&)>& atEnd = {}, bool closeBox = false) {
  QTimer poll;
  poll.setInterval(2);
  bool closed = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TStatusForm* form = OpenStatusForm();
    if (closed || !form || !form->RunFinished) return;
    closed = true;
    if (atEnd) atEnd(*form);
    if (closeBox)
      form->close();
    else
      form->AbortButton->click();
  });
  poll.start();
  main.StartRun();
  QVERIFY(closed);
}

// Runs check on the log viewer once it shows modally; the viewer is closed afterwards even
// when a check failed, so a failure cannot leave the test waiting.
void WhenViewerOpen(bool& seen, std::function<void(TViewLogForm&)> check) {
  QTimer::singleShot(0, [&seen, check] {
    auto* v = qobject_cast<TViewLogForm*>(TopLevel("ViewLogForm"));
    if (!v) return;
    seen = true;
    QPointer<TViewLogForm> guard(v);
    check(*v);
    if (guard && guard->isVisible()) guard->reject();
  });
}

}  // namespace

class StatusTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    LoadVersionTable();
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    dir_ = std::make_unique<ScratchFolder>("status");
    root_ = dir_->Root();
    for (const char* sub : {"d", "a", "p", "r"}) fs::create_directories(root_ + "/" + sub);
    MapDrives("");
    savedExe_ = Application->ExeName;
    Application->ExeName = "P:\\VintrelBackup";
    // The log's summary goes in through a copy in the current folder.
    QVERIFY(SetCurrentDirectory("P:\\"));
    savedFormat_ = FormatSettings;
    FormatSettings.ShortDateFormat = "M/d/yyyy";
    FormatSettings.LongTimeFormat = "h:mm:ss AMPM";
    FormatSettings.DecimalSeparator = '.';
    now_ = EncodeDate(2026, 3, 14) + EncodeTime(15, 9, 26, 0);
    SetNowSourceForTests([this] { return now_; });
    // A frame passes at every look at the clock: every event is shown and every turn of the
    // message loop runs, whatever the machine's speed. Tests of the pacing set their own.
    TStatusForm::SetPaceClockForTests([t = int64_t(0)]() mutable { return t += TStatusForm::FrameMs; });
    WriteHost(Src("one.txt"), Prose(20000));
    WriteHost(Src("sub/two.txt"), Prose(9000));
    WriteHost(Src("sub/three.bin"), Noise(5000, 7));
  }
  void cleanup() {
    TStatusForm::SetPaceClockForTests(nullptr);
    SetNowSourceForTests(nullptr);
    FormatSettings = savedFormat_;
    Application->ExeName = savedExe_;
    dir_.reset();
    home_.reset();
    config_.reset();
  }

  void resultTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "Error due to illegal values of parameters.";
    QTest::newRow("2") << 2 << "Error due to a full disk.";
    QTest::newRow("3") << 3 << "Internal error compressing the data.";
    QTest::newRow("4") << 4 << "Error due to a file which was held open by another process.";
    QTest::newRow("5") << 5 << "Error during read of a file.";
    QTest::newRow("6") << 6 << "Error during writing data to the backup archive.";
    QTest::newRow("7") << 7 << "Error creating the backup archive.";
    QTest::newRow("8") << 8
                       << "Error because backup archive contained no valid header and is probably no or a damaged "
                          "archive.";
    QTest::newRow("9") << 9 << "Error during read of a backup archive.";
    QTest::newRow("10") << 10 << "Error using the tape device.";
    QTest::newRow("11") << 11 << "Error during creation of a temporary file.";
    QTest::newRow("12") << 12 << "Cancelled by user.";
    QTest::newRow("13") << 13 << "Failed to detect first medium.";
    QTest::newRow("14 without a period") << 14 << "Password used must be at least 8 characters long";
    QTest::newRow("98") << 98 << "Error during verification of files.";
    QTest::newRow("99") << 99 << "Other error with no specific reason.";
    QTest::newRow("0 is not a failure text") << 0 << "Other error (Error code 0).";
    QTest::newRow("unlisted") << 42 << "Other error (Error code 42).";
    QTest::newRow("negative") << -1 << "Other error (Error code -1).";
    QTest::newRow("between the blocks") << 15 << "Other error (Error code 15).";
  }
  void resultTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(ResultText(code)), text);
  }

  void windowAsCreated() {
    ScriptedApp app;
    TMainForm main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    {
      TStatusForm form(&main);
      QCOMPARE(form.windowTitle(), QString("Status"));
      // The names F1 turns into the help topics Status and ViewLog.
      QCOMPARE(form.objectName(), QString("StatusForm"));
      QCOMPARE(TViewLogForm(&form).objectName(), QString("ViewLogForm"));
      QCOMPARE(form.size(), QSize(337, 327));
      QVERIFY(!main.isVisible());
      QVERIFY(static_cast<bool>(Application->OnMinimize));
      QVERIFY(static_cast<bool>(Application->OnRestore));
      QVERIFY(!form.ViewLogButton->isVisibleTo(&form));
      QCOMPARE(form.AbortButton->text(), QString("Cancel"));
      for (QLabel* l : {form.CurrentDirectoryLabel, form.CurrentFileLabel, form.TimeProcessedLabel,
                        form.BytesRemainingLabel, form.DisksLabel, form.SpeedLabel, form.PercentLabel})
        QVERIFY(l->text().isEmpty());
      // Centred over the main window.
      QPoint centre = main.frameGeometry().center();
      QVERIFY(std::abs(form.frameGeometry().center().x() - centre.x()) <= 2);
      // The engine's stored settings, which no driver overwrites.
      TKestrum& k = *form.Kestrup;
      QVERIFY(k.RunInBackground && k.SpanDisks && k.AskForFirstDisk && k.TapeFileMarks);
      QVERIFY(!k.RecurseSubDir && !k.EjectTape && !k.FlatRestore);
      QCOMPARE(k.HandleOpenError, AW_RETRY);
      QCOMPARE(k.HandleFileReadError, AW_RETRY);
      QVERIFY(k.RestoreAttributes);
      QVERIFY(k.OnStatistic && k.OnNextBlock && k.OnNextDisk && k.OnCantOpenFile && k.OnCantReadFromFile &&
              k.OnStartFileScan && k.OnScanNextDir && k.OnScanNextFile && k.OnEndFileScan);
      QVERIFY(!k.OnWarning && !k.OnResetAttributes);
      QCOMPARE(k.Messages.Count(), 1);
    }
    // Freed without closing: the application's notifications do not point at a freed window.
    QVERIFY(!Application->OnMinimize);
    QVERIFY(!Application->OnRestore);
  }

  // A backup of a small tree from the main window's controls, with a log.
  void backupEndToEnd() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, true);
    main.BackupPasswordEdit->setText("not used at all");  // encryption stays unticked
    app.answers = {IDOK, IDOK};  // disk 1, end of job
    std::vector<int> percents;
    std::vector<int> fileBar;
    app.onProcessMessages = [&] {
      if (TStatusForm* f = OpenStatusForm()) {
        percents.push_back(f->ProgressBar->value());
        fileBar.push_back(f->FileProgressBar->value());
        QVERIFY(!main.isVisible());
        QCOMPARE(f->AbortButton->text(), QString("Cancel"));
      }
    };
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QCOMPARE(f.windowTitle(), QString("Backup Status"));
      QCOMPARE(f.StatusText(), std::string("Backup has completed."));
      QCOMPARE(f.AbortButton->text(), QString("Close"));
      QVERIFY(f.AbortButton->isEnabled());
      QVERIFY(f.ViewLogButton->isVisibleTo(&f));
      QVERIFY(!f.ProgressBar->isVisibleTo(&f));
      QVERIFY(!f.Animate->Active());
      QCOMPARE(f.PercentLabel->text(), QString("100%"));
      QCOMPARE(f.DisksLabel->text(), QString("1"));
      QCOMPARE(Q(f.BytesProcessedLabel->text()), FormatSize(29000));
      QCOMPARE(Q(f.BytesRemainingLabel->text()), FormatSize(0));
      QCOMPARE(f.TimeRemainingLabel->text(), QString("00:00:00"));
      // The clock stood still: no time has passed, so no speed.
      QCOMPARE(f.TimeProcessedLabel->text(), QString("00:00:00"));
      QCOMPARE(f.SpeedLabel->text(), QString("0/min"));
      // Prose compresses: more file bytes than archive bytes.
      QString ratio = f.CompressionLabel->text();
      QVERIFY2(ratio.startsWith("1:") && ratio.mid(2).toDouble() > 1.5, qPrintable(ratio));
      // The settings that went into the engine.
      TKestrum& k = *f.Kestrup;
      QCOMPARE(k.LogFileName, std::string("P:\\Backup 03-14-2026 15-09-26.LOG"));
      QCOMPARE(k.LogFileMode, LFM_CreateNew);
      QCOMPARE(k.CompressData, CDM_QuickCompression);
      QVERIFY(!k.EncryptData);
      QCOMPARE(k.EncryptKey, std::string("not used at all"));
      QCOMPARE(k.IncludeNames.Count(), 1);
      QCOMPARE(k.IncludeNames[0], std::string("D:\\*.* /S"));
      QCOMPARE(k.ExcludeNames.Count(), 1);
      QCOMPARE(k.ExcludeNames[0], std::string("D:\\sub\\*.bin"));
      QVERIFY(!k.RecurseSubDir);
      QVERIFY(k.BackupOpenFiles && k.BackupHiddenSysFiles && k.EraseTargetDir);
    });
    QVERIFY(OpenStatusForm() == nullptr);
    QVERIFY(main.isVisible());
    QVERIFY(!Application->OnMinimize);
    QCOMPARE(Application->Title, std::string("Vintrel Backup Wizard"));

    QCOMPARE(app.asked.size(), size_t(2));
    QCOMPARE(app.asked[0].text, std::string("Please insert disk 1."));
    QCOMPARE(app.asked[0].caption, std::string("Vintrel Backup Wizard"));
    QCOMPARE(app.asked[0].flags, MB_OKCANCEL | MB_ICONINFORMATION);
    QCOMPARE(app.asked[1].text, std::string("Backup has completed."));
    QCOMPARE(app.asked[1].caption, std::string("Backup Status"));
    QCOMPARE(app.asked[1].flags, MB_OK | MB_ICONINFORMATION);

    // The overall bar moved through the job, never back; the file bar showed blocks.
    QVERIFY(!percents.empty());
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QVERIFY(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }));
    QVERIFY(std::any_of(fileBar.begin(), fileBar.end(), [](int v) { return v > 0; }));
    QVERIFY(fs::exists(root_ + "/a/Backup.001"));
    QVERIFY(fs::exists(root_ + "/p/Backup 03-14-2026 15-09-26.LOG"));
  }

  void cancelConfirmation_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("endText");
    QTest::addColumn<unsigned>("endFlags");
    QTest::newRow("No: the job goes on") << IDNO << 0 << "Backup has completed." << (MB_OK | MB_ICONINFORMATION);
    QTest::newRow("Yes: the job stops") << IDYES << 12 << "Backup has been aborted.\n\nCancelled by user."
                                        << (MB_OK | MB_ICONERROR);
  }
  void cancelConfirmation() {
    QFETCH(int, answer);
    QFETCH(int, code);
    QFETCH(QString, endText);
    QFETCH(unsigned, endFlags);
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {answer, IDOK};  // the confirmation (asked during the scan), disk 1, the end
    bool clicked = false;
    app.onProcessMessages = [&] {
      TStatusForm* f = OpenStatusForm();
      if (!f || clicked) return;
      clicked = true;
      f->AbortButton->click();
      QCOMPARE(app.asked.back().text, std::string("Click on Yes to confirm abort."));
      QCOMPARE(app.asked.back().caption, std::string("Abort"));
      QCOMPARE(app.asked.back().flags, MB_YESNO | MB_ICONQUESTION);
      QCOMPARE(f->AbortRequested, answer == IDYES);
      QCOMPARE(f->AbortButton->isEnabled(), answer != IDYES);
      if (answer == IDYES) QCOMPARE(f->StatusText(), std::string("Aborting..."));
      // Closing is refused while the job runs, whatever the answer; Esc does nothing.
      f->close();
      QVERIFY(f->isVisible());
      QTest::keyClick(f, Qt::Key_Escape);
      QVERIFY(f->isVisible());
    };
    if (answer == IDNO) app.answers.push_back(IDOK);
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, code);
      QVERIFY(f.isVisible());
      QCOMPARE(f.AbortButton->text(), QString("Close"));
      QVERIFY(f.AbortButton->isEnabled());
    });
    QVERIFY(clicked);
    QCOMPARE(QString::fromStdString(app.asked.back().text), endText);
    QCOMPARE(app.asked.back().caption, std::string("Backup Status"));
    QCOMPARE(app.asked.back().flags, endFlags);
    // A stopped scan asks for no disk.
    bool diskAsked = std::any_of(app.asked.begin(), app.asked.end(),
                                 [](const AskedQuestion& q) { return q.text == "Please insert disk 1."; });
    QCOMPARE(diskAsked, answer == IDNO);
  }

  // The Cancel button is heard while the job runs: a click waiting in the event queue is
  // handled when the engine lets the message loop run.
  void cancelThroughTheEventLoop() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {IDYES, IDOK};
    bool posted = false;
    app.onProcessMessages = [&] {
      TStatusForm* f = OpenStatusForm();
      if (f && !posted) {
        posted = true;
        QTimer::singleShot(0, f->AbortButton, [f] { QTest::mouseClick(f->AbortButton, Qt::LeftButton); });
      }
      QCoreApplication::processEvents();
    };
    RunJob(main, [&](TStatusForm& f) {
      QVERIFY(f.AbortRequested);
      QCOMPARE(f.RunResult, 12);
    });
    QCOMPARE(app.asked.at(0).text, std::string("Click on Yes to confirm abort."));
  }

  // A backup of many small files: the scan's labels are repainted, and the message loop runs,
  // once per frame rather than once per file or block; the window ends as it ends when every
  // event is shown.
  void displayKeepsPaceWithTheFrame() {
    constexpr int kFiles = 2000;
    // Sizes that differ from file to file, so the file bar's picture changes at every file.
    for (int i = 0; i < kFiles; ++i)
      WriteHost(Src("many/f" + std::to_string(i) + ".txt"), std::string(1 + (i % 7) * 900, 'x'));
    struct Run {
      int labelPaints = 0;
      int barPaints = 0;
      int turns = 0;
      QStringList shown;
    };
    auto backup = [&](std::function<int64_t()> clock) {
      TStatusForm::SetPaceClockForTests(std::move(clock));
      ScriptedApp app;
      TMainForm main;
      PrepareBackup(main, false);
      app.answers = {IDOK, IDOK};  // disk 1, the end
      app.onProcessMessages = [] { QCoreApplication::processEvents(); };
      struct Paints : QObject {
        int count = 0, bar = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
          if (e->type() == QEvent::Paint && o->objectName() == "CurrentFileLabel") ++count;
          if (e->type() == QEvent::Paint && o->objectName() == "FileProgressBar") ++bar;
          return false;
        }
      } paints;
      qApp->installEventFilter(&paints);
      Run run;
      RunJob(main, [&](TStatusForm& f) {
        QCOMPARE(f.RunResult, 0);
        run.turns = app.processMessagesCalls;
        run.labelPaints = paints.count;
        run.barPaints = paints.bar;
        for (QLabel* l : f.findChildren<QLabel*>()) run.shown << l->objectName() + "=" + l->text();
        run.shown << "file bar=" + QString::number(f.FileProgressBar->maximum()) + "/" +
                         QString::number(f.FileProgressBar->value());
        run.shown << "status=" + f.StatusBar->currentMessage();
      });
      qApp->removeEventFilter(&paints);
      return run;
    };
    // Every look at the clock a frame later: every file shown, every turn taken.
    Run everyEvent = backup([t = int64_t(0)]() mutable { return t += TStatusForm::FrameMs; });
    // A clock that stands still: within one frame nothing is shown twice.
    Run oneFrame = backup([] { return int64_t(0); });
    QVERIFY2(everyEvent.labelPaints > kFiles, qPrintable(QString::number(everyEvent.labelPaints)));
    QVERIFY2(everyEvent.turns > 2 * kFiles, qPrintable(QString::number(everyEvent.turns)));
    QVERIFY2(oneFrame.labelPaints < 10, qPrintable(QString::number(oneFrame.labelPaints)));
    // The file bar does not repaint itself at every block either.
    QVERIFY2(oneFrame.barPaints < 10, qPrintable(QString::number(oneFrame.barPaints)));
    QVERIFY2(oneFrame.turns <= 1, qPrintable(QString::number(oneFrame.turns)));
    QCOMPARE(oneFrame.shown, everyEvent.shown);
    QVERIFY(oneFrame.shown.contains("PercentLabel=100%"));
  }

  // A click on Cancel waits in the queue while less than a frame has passed since the window
  // was last brought up to date, and is let through at the engine's next turn after that.
  void cancelIsHeardWithinAFrame() {
    for (int i = 0; i < 300; ++i) WriteHost(Src("many/f" + std::to_string(i) + ".txt"), "x");
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {IDYES, IDOK};  // the confirmation, the end
    int heardAtTurn = -1;
    app.onProcessMessages = [&] {
      QCoreApplication::processEvents();
      TStatusForm* f = OpenStatusForm();
      if (heardAtTurn < 0 && f && f->AbortRequested) heardAtTurn = app.processMessagesCalls;
    };
    int64_t now = 0;
    int looks = 0, clickedAt = -1, frameAt = -1, turnsBeforeFrame = -1;
    TStatusForm::SetPaceClockForTests([&]() -> int64_t {
      ++looks;
      TStatusForm* f = OpenStatusForm();
      if (!f) return now;
      if (clickedAt < 0 && looks > 20) {
        clickedAt = looks;
        QTimer::singleShot(0, f->AbortButton, [f] { QTest::mouseClick(f->AbortButton, Qt::LeftButton); });
      } else if (clickedAt > 0 && frameAt < 0 && looks >= clickedAt + 50) {
        // Fifty looks later, still within the same frame. Now a frame passes.
        frameAt = looks;
        turnsBeforeFrame = app.processMessagesCalls;
        now += TStatusForm::FrameMs;
      }
      return now;
    });
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 12);
      QVERIFY(f.AbortRequested);
    });
    QVERIFY(clickedAt > 0 && frameAt > clickedAt);
    // Within the frame the loop did not run at all after the window's first turn; the first
    // turn once the frame had passed let the click through.
    QVERIFY2(turnsBeforeFrame <= 1, qPrintable(QString::number(turnsBeforeFrame)));
    QCOMPARE(heardAtTurn, turnsBeforeFrame + 1);
    QCOMPARE(app.asked.at(0).text, std::string("Click on Yes to confirm abort."));
  }

  void closeBoxAfterTheJobCloses() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {IDOK, IDOK};
    RunJob(main, [](TStatusForm& f) { QVERIFY(f.RunFinished); }, true);
    QVERIFY(OpenStatusForm() == nullptr);
    QVERIFY(main.isVisible());
  }

  // A Cancel confirmed after the engine's last event cannot stop the job any more.
  void lateCancelEndsInAnInformationBox() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {IDOK, IDYES, IDOK};  // disk 1, the confirmation, the end
    bool wrapped = false;
    app.onProcessMessages = [&] {
      TStatusForm* f = OpenStatusForm();
      if (!f || wrapped) return;
      wrapped = true;
      // The user's click lands just after the window has answered the last statistic.
      TStatisticEvent handler = f->Kestrup->OnStatistic;
      f->Kestrup->OnStatistic = [f, handler](const TBackupStatistic& s, bool& cancel) {
        handler(s, cancel);
        if (s.Percent == 100) f->AbortButton->click();
      };
    };
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QVERIFY(f.AbortRequested);
      QCOMPARE(f.StatusText(), std::string("Backup has been aborted."));
    });
    QCOMPARE(app.asked.back().text, std::string("Backup has been aborted."));
    QCOMPARE(app.asked.back().flags, MB_OK | MB_ICONINFORMATION);
  }

  // A backup that left files out still ends with code 0; its box gives the log's error count
  // under a warning icon, so the user learns of it without opening the log.
  void endBoxCountsTheErrors_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("box");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no errors") << int(NoFault) << "Backup has completed." << (MB_OK | MB_ICONINFORMATION)
                               << "No Errors during backup";
    QTest::newRow("a held file skipped") << int(HeldFile) << "Backup has completed.\n\nErrors during backup: 1"
                                         << (MB_OK | MB_ICONWARNING) << "Errors during backup: 1";
    QTest::newRow("a folder that cannot be listed")
        << int(UnlistedFolder) << "Backup has completed.\n\nErrors during backup: 1" << (MB_OK | MB_ICONWARNING)
        << "Errors during backup: 1";
  }
  void endBoxCountsTheErrors() {
    QFETCH(int, fault);
    QFETCH(QString, box);
    QFETCH(unsigned, flags);
    QFETCH(QString, logLine);
    WriteHost(Src("locked.txt"), Prose(3000));
    HANDLE held = fault == HeldFile ? CreateFile("D:\\locked.txt", GENERIC_READ, 0, OPEN_EXISTING) : INVALID_HANDLE_VALUE;
    QCOMPARE(held != INVALID_HANDLE_VALUE, fault == HeldFile);
    if (fault == UnlistedFolder)
      SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
        return op == FileOp::Find && path.rfind("D:\\sub\\", 0) == 0 ? ERROR_ACCESS_DENIED : 0;
      });
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, true);
    main.BackupSkipLocksCheck->setChecked(true);  // a held file is skipped without a question
    app.answers = {IDOK, IDOK};                    // disk 1, end of job
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QCOMPARE(f.StatusText(), std::string("Backup has completed."));
    });
    SetFileFaultHook(nullptr);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    QCOMPARE(app.asked.size(), size_t(2));
    QCOMPARE(QString::fromStdString(app.asked[1].text), box);
    QCOMPARE(app.asked[1].caption, std::string("Backup Status"));
    QCOMPARE(app.asked[1].flags, flags);
    // The box and the log's summary give the same count.
    const std::string log = ReadHost(root_ + "/p/Backup 03-14-2026 15-09-26.LOG");
    QVERIFY2(log.find(logLine.toStdString()) != std::string::npos, log.c_str());
  }

  // A restore that could not put files back still ends with code 0; its box counts them under a
  // warning icon, and blames the password when not one file of an encrypted set passed its
  // checksum.
  void restoreEndBoxCountsTheFilesNotRestored_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("box");
    QTest::addColumn<unsigned>("flags");
    QTest::newRow("every file restored") << int(NoFault) << "Restore has completed." << (MB_OK | MB_ICONINFORMATION);
    QTest::newRow("a disk that fills up") << int(FullDisk) << "Restore has completed.\n\nFiles not restored: 2"
                                          << (MB_OK | MB_ICONWARNING);
    QTest::newRow("a folder's name taken by a file")
        << int(FolderTakenByAFile) << "Restore has completed.\n\nFiles not restored: 2" << (MB_OK | MB_ICONWARNING);
    QTest::newRow("a checksum that differs")
        << int(ChangedInTheSet) << "Restore has completed.\n\nFiles not restored: 1" << (MB_OK | MB_ICONWARNING);
    QTest::newRow("an encrypted set with its password")
        << int(RightPassword) << "Restore has completed." << (MB_OK | MB_ICONINFORMATION);
    QTest::newRow("an encrypted set with a wrong password")
        << int(WrongPassword)
        << "Restore has completed.\n\nFiles not restored: 3\nNo file passed its checksum: the password may be wrong."
        << (MB_OK | MB_ICONWARNING);
    // An empty file passes under any password; a file the mode leaves alone is not restored.
    QTest::newRow("a wrong password and an empty file")
        << int(WrongPasswordAndAnEmptyFile)
        << "Restore has completed.\n\nFiles not restored: 3\nNo file passed its checksum: the password may be wrong."
        << (MB_OK | MB_ICONWARNING);
    QTest::newRow("a wrong password and a file left alone")
        << int(WrongPasswordAndAFileLeftAlone)
        << "Restore has completed.\n\nFiles not restored: 2\nNo file passed its checksum: the password may be wrong."
        << (MB_OK | MB_ICONWARNING);
  }
  void restoreEndBoxCountsTheFilesNotRestored() {
    QFETCH(int, fault);
    QFETCH(QString, box);
    QFETCH(unsigned, flags);
    const bool wrongPassword =
        fault == WrongPassword || fault == WrongPasswordAndAnEmptyFile || fault == WrongPasswordAndAFileLeftAlone;
    const bool encrypted = fault == RightPassword || wrongPassword;
    if (fault == WrongPasswordAndAnEmptyFile) WriteHost(Src("empty.txt"), "");
    MakeSet(encrypted, CDM_NoCompression);
    if (fault == ChangedInTheSet) {
      // The first byte of one.txt's stored data, which the set keeps as read.
      std::string set = ReadHost(root_ + "/a/Backup.001");
      size_t at = set.find(Prose(64));
      QVERIFY(at != std::string::npos);
      set[at] ^= 0x20;
      WriteHost(root_ + "/a/Backup.001", set);
    }
    // R: holds one.txt (20000 bytes) and neither of the others.
    SetDriveMap("C=/;D=" + root_ + "/d;P=" + root_ + "/p;A=" + root_ + "/a;R=" + root_ + "/r" +
                (fault == FullDisk ? ":21000" : ""));
    if (fault == FolderTakenByAFile) WriteHost(root_ + "/r/out/sub", "a file where a folder belongs");
    if (fault == WrongPasswordAndAFileLeftAlone) {
      // Newer than the set's: "Newer and New" leaves it as it is.
      WriteHost(root_ + "/r/out/one.txt", "kept");
      fs::last_write_time(root_ + "/r/out/one.txt", fs::last_write_time(Src("one.txt")) + std::chrono::hours(1));
    }
    ScriptedApp app;
    TMainForm main;
    main.MainPage->setCurrentIndex(1);
    main.RestoreSetEdit->setText("A:\\Backup.001");
    main.RestorePasswordEdit->setText(wrongPassword ? "wrong horse" : encrypted ? "correct horse" : "");
    for (const char* path : {"D:\\one.txt", "D:\\sub\\two.txt", "D:\\sub\\three.bin"})
      main.RestoreSelection->Add(path);
    if (fault == WrongPasswordAndAnEmptyFile) main.RestoreSelection->Add("D:\\empty.txt");
    if (fault == WrongPasswordAndAFileLeftAlone) main.RestoreModeGroup->SetItemIndex(2);
    main.RestoreToOriginalCheck->setChecked(false);
    main.RestoreLocationEdit->setText("R:\\out");
    app.answers = {IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QCOMPARE(f.StatusText(), std::string("Restore has completed."));
    });
    QCOMPARE(app.asked.size(), size_t(1));
    QCOMPARE(QString::fromStdString(app.asked[0].text), box);
    QCOMPARE(app.asked[0].caption, std::string("Restore Status"));
    QCOMPARE(app.asked[0].flags, flags);
  }

  void failingBackups_data() {
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("extension with spanning") << "Backup.x" << "" << 1
                                             << "Error due to illegal values of parameters.";
    QTest::newRow("short password") << "Backup" << "seven77" << 14
                                    << "Password used must be at least 8 characters long";
    QTest::newRow("long password") << "Backup" << QString(66, 'k') << 14
                                   << "Password used must be 8 to 65 characters long";
  }
  void failingBackups() {
    QFETCH(QString, baseName);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, reason);
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupBaseNameEdit->setText(baseName);
    if (!password.isEmpty()) {
      main.BackupUseEncryptionCheck->setChecked(true);
      main.BackupPasswordEdit->setText(password);
    }
    app.answers = {IDOK, IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, code);
      QCOMPARE(f.StatusText(), std::string("Backup has been aborted."));
      QVERIFY(!f.ViewLogButton->isVisibleTo(&f));
    });
    QCOMPARE(QString::fromStdString(app.asked.back().text), "Backup has been aborted.\n\n" + reason);
    QCOMPARE(app.asked.back().flags, MB_OK | MB_ICONERROR);
  }

  // The job operation passes an exception on (here: the log cannot be created): its message in
  // the standard error box, then the end as with code 99.
  void exceptionFromTheJobCountsAsOtherError() {
    ScriptedApp app;
    Application->ExeName = "P:\\no such folder\\VintrelBackup";
    TMainForm main;
    PrepareBackup(main, true);
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 99);
      QVERIFY(!f.ViewLogButton->isVisibleTo(&f));
    });
    QCOMPARE(app.asked.size(), size_t(2));
    QCOMPARE(app.asked[0].caption, Application->Title);
    QCOMPARE(app.asked[0].flags, MB_OK | MB_ICONERROR);
    QVERIFY(!app.asked[0].text.empty());
    QCOMPARE(app.asked[1].text, std::string("Backup has been aborted.\n\nOther error with no specific reason."));
  }

  void diskPrompts() {
    // A: holds little more than one volume's worth of what does not compress.
    MapDrives("12000");
    WriteHost(Src("one.txt"), Noise(9000, 1));
    WriteHost(Src("sub/two.txt"), Noise(9000, 2));
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupCompressionGroup->SetItemIndex(0);
    main.BackupEraseTargetCheck->setChecked(false);
    app.answers = {IDOK, IDCANCEL, IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 12);
      QVERIFY(f.AbortRequested);
      QCOMPARE(f.DisksLabel->text(), QString("2"));
    });
    QCOMPARE(app.asked.size(), size_t(3));
    QCOMPARE(app.asked[0].text, std::string("Please insert disk 1."));
    QCOMPARE(app.asked[1].text, std::string("Please insert disk 2."));
    QCOMPARE(app.asked[1].flags, MB_OKCANCEL | MB_ICONINFORMATION);
    QCOMPARE(app.asked[2].text, std::string("Backup has been aborted.\n\nCancelled by user."));
  }

  // OK at the prompt for disk 2 with the full disk still in: the same prompt comes back with the
  // engine's reason on a line under it, and the disk keeps its volume.
  void diskAskedForAgainSaysWhy() {
    MapDrives("12000");
    WriteHost(Src("one.txt"), Noise(9000, 1));
    WriteHost(Src("sub/two.txt"), Noise(9000, 2));
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupCompressionGroup->SetItemIndex(0);
    main.BackupEraseTargetCheck->setChecked(true);
    // Disk 1; OK at disk 2; Cancel when asked again; the end.
    app.answers = {IDOK, IDOK, IDCANCEL, IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 12);
      QCOMPARE(f.DisksLabel->text(), QString("2"));
    });
    QCOMPARE(app.asked.size(), size_t(4));
    QCOMPARE(app.asked[1].text, std::string("Please insert disk 2."));
    QCOMPARE(app.asked[2].text, std::string("Please insert disk 2.\nThe disk in the drive holds A:\\Backup.001 of "
                                            "this backup and is left as it is"));
    QCOMPARE(app.asked[2].flags, MB_OKCANCEL | MB_ICONINFORMATION);
    QVERIFY(fs::exists(root_ + "/a/Backup.001"));
  }

  // A question during a job finds the status window shown, not minimized, with the
  // figures, file and bar of the latest file however little time has passed since the last
  // frame.
  void questionsFindTheWindowShownAndUpToDate() {
    // Small files, then files that fill A: so that it asks for disk 2.
    MapDrives("12000");
    for (int i = 0; i < 5; ++i) {
      // Appended, not added: GCC 12's -Wrestrict misreads operator+ at -O3.
      std::string name = "s";
      name.append(std::to_string(i)).append(".bin.txt");
      WriteHost(Src(name), Noise(1500, 10 + i));
    }
    WriteHost(Src("one.txt"), Noise(9000, 1));
    WriteHost(Src("sub/two.txt"), Noise(9000, 2));
    // A clock that stands still: after the first file nothing is due for display.
    TStatusForm::SetPaceClockForTests([] { return int64_t(0); });
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupCompressionGroup->SetItemIndex(0);
    main.BackupEraseTargetCheck->setChecked(false);
    // Disk 1; Cancel at disk 2; the end.
    app.answers = {IDOK, IDCANCEL, IDOK};
    struct Seen {
      std::string question;
      bool shown = false;
      QString percent, bytes, file, expected;
    };
    std::vector<Seen> seen;
    TBackupStatistic latest;
    bool anyStatistic = false;
    AppUserInterface scripted = Application->Install({});
    AppUserInterface ui = scripted;
    ui.messageBox = [&, inner = scripted.messageBox](const std::string& text, const std::string& caption,
                                                     unsigned flags) {
      TStatusForm* f = OpenStatusForm();
      if (f && text.rfind("Please insert", 0) == 0) {
        if (seen.empty()) {
          // Note every statistic the engine gives, shown or not.
          f->Kestrup->OnStatistic = [&, own = f->Kestrup->OnStatistic](const TBackupStatistic& st, bool& c) {
            latest = st;
            anyStatistic = true;
            own(st, c);
          };
        }
        Seen s;
        s.question = text;
        s.shown = f->isVisible() && !f->isMinimized();
        s.percent = f->PercentLabel->text();
        s.bytes = f->BytesProcessedLabel->text();
        s.file = f->CurrentFileLabel->text();
        if (anyStatistic)
          s.expected = QString::number(latest.Percent) + "%|" + ToQ(FormatSize(latest.BytesRead)) + "|" +
                       ToQ(ExtractFileName(latest.CurrentFile));
        seen.push_back(s);
      }
      int answer = inner(text, caption, flags);
      // The user sends the window to the task bar while the job goes on.
      if (f && text == "Please insert disk 1.") f->showMinimized();
      return answer;
    };
    Application->Install(ui);
    RunJob(main, [&](TStatusForm& f) {
      if (f.isMinimized()) f.showNormal();  // the application is not left minimized
      QCOMPARE(f.RunResult, 12);
    });
    QCOMPARE(seen.size(), size_t(2));
    const Seen& disk2 = seen[1];
    QVERIFY(!disk2.expected.isEmpty());
    QCOMPARE(disk2.percent + "|" + disk2.bytes + "|" + disk2.file, disk2.expected);
    QVERIFY2(disk2.shown, disk2.question.c_str());
  }

  // The elapsed time, the estimate and the speed count the job's work, not the time a question
  // waits for the user; and once a job has ended no time remains, also after an early abort.
  void figuresCountTheJobsWorkOnly() {
    MapDrives("12000");
    WriteHost(Src("one.txt"), "x");
    WriteHost(Src("sub/two.txt"), Noise(30000, 2));
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupCompressionGroup->SetItemIndex(0);
    main.BackupEraseTargetCheck->setChecked(false);
    // Disk 1, then Cancel at disk 2; the end.
    app.answers = {IDOK, IDCANCEL, IDOK};
    AppUserInterface scripted = Application->Install({});
    AppUserInterface ui = scripted;
    ui.messageBox = [&, inner = scripted.messageBox](const std::string& text, const std::string& caption,
                                                     unsigned flags) {
      // The user comes back to the disk prompt after ten minutes.
      if (text == "Please insert disk 1.") now_ += 10.0 / 1440;
      return inner(text, caption, flags);
    };
    Application->Install(ui);
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 12);
      QCOMPARE(f.PercentLabel->text(), QString("0%"));
      QCOMPARE(f.TimeProcessedLabel->text(), QString("00:00:00"));
      QCOMPARE(f.SpeedLabel->text(), QString("0/min"));
      QCOMPARE(f.TimeRemainingLabel->text(), QString("00:00:00"));
    });
  }

  void tapePromptNamesTheTape() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.Kestrup->BackupToTape = true;
    app.answers = {IDOK};
    TReaction r = AW_IGNORE;
    form.KestrupNextDisk(3, r);
    QCOMPARE(app.asked.at(0).text, std::string("Please insert tape 3."));
    QCOMPARE(r, AW_IGNORE);
    QVERIFY(!form.AbortRequested);
    QCOMPARE(form.DisksLabel->text(), QString("3"));
  }

  void openErrorPrompt_data() {
    QTest::addColumn<bool>("skipLocks");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("lockedSaved");
    QTest::newRow("Skip Locked Files: no question") << true << QList<int>{} << 0 << 0 << false;
    QTest::newRow("Ignore skips the file") << false << QList<int>{IDIGNORE} << 1 << 0 << false;
    QTest::newRow("Retry asks again") << false << QList<int>{IDRETRY, IDIGNORE} << 2 << 0 << false;
    QTest::newRow("Abort stops the backup") << false << QList<int>{IDABORT} << 1 << 4 << false;
  }
  void openErrorPrompt() {
    QFETCH(bool, skipLocks);
    QFETCH(QList<int>, answers);
    QFETCH(int, prompts);
    QFETCH(int, code);
    WriteHost(Src("locked.txt"), Prose(3000));
    HANDLE held = CreateFile("D:\\locked.txt", GENERIC_READ, 0, OPEN_EXISTING);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupSkipLocksCheck->setChecked(skipLocks);
    app.answers = {IDOK};
    for (int a : answers) app.answers.push_back(a);
    app.answers.push_back(IDOK);
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, code);
      QCOMPARE(f.AbortRequested, code != 0);
    });
    CloseHandle(held);
    int asked = 0;
    for (const AskedQuestion& q : app.asked) {
      if (q.text.rfind("Unable to open file,\n", 0) != 0) continue;
      ++asked;
      QVERIFY2(q.text.find("locked.txt") != std::string::npos, q.text.c_str());
      QCOMPARE(q.caption, std::string("Vintrel Backup Wizard"));
      QCOMPARE(q.flags, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION);
    }
    QCOMPARE(asked, prompts);
    if (code == 4)
      QCOMPARE(app.asked.back().text,
               std::string("Backup has been aborted.\n\nError due to a file which was held open by another process."));
  }

  void readErrorPrompt_data() {
    QTest::addColumn<bool>("skipLocks");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("abortRequested");
    QTest::newRow("Skip Locked Files") << true << 0 << 0 << false;
    QTest::newRow("Ignore") << false << IDIGNORE << 0 << false;
    // Retry at a read error ends the backup, though no one asked it to stop.
    QTest::newRow("Retry") << false << IDRETRY << 5 << false;
    QTest::newRow("Abort") << false << IDABORT << 5 << true;
  }
  void readErrorPrompt() {
    QFETCH(bool, skipLocks);
    QFETCH(int, answer);
    QFETCH(int, code);
    QFETCH(bool, abortRequested);
    SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::Read && path.find("two.txt") != std::string::npos ? 23 : 0;
    });
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    main.BackupSkipLocksCheck->setChecked(skipLocks);
    app.answers = {IDOK};
    if (!skipLocks) app.answers.push_back(answer);
    app.answers.push_back(IDOK);
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, code);
      QCOMPARE(f.AbortRequested, abortRequested);
    });
    SetFileFaultHook(nullptr);
    int asked = 0;
    for (const AskedQuestion& q : app.asked)
      if (q.text.rfind("Unable to read from file,\n", 0) == 0) {
        ++asked;
        QVERIFY2(q.text.find("two.txt") != std::string::npos, q.text.c_str());
        QCOMPARE(q.flags, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION);
      }
    QCOMPARE(asked, skipLocks ? 0 : 1);
    if (code == 5)
      QCOMPARE(app.asked.back().text, std::string("Backup has been aborted.\n\nError during read of a file."));
  }

  void restoreAndVerify() {
    MakeSet(false);
    const std::string oneBytes = ReadHost(Src("one.txt"));
    ScriptedApp app;
    TMainForm main;
    main.MainPage->setCurrentIndex(1);
    main.RestoreSetEdit->setText("A:\\Backup.001");
    main.RestoreSelection->Add("D:\\one.txt");
    main.RestoreSelection->Add("D:\\sub\\two.txt");
    main.RestoreToOriginalCheck->setChecked(false);
    main.RestoreLocationEdit->setText("R:\\out");
    main.RestoreAttributesCheck->setChecked(false);
    main.RestoreCreateLogCheck->setChecked(true);
    app.answers = {IDOK};
    std::vector<std::string> statusDuring;
    app.onProcessMessages = [&] {
      if (TStatusForm* f = OpenStatusForm()) statusDuring.push_back(f->StatusText());
    };
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QCOMPARE(f.windowTitle(), QString("Restore Status"));
      TKestrum& k = *f.Kestrup;
      QCOMPARE(k.ArchiveBaseName, std::string("Backup"));
      QCOMPARE(k.BackupDestination, std::string("A:\\"));
      QVERIFY(!k.EncryptData);
      QVERIFY(k.RedirectRestore);
      QVERIFY(!k.RestoreAttributes);
      // The engine keeps the folder with its trailing backslash.
      QCOMPARE(IncludeTrailingBackslash(k.RestoreTo), std::string("R:\\out\\"));
      QCOMPARE(k.IncludeNames.Count(), 2);
      QCOMPARE(k.LogFileName, std::string("P:\\Restore 03-14-2026 15-09-26.LOG"));
      QVERIFY(f.ViewLogButton->isVisibleTo(&f));
      // A restore counts the file bytes as processed; the archive is the smaller side.
      QCOMPARE(Q(f.BytesProcessedLabel->text()), FormatSize(29000));
      QString ratio = f.CompressionLabel->text();
      QVERIFY2(ratio.startsWith("1:0."), qPrintable(ratio));
      QCOMPARE(f.FileProgressBar->value(), 0);
      QVERIFY(f.DisksLabel->text().isEmpty());
    });
    QVERIFY(!statusDuring.empty());
    QCOMPARE(statusDuring.front(), std::string("Restore in progress..."));
    QCOMPARE(app.asked.back().text, std::string("Restore has completed."));
    QCOMPARE(app.asked.back().caption, std::string("Restore Status"));
    // Below the chosen folder, the ticked files only.
    QVERIFY(ReadHost(root_ + "/r/out/one.txt") == oneBytes);
    QVERIFY(ReadHost(root_ + "/r/out/sub/two.txt") == ReadHost(Src("sub/two.txt")));
    QVERIFY(!fs::exists(root_ + "/r/out/sub/three.bin"));

    // A verify in the same program run gets a new window and engine: attributes on again.
    app.asked.clear();
    main.MainPage->setCurrentIndex(2);
    main.VerifySetEdit->setText("A:\\Backup.001");
    app.answers = {IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 0);
      QCOMPARE(f.windowTitle(), QString("Verify Status"));
      QVERIFY(f.Kestrup->RestoreAttributes);
      QVERIFY(!f.ViewLogButton->isVisibleTo(&f));
      QCOMPARE(f.Kestrup->LogFileName, std::string("P:\\Verify 03-14-2026 15-09-26.LOG"));
      // A verify counts the archive bytes read, all of them at the end; no bytes remain.
      QCOMPARE(Q(f.BytesRemainingLabel->text()), FormatSize(0));
      QCOMPARE(f.PercentLabel->text(), QString("100%"));
    });
    QCOMPARE(app.asked.back().text, std::string("Verify has completed."));

    // A file changed since: the verify ends with code 98.
    WriteHost(Src("sub/two.txt"), Prose(8999) + "!");
    app.asked.clear();
    app.answers = {IDOK};
    RunJob(main, [&](TStatusForm& f) { QCOMPARE(f.RunResult, 98); });
    QCOMPARE(app.asked.back().text, std::string("Verify has been aborted.\n\nError during verification of files."));
    QCOMPARE(app.asked.back().flags, MB_OK | MB_ICONERROR);
  }

  void encryptedSetTakesThePassword_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("box");
    QTest::newRow("right password") << "correct horse" << 0 << "Verify has completed.";
    QTest::newRow("no password") << "" << 1 << "Verify has been aborted.\n\nProvide password to decrypt data";
  }
  void encryptedSetTakesThePassword() {
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, box);
    MakeSet(true);
    ScriptedApp app;
    TMainForm main;
    main.MainPage->setCurrentIndex(2);
    main.VerifySetEdit->setText("A:\\Backup.001");
    main.VerifyPasswordEdit->setText(password);
    app.answers = {IDOK, IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.Kestrup->EncryptData, !password.isEmpty());
      QCOMPARE(f.Kestrup->EncryptKey, Q(password));
      QCOMPARE(f.RunResult, code);
    });
    QCOMPARE(QString::fromStdString(app.asked.back().text), box);
  }

  // A wrong password on a compressed, encrypted set stops a restore or a verify on a block that
  // will not inflate, with the compression layer's words or code 3. The end box keeps its code's
  // text and names the likelier cause below it; a plain set damaged so gets no such line.
  void undecompressibleSetNamesThePassword_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("restore, wrong password") << int(RK_Restore) << true;
    QTest::newRow("verify, wrong password") << int(RK_Verify) << true;
    QTest::newRow("restore, damaged plain set") << int(RK_Restore) << false;
    QTest::newRow("verify, damaged plain set") << int(RK_Verify) << false;
  }
  void undecompressibleSetNamesThePassword() {
    QFETCH(int, kind);
    QFETCH(bool, encrypted);
    MakeSet(encrypted);
    if (!encrypted) {
      // The zlib header of one.txt's first block (4096 bytes, stored at the highest level).
      std::string set = ReadHost(root_ + "/a/Backup.001");
      size_t at = 0;
      while ((at = set.find(std::string("\x00\x10\x00\x00", 4), at + 1)) != std::string::npos)
        if (set.compare(at + 10, 2, "\x78\xDA") == 0) break;
      QVERIFY(at != std::string::npos);
      set[at + 10] = '\0';
      WriteHost(root_ + "/a/Backup.001", set);
    }
    ScriptedApp app;
    TMainForm main;
    const QString password = encrypted ? "wrong horse" : "";
    if (kind == RK_Restore) {
      main.MainPage->setCurrentIndex(1);
      main.RestoreSetEdit->setText("A:\\Backup.001");
      main.RestorePasswordEdit->setText(password);
      for (const char* path : {"D:\\one.txt", "D:\\sub\\two.txt", "D:\\sub\\three.bin"})
        main.RestoreSelection->Add(path);
      main.RestoreToOriginalCheck->setChecked(false);
      main.RestoreLocationEdit->setText("R:\\out");
    } else {
      main.MainPage->setCurrentIndex(2);
      main.VerifySetEdit->setText("A:\\Backup.001");
      main.VerifyPasswordEdit->setText(password);
    }
    app.answers = {IDOK, IDOK};
    int code = 0;
    RunJob(main, [&](TStatusForm& f) { code = f.RunResult; });
    QVERIFY2(code == 3 || code == 99, std::to_string(code).c_str());
    const std::string text = std::string(kind == RK_Restore ? "Restore" : "Verify") + " has been aborted.\n\n" +
                             ResultText(code) +
                             (encrypted ? "\nThe data could not be decompressed: the password may be wrong." : "");
    QCOMPARE(QString::fromStdString(app.asked.back().text), QString::fromStdString(text));
    QCOMPARE(app.asked.back().flags, MB_OK | MB_ICONERROR);
    // The compression layer's own words came first, in the standard error box.
    if (code == 99) QCOMPARE(app.asked.size(), size_t(2));
  }

  void missingFirstVolume() {
    ScriptedApp app;
    TMainForm main;
    main.MainPage->setCurrentIndex(2);
    main.VerifySetEdit->setText("A:\\Nothing.001");
    app.answers = {IDCANCEL, IDOK};
    RunJob(main, [&](TStatusForm& f) {
      QCOMPARE(f.RunResult, 13);
      QCOMPARE(f.DisksLabel->text(), QString("1"));
    });
    QCOMPARE(app.asked.at(0).text, std::string("Please insert disk 1."));
    QCOMPARE(app.asked.back().text, std::string("Verify has been aborted.\n\nFailed to detect first medium."));
  }

  void statisticDisplay_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("read");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<double>("elapsedDays");
    QTest::addColumn<QString>("processed");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<QString>("timeDone");
    QTest::addColumn<QString>("timeLeft");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("ratio");
    const double minute = 1.0 / 1440;
    using B = qint64;  // byte counts
    QTest::newRow("no percentage yet") << int(RK_Backup) << 0 << B(100000) << B(1000) << B(400) << minute
                                       << "  1000" << "  96.7k" << "00:01:00" << "01:00:00" << "  1000/min"
                                       << "1:2.5";
    QTest::newRow("a quarter") << int(RK_Backup) << 25 << B(100000) << B(25000) << B(25000) << 2 * minute << "  24.4k"
                               << "  73.2k" << "00:02:00" << "00:06:00" << "  12.2k/min" << "1:1.0";
    QTest::newRow("done") << int(RK_Backup) << 100 << B(5000) << B(5000) << B(2500) << minute << "   4.9k"
                          << "     0" << "00:01:00" << "00:00:00" << "   4.9k/min" << "1:2.0";
    QTest::newRow("nothing written yet") << int(RK_Backup) << 10 << B(5000) << B(500) << B(0) << minute << "   500"
                                         << "   4.4k" << "00:01:00" << "00:09:00" << "   500/min" << "1:0.0";
    QTest::newRow("no time passed") << int(RK_Backup) << 50 << B(5000) << B(2500) << B(1000) << 0.0 << "   2.4k"
                                    << "   2.4k" << "00:00:00" << "00:00:00" << "0/min" << "1:2.5";
    // A job done within a second still has a speed, though its time shows as 00:00:00.
    QTest::newRow("less than a second") << int(RK_Backup) << 50 << B(5000) << B(2500) << B(1000) << minute / 120
                                        << "   2.4k" << "   2.4k" << "00:00:00" << "00:00:00" << " 293.0k/min"
                                        << "1:2.5";
    QTest::newRow("a few milliseconds") << int(RK_Backup) << 50 << B(5000) << B(2500) << B(1000) << minute / 12000
                                        << "   2.4k" << "   2.4k" << "00:00:00" << "00:00:00" << "  28.6M/min"
                                        << "1:2.5";
    QTest::newRow("a day and an hour wrap") << int(RK_Backup) << 50 << B(5000) << B(2500) << B(1000) << 25.0 / 24
                                            << "   2.4k" << "   2.4k" << "01:00:00" << "01:00:00" << "     2/min"
                                            << "1:2.5";
    QTest::newRow("restore counts the files written") << int(RK_Restore) << 40 << B(10000) << B(1600) << B(4000) << minute
                                                       << "   3.9k" << "   5.9k" << "00:01:00" << "00:01:30"
                                                       << "   3.9k/min" << "1:0.4";
    QTest::newRow("verify counts the archive read") << int(RK_Verify) << 100 << B(10000) << B(4000) << B(10000) << minute
                                                     << "   3.9k" << "     0" << "00:01:00" << "00:00:00"
                                                     << "   3.9k/min" << "1:0.4";
    QTest::newRow("more read than the total") << int(RK_Verify) << 80 << B(1000) << B(1500) << B(900) << minute
                                               << "  1500" << "     0" << "00:01:00" << "00:00:15"
                                               << "  1500/min" << "1:1.7";
    // 2 GiB a minute and more does not fit the 32-bit count: shown in M all the same.
    QTest::newRow("speed beyond 32 bits") << int(RK_Backup) << 1 << B(2000000000) << B(2000000000) << B(1) << minute / 60
                                          << "1907.3M" << "     0" << "00:00:01" << "00:01:39"
                                          << "114440.9M/min" << "1:2000000000.0";
    // Jobs past 4 GiB: nothing wraps, neither the counts nor what is made of them.
    const qint64 gib = qint64{1} << 30;
    QTest::newRow("backup past 4 GiB") << int(RK_Backup) << 60 << 10 * gib << 6 * gib << 3 * gib / 2 << minute
                                       << "6144.0M" << "4096.0M" << "00:01:00" << "00:00:40" << "6144.0M/min"
                                       << "1:4.0";
    QTest::newRow("restore past 4 GiB") << int(RK_Restore) << 50 << 10 * gib << B(41943040) << 5 * gib
                                        << 2 * minute << "5120.0M" << "5120.0M" << "00:02:00" << "00:02:00"
                                        << "2560.0M/min" << "1:0.0";
    QTest::newRow("verify past 4 GiB") << int(RK_Verify) << 80 << 8 * gib << 6 * gib << 7 * gib << minute
                                       << "6144.0M" << "2048.0M" << "00:01:00" << "00:00:15" << "6144.0M/min"
                                       << "1:0.9";
  }
  void statisticDisplay() {
    QFETCH(int, kind);
    QFETCH(int, percent);
    QFETCH(qint64, total);
    QFETCH(qint64, read);
    QFETCH(qint64, written);
    QFETCH(double, elapsedDays);
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.RunKind = static_cast<TRunKind>(kind);
    form.StartTime = now_;
    now_ += elapsedDays;
    TBackupStatistic s;
    s.Percent = percent;
    s.TotalBytes = total;
    s.BytesRead = read;
    s.BytesWritten = written;
    s.CurrentFile = "D:\\sub\\two.txt";
    bool cancel = false;
    form.KestrupStatistic(s, cancel);
    QVERIFY(!cancel);
    QCOMPARE(form.CurrentDirectoryLabel->text(), QString("D:\\sub\\"));
    QCOMPARE(form.CurrentFileLabel->text(), QString("two.txt"));
    QTEST(form.BytesProcessedLabel->text(), "processed");
    QTEST(form.BytesRemainingLabel->text(), "remaining");
    QTEST(form.TimeProcessedLabel->text(), "timeDone");
    QTEST(form.TimeRemainingLabel->text(), "timeLeft");
    QTEST(form.SpeedLabel->text(), "speed");
    QTEST(form.CompressionLabel->text(), "ratio");
    QCOMPARE(form.ProgressBar->value(), percent);
    QCOMPARE(form.PercentLabel->text(), QString::number(percent) + "%");
  }

  void ratioUsesTheLocaleSeparator() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    FormatSettings.DecimalSeparator = ',';
    TBackupStatistic s;
    s.BytesRead = 2500;
    s.BytesWritten = 1000;
    bool cancel = false;
    form.KestrupStatistic(s, cancel);
    QCOMPARE(form.CompressionLabel->text(), QString("1:2,5"));
  }

  // With a Cancel confirmed, the handlers turn every reply into a stop; the scan's first and last
  // handler leave the display alone, the others still show what they were given.
  void abortRequestedReplies() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.SetStatusText("before");
    form.AbortRequested = true;
    TReaction r = AW_IGNORE;
    form.KestrupStartFileScan("", r);
    QCOMPARE(r, AW_ABORT);
    QCOMPARE(form.StatusText(), std::string("before"));
    r = AW_IGNORE;
    form.KestrupScanNextDir("D:\\sub\\", r);
    QCOMPARE(r, AW_ABORT);
    QCOMPARE(form.CurrentDirectoryLabel->text(), QString("D:\\sub\\"));
    r = AW_IGNORE;
    form.KestrupScanNextFile("two.txt", r);
    QCOMPARE(r, AW_ABORT);
    QCOMPARE(form.CurrentFileLabel->text(), QString("two.txt"));
    r = AW_IGNORE;
    form.KestrupEndFileScan("", r);
    QCOMPARE(r, AW_ABORT);
    QCOMPARE(form.CurrentFileLabel->text(), QString("two.txt"));
    QCOMPARE(form.StatusText(), std::string("before"));
    TBackupStatistic s;
    s.Percent = 30;
    s.CurrentFile = "D:\\one.txt";
    bool cancel = false;
    form.KestrupStatistic(s, cancel);
    QVERIFY(cancel);
    QCOMPARE(form.PercentLabel->text(), QString("30%"));
    // The prompts still ask.
    app.answers = {IDOK};
    r = AW_IGNORE;
    form.KestrupNextDisk(2, r);
    QCOMPARE(r, AW_IGNORE);
    QCOMPARE(app.asked.size(), size_t(1));
  }

  void scanDisplay() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.Kestrup->BackupDestination = "A:\\new\\deeper";
    TReaction r = AW_IGNORE;
    form.KestrupStartFileScan("", r);
    QCOMPARE(r, AW_IGNORE);
    QCOMPARE(form.StatusText(), std::string("Retrieving file listing..."));
    QVERIFY(!form.ProgressBar->isVisibleTo(&form));
    QVERIFY(form.Animate->Active());
    form.KestrupScanNextDir("D:\\sub\\", r);
    form.KestrupScanNextFile("two.txt", r);
    QCOMPARE(r, AW_IGNORE);
    now_ += 0.5;
    form.KestrupEndFileScan("", r);
    QCOMPARE(r, AW_IGNORE);
    QCOMPARE(form.StatusText(), std::string("Backup in progress..."));
    QVERIFY(form.CurrentDirectoryLabel->text().isEmpty());
    QVERIFY(form.CurrentFileLabel->text().isEmpty());
    QVERIFY(form.ProgressBar->isVisibleTo(&form));
    QCOMPARE(form.StartTime, now_);
    QVERIFY(fs::is_directory(root_ + "/a/new/deeper"));
    // A tape backup makes no folder.
    form.Kestrup->BackupToTape = true;
    form.Kestrup->BackupDestination = "A:\\tape\\none";
    form.KestrupEndFileScan("", r);
    QVERIFY(!fs::exists(root_ + "/a/tape"));
  }

  void fileProgressBar() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.KestrupNextBlock("D:\\one.txt", 4096, 20000);
    QCOMPARE(form.FileProgressBar->maximum(), 20000);
    QCOMPARE(form.FileProgressBar->value(), 4096);
    QCOMPARE(app.processMessagesCalls, 1);
    // A file of 3 GiB: its 32-bit size is negative; the bar still shows how far it is.
    int64_t size = 3LL << 30;
    form.KestrupNextBlock("D:\\big", static_cast<int>(static_cast<uint32_t>(size / 2)),
                          static_cast<int>(static_cast<uint32_t>(size)));
    QVERIFY(form.FileProgressBar->maximum() > 0);
    QCOMPARE(form.FileProgressBar->value(), form.FileProgressBar->maximum() / 2);
  }

  void minimizedTitleShowsThePercentage() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A window of the job's own goes to the task bar with it.
    QDialog other(&form);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    form.showMinimized();
    QTRY_VERIFY(form.AppMinimized);
    QTRY_VERIFY(other.isMinimized());
    TBackupStatistic s;
    s.Percent = 42;
    bool cancel = false;
    form.KestrupStatistic(s, cancel);
    QCOMPARE(Application->Title, std::string("VintrelBackup - 42%"));
    form.showNormal();
    QTRY_VERIFY(!form.AppMinimized);
    form.KestrupStatistic(s, cancel);
    QCOMPARE(Application->Title, std::string("Vintrel Backup Wizard"));
  }

  // The help window is the user's: minimizing the job leaves it where it is, under its own
  // title, so the task bar does not show two entries of one name.
  void minimizedJobLeavesTheHelpWindowAlone() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(HelpFinder(ProgramHelpSetting()));
    THelpWindow* help = HelpWindow();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QString helpTitle = help->windowTitle();
    QVERIFY(helpTitle != ToQ(Application->Title));
    form.showMinimized();
    QTRY_VERIFY(form.AppMinimized);
    QCOMPARE(form.windowTitle(), ToQ(Application->Title));
    QVERIFY(!help->isMinimized());
    QCOMPARE(help->windowTitle(), helpTitle);
    // Minimized by the user on its own, it still keeps its title, and the job is not minimized.
    form.showNormal();
    QTRY_VERIFY(!form.AppMinimized);
    help->showMinimized();
    QVERIFY(help->isMinimized());
    QCOMPARE(help->windowTitle(), helpTitle);
    QVERIFY(!form.AppMinimized);
    help->showNormal();
    help->hide();
  }

  // A minimized window's title shows the application's title; the end-of-job box keeps the
  // window's own caption all the same.
  void jobEndingMinimizedKeepsTheBoxCaption() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, false);
    app.answers = {IDOK, IDOK};
    bool minimized = false;
    // Once the disk is in: a question brings the window back.
    app.onProcessMessages = [&] {
      TStatusForm* f = OpenStatusForm();
      if (!f || minimized || app.asked.empty()) return;
      minimized = true;
      f->showMinimized();
    };
    RunJob(main, [&](TStatusForm& f) {
      QVERIFY(f.AppMinimized);
      QCOMPARE(f.windowTitle(), QString("Vintrel Backup Wizard"));
    });
    QVERIFY(minimized);
    QCOMPARE(app.asked.back().text, std::string("Backup has completed."));
    QCOMPARE(app.asked.back().caption, std::string("Backup Status"));
  }

  void viewLogShowsAndDeletes() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, true);
    app.answers = {IDOK, IDOK};
    bool viewed = false;
    RunJob(main, [&](TStatusForm& f) {
      std::string log = root_ + "/p/Backup 03-14-2026 15-09-26.LOG";
      QVERIFY(fs::exists(log));
      std::string firstLine = ReadHost(log).substr(0, ReadHost(log).find("\r\n"));
      WhenViewerOpen(viewed, [&](TViewLogForm& v) {
        QCOMPARE(v.windowTitle(), QString("View Log"));
        QVERIFY(v.RichEdit->isReadOnly());
        QCOMPARE(v.RichEdit->lineWrapMode(), QPlainTextEdit::NoWrap);
        QString text = v.RichEdit->toPlainText();
        QVERIFY(text.startsWith(ToQ(firstLine) + "\n"));
        QVERIFY(!text.contains('\r'));
        QCOMPARE(v.focusWidget(), static_cast<QWidget*>(v.DeleteButton));
        // Enter on the focused Delete Log deletes the log.
        QTest::keyClick(v.DeleteButton, Qt::Key_Return);
        QVERIFY(!fs::exists(log));
        QVERIFY(!v.DeleteButton->isEnabled());
        QCOMPARE(v.RichEdit->toPlainText(), text);
        v.CloseButton->click();
        QVERIFY(!v.isVisible());
      });
      f.ViewLogButton->click();
      QVERIFY(viewed);
      QVERIFY(TopLevel("ViewLogForm") == nullptr);
      QVERIFY(!f.ViewLogButton->isEnabled());
    });
    QCOMPARE(app.asked.size(), size_t(2));
  }

  // The help window stays usable beside the status window and the log viewer, which stay
  // modal to the windows below them.
  void helpStaysUsableBesideTheJobWindows() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, true);
    app.answers = {IDOK, IDOK};
    bool besideStatus = false;
    bool besideViewer = false;
    bool statusBlocked = false;
    bool viewed = false;
    RunJob(main, [&](TStatusForm& f) {
      besideStatus = HelpWindowTakesAClick();
      WhenViewerOpen(viewed, [&](TViewLogForm&) {
        besideViewer = HelpWindowTakesAClick();
        QPushButton* close = f.AbortButton;
        QTest::mouseClick(f.windowHandle(), Qt::LeftButton, Qt::NoModifier, close->mapTo(&f, close->rect().center()));
        statusBlocked = f.isVisible();
      });
      f.ViewLogButton->click();
    });
    QVERIFY(viewed);
    QVERIFY(besideStatus);
    QVERIFY(besideViewer);
    QVERIFY(statusBlocked);
  }

  void logThatCannotBeDeletedStaysOffered() {
    ScriptedApp app;
    TMainForm main;
    PrepareBackup(main, true);
    app.answers = {IDOK, IDOK};
    bool viewed = false;
    RunJob(main, [&](TStatusForm& f) {
      SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Delete ? 5 : 0; });
      WhenViewerOpen(viewed, [&](TViewLogForm& v) {
        v.DeleteButton->click();
        QVERIFY(!v.DeleteButton->isEnabled());
        // Esc closes the viewer.
        QTest::keyClick(&v, Qt::Key_Escape);
        QVERIFY(!v.isVisible());
      });
      f.ViewLogButton->click();
      SetFileFaultHook(nullptr);
      QVERIFY(viewed);
      QVERIFY(f.ViewLogButton->isEnabled());
    });
    QCOMPARE(app.asked.size(), size_t(2));  // no box about the failed deletion
  }

  // Centred over a main window that stands partly off the screen, the status window and the
  // log viewer still open wholly on it.
  void jobWindowsOpenOnTheScreen() {
    ScriptedApp app;
    TMainForm main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QRect area = main.screen()->availableGeometry();
    main.move(area.left() - 300, area.top() - 200);
    TStatusForm form(&main);
    QVERIFY2(area.contains(form.frameGeometry()), "status window");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(area.right() - 100, area.bottom() - 100);
    TViewLogForm viewer(&form);
    QVERIFY2(area.contains(viewer.frameGeometry()), "log viewer");
  }

  void logViewerIsCentredAndSizeable() {
    ScriptedApp app;
    TMainForm main;
    TStatusForm form(&main);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TViewLogForm viewer(&form);
    QVERIFY(viewer.maximumSize().width() > 522);
    QVERIFY(viewer.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(!(viewer.windowFlags() & Qt::WindowMinimizeButtonHint));
    QPoint centre = form.frameGeometry().center();
    QVERIFY(std::abs(viewer.frameGeometry().center().x() - centre.x()) <= 2);
    QVERIFY(std::abs(viewer.frameGeometry().center().y() - centre.y()) <= 2);
    viewer.show();
    viewer.resize(700, 500);
    QTRY_COMPARE(viewer.RichEdit->width(), viewer.width());
    QCOMPARE(viewer.Panel1->height(), 38);
    QCOMPARE(viewer.Panel2->geometry().right(), viewer.Panel1->width() - 1);
  }

 private:
  enum {
    NoFault,
    HeldFile,
    UnlistedFolder,
    FullDisk,
    FolderTakenByAFile,
    ChangedInTheSet,
    RightPassword,
    WrongPassword,
    WrongPasswordAndAnEmptyFile,
    WrongPasswordAndAFileLeftAlone
  };
  std::string Src(const std::string& rel) const { return root_ + "/d/" + rel; }

  void MapDrives(const std::string& capacity) {
    SetDriveMap("C=/;D=" + root_ + "/d;P=" + root_ + "/p;R=" + root_ + "/r;A=" + root_ + "/a" +
                (capacity.empty() ? "" : ":" + capacity));
  }

  // The Backup tab with the whole of D: included, the .bin files excluded.
  void PrepareBackup(TMainForm& main, bool log) {
    main.MainPage->setCurrentIndex(0);
    main.BackupIncludeTree->clear();
    main.BackupIncludeTree->addTopLevelItem(new QTreeWidgetItem(QStringList("D:\\*.* /S")));
    main.BackupExcludeTree->clear();
    main.BackupExcludeTree->addTopLevelItem(new QTreeWidgetItem(QStringList("D:\\sub\\*.bin")));
    main.BackupLocationEdit->setText("A:\\");
    main.BackupBaseNameEdit->setText("Backup");
    main.BackupCreateLogCheck->setChecked(log);
  }

  // A set of the three files in A:\Backup.001, written by an engine of its own.
  void MakeSet(bool encrypted, TCompressData compression = CDM_MaxCompression) {
    ScriptedApp quiet;
    TKestrum k;
    k.IncludeNames.Add("D:\\*.* /S");
    k.BackupDestination = "A:\\";
    k.ArchiveBaseName = "Backup";
    k.SpanDisks = true;
    k.CompressData = compression;
    k.EncryptData = encrypted;
    k.EncryptKey = "correct horse";
    QCOMPARE(k.ExecuteBackup(), 0);
    QVERIFY(fs::exists(root_ + "/a/Backup.001"));
  }

  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<ScratchFolder> dir_;
  std::string root_;
  std::string savedExe_;
  TFormatSettings savedFormat_;
  TDateTime now_ = 0;
};

static RegisterTest<StatusTest> registerStatus;
#include "status_test.moc"
