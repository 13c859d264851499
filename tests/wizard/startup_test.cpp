/*
 * Checks the start-up order of the program and the loading of version strings from a program's
 * embedded version resource into VersionTable. StartProgram is traced step by step to show that
 * the splash lives only through initialisation and is freed before the main window is created. The
 * other tests call LoadVersionTableFrom on the shipped program, on sample programs and on damaged
 * copies, and compare every entry with the expected text. Tests that build the main window first
 * point ConfigHome at a temporary directory.
 */
#include <QApplication>
#include <QFile>
#include <QTest>
#include <memory>

#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support.h"
#include "wizard/HelpWindow.h"
#include "wizard/Main.h"
#include "wizard/Program.h"
#include "wizard/Splash.h"
#include "wizard/Version.h"
#include "wizard/VersionInfo.h"

namespace {

// Each entry becomes a std::string that stops at its first zero, so comparing vectors compares the
// texts and ignores the rest of each buffer.
std::vector<std::string> Table() {
  std::vector<std::string> out;
  for (const auto& entry : VersionTable) out.emplace_back(entry);
  return out;
}

// The expected eight entries, in VersionTable order. The empty one is a name the shipped resource
// leaves empty.
const std::vector<std::string> kShipped = {"Vintrel Software", "Vintrel Backup Wizard", "1.0.0.0",
                                           "VintrelBackup",    "Copyright \xA9 2026 Vintrel Software",
                                           "",                 "Vintrel Backup Wizard", "1.0.0.0"};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT
 private slots:
  void startUpFreesTheSplashBeforeTheMainWindowExists() {
    QTemporaryDir config;
    ConfigHome home(config.path());
    std::vector<std::string> steps;
    // -1 means the step never ran, so a missing step makes the count comparisons fail.
    int splashesWhileInitialising = -1;
    bool splashPaintedBeforeInit = false;
    int splashesAtMainForm = -1;
    // Starts true, so the check passes only if the CreateMainForm step ran and found no main
    // window yet.
    bool mainFormBeforeItsStep = true;
    auto trace = [&](const std::string& step) {
      steps.push_back(step);
      if (step == "InitializeApplication") {
        splashesWhileInitialising = TSplashForm::Alive();
        auto* splash = qobject_cast<TSplashForm*>(TopLevel("SplashForm"));
        // Before initialisation begins, the splash must already be showing, hold its bitmap and be
        // 400 by 247 pixels.
        splashPaintedBeforeInit = splash && splash->isVisible() && splash->SplashBitmap &&
                                  splash->size() == QSize(400, 247);
      }
      if (step == "CreateMainForm") {
        splashesAtMainForm = TSplashForm::Alive();
        mainFormBeforeItsStep = MainForm != nullptr || TopLevel("MainForm") != nullptr;
      }
    };
    // The unique_ptr owns the main window, so the window is destroyed when the test ends.
    std::unique_ptr<TMainForm> form(StartProgram(trace));
    QCOMPARE(steps, (std::vector<std::string>{"LoadVersionTable", "CreateSplash", "InitializeApplication", "FreeSplash",
                                              "SetTitle", "CreateMainForm"}));
    QCOMPARE(splashesWhileInitialising, 1);
    QVERIFY(splashPaintedBeforeInit);
    QCOMPARE(splashesAtMainForm, 0);
    QVERIFY(!mainFormBeforeItsStep);
    QVERIFY(TopLevel("SplashForm") == nullptr);
    QCOMPARE(MainForm, form.get());
    // The start-up read the program's own version resource.
    QCOMPARE(Table(), kShipped);
    // The main window replaced the title of step 6 with the FileDescription string.
    QCOMPARE(Application->Title, std::string("Vintrel Backup Wizard"));
    QCOMPARE(form->windowTitle(), QString("Vintrel Backup Wizard"));
    // ExeName holds the program's own path in Windows form.
    QCOMPARE(Application->ExeName, WindowsPathOf(QCoreApplication::applicationFilePath().toStdString()));
  }

