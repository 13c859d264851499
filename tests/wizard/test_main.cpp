#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support.h"
#include "wizard/FileSet.h"
#include "wizard/HelpWindow.h"
#include "wizard/Program.h"

std::vector<TestFactory>& TestClasses() {
  static std::vector<TestFactory> classes;
  return classes;
}

std::string ProgramHelpSetting() { return WindowsPathOf(HELP_FILE) + ">Second"; }

ConfigHome::ConfigHome(const QString& folder) : old_(qgetenv("XDG_CONFIG_HOME")), had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
  qputenv("XDG_CONFIG_HOME", folder.toUtf8());
}

ConfigHome::~ConfigHome() {
  if (had_) qputenv("XDG_CONFIG_HOME", old_);
  else qunsetenv("XDG_CONFIG_HOME");
}

QWidget* TopLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

bool HelpWindowTakesAClick() {
  if (!HelpFinder(ProgramHelpSetting())) return false;
  THelpWindow* help = HelpWindow();
  QPushButton* close = nullptr;
  for (QPushButton* b : help->findChildren<QPushButton*>())
    if (b->text() == "&Close") close = b;
  if (!close || !QTest::qWaitForWindowExposed(help)) return false;
  QTest::mouseClick(help->windowHandle(), Qt::LeftButton, Qt::NoModifier, close->mapTo(help, close->rect().center()));
  bool closed = !help->isVisible();
  help->hide();
  return closed;
}

int main(int argc, char** argv) {
  // Never the user's own configuration.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  // A temporary folder of this process's own: a verify's scratch file has one name in it, and
  // test processes run side by side.
  QTemporaryDir temp;
  qputenv("TMP", temp.path().toUtf8());
  QApplication app(argc, argv);
  // As the program's start-up does: the Qt side of the application object, its path and font.
  InitializeApplication();
  // The test program's own arguments are no file set for the main windows it makes.
  SetCommandLineForTests(QStringList());
  // "--test-class Name" runs that one test class (ctest has an entry per class); the other
  // arguments go to Qt Test.
  QString only;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--test-class" && i + 1 < argc) {
      only = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    args.push_back(argv[i]);
  }
  int failed = 0;
  bool ran = false;
  for (const TestFactory& make : TestClasses()) {
    std::unique_ptr<QObject> test = make();
    if (!only.isEmpty() && only != QLatin1String(test->metaObject()->className())) continue;
    ran = true;
    failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data()) != 0 ? 1 : 0;
  }
  if (!ran) {
    std::fprintf(stderr, "no test class %s\n", qPrintable(only));
    return 1;
  }
  return failed;
}