  void shippedVersionResourceOfTheProgram() {
    LoadVersionTableFrom(WindowsPathOf(PROGRAM_FILE));
    QCOMPARE(Table(), kShipped);
    // The fixed part and the translation are there too, as the query paths give them.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(WindowsPathOf(PROGRAM_FILE), &handle);
    QCOMPARE(handle, DWORD(0));
    QVERIFY(size > 0);
    std::vector<char> block(size);
    QVERIFY(GetFileVersionInfoA(WindowsPathOf(PROGRAM_FILE), 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    QCOMPARE(length, 4u);
    // The four translation bytes are compared raw.
    QCOMPARE(QByteArray(static_cast<const char*>(value), 4), QByteArray("\x09\x04\xE4\x04", 4));
    QVERIFY(VerQueryValueA(block.data(), "\\", &value, &length));
    // The fixed part of the resource is 52 bytes long.
    QCOMPARE(length, 52u);
    const auto* fixed = static_cast<const unsigned char*>(value);
    QCOMPARE(int(fixed[0]), 0xBD);  // signature 0xFEEF04BD
    QCOMPARE(int(fixed[10]), 1);    // file version 1.0...
    // The query path is matched regardless of letter case.
    QVERIFY(VerQueryValueA(block.data(), "\\stringfileinfo\\040904e4\\companyname", &value, &length));
    QCOMPARE(QByteArray(static_cast<const char*>(value)), QByteArray("Vintrel Software"));
  }

  // Fifty characters are kept and the fifty-first is dropped, including for the entry without a
  // terminating zero. Bytes above 127 pass through unchanged. Every buffer has a zero at
  // VersionTextLength.
  void versionStringsAreCutAfterFiftyCharacters() {
    LoadVersionTableFrom(WindowsPathOf(SAMPLE_LONG));
    std::vector<std::string> t = Table();
    QCOMPARE(t[viCompanyName], std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx"));
    QCOMPARE(t[viFileDescription], std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx"));
    QCOMPARE(t[viInternalName], std::string("0123456789012345678901234567890123456789012345678\xB4"));
    QCOMPARE(t[viProductName], std::string("Sample \xB4Product\xB4"));
    // Names the block lacks stay empty; another language's block is not read.
    QCOMPARE(t[viFileVersion], std::string());
    QCOMPARE(t[viLegalCopyright], std::string());
    QCOMPARE(t[viOriginalFilename], std::string());
    QCOMPARE(t[viProductVersion], std::string());
    for (const auto& entry : VersionTable) QCOMPARE(entry[VersionTextLength], '\0');
  }

  void missingVersionInformationLeavesEveryEntryEmpty_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("no version section") << QString(SAMPLE_NONE);
    QTest::newRow("only another language") << QString(SAMPLE_GERMAN);
    QTest::newRow("no such file") << QString(SAMPLE_NONE) + ".missing";
    QTest::newRow("not a program") << QString(HELP_FILE);
  }
  // Each file has no usable strings in the language block the loader reads, or cannot be opened as
  // a program.
  void missingVersionInformationLeavesEveryEntryEmpty() {
    QFETCH(QString, file);
    // The shipped program is loaded first, so a loader that failed to clear old entries would
    // leave its strings behind and fail the comparison.
    LoadVersionTableFrom(WindowsPathOf(PROGRAM_FILE));  // something to clear
    LoadVersionTableFrom(WindowsPathOf(file.toStdString()));
    QCOMPARE(Table(), std::vector<std::string>(8));
  }

  void damagedVersionBlockIsReadSafely_data() {
    QTest::addColumn<int>("at");      // offset from the magic
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("intact");  // entries that still read
    // The recorded length beyond the section: the block is refused.
    QTest::newRow("length too large") << 16 << QByteArray("\xFF\xFF\xFF\x7F", 4) << 0;
    // The first value claims more bytes than the block holds: the lookup stops there.
    QTest::newRow("value runs past the end") << 16 + 4 + 37 << QByteArray("\xFF\xFF", 2) << 0;
    // The magic is gone.
    QTest::newRow("no magic") << 0 << QByteArray("X") << 0;
  }
  // The test patches a copy of the long sample at an offset from the first occurrence of the
  // 16-byte marker. intact is the number of entries whose text is not empty after loading.
  void damagedVersionBlockIsReadSafely() {
    QFETCH(int, at);
    QFETCH(QByteArray, bytes);
    QFETCH(int, intact);
    QFile in(SAMPLE_LONG);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray data = in.readAll();
    qsizetype magic = data.indexOf(QByteArray("VINTRELVERSION1\0", 16));
    QVERIFY(magic > 0);
    // The replacement has the same length as the bytes it replaces, so the file size and every
    // other offset stay the same.
    data.replace(magic + at, bytes.size(), bytes);
    QTemporaryDir dir;
    QString path = dir.filePath("damaged");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    LoadVersionTableFrom(WindowsPathOf(path.toStdString()));
    int filled = 0;
    for (const auto& entry : VersionTable) filled += entry[0] != '\0';
    QCOMPARE(filled, intact);
  }

  // Without version strings, the main window still opens without asking anything, with an empty
  // title, and it still writes the program path to the registry value Path.
  void programWithoutVersionStringsStartsWithEmptyTexts() {
    QTemporaryDir config;
    ConfigHome home(config.path());
    LoadVersionTableFrom(WindowsPathOf(SAMPLE_NONE));
    ScriptedApp app;
    TMainForm form;
    QVERIFY(app.asked.empty());
    QCOMPARE(form.windowTitle(), QString());
    QCOMPARE(Application->Title, std::string());
    // The key ends in "Software\Pellory\" alone.
    TRegistry registry;
    QVERIFY(registry.OpenKey("\\Software\\Pellory", false));
    QCOMPARE(registry.ReadString("Path"), Application->ExeName);
    // Reloads the program's own resource so that later tests see the shipped table again.
    LoadVersionTable();
  }
};

static RegisterTest<StartupTest> registerStartup;
#include "startup_test.moc"
