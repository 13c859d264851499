// VintrelBackup: the backup wizard's entry point.
#include <QApplication>

#include "platform/sysutils.h"
#include "wizard/HelpWindow.h"
#include "wizard/Main.h"
#include "wizard/Program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The modules' own initialisation: dates, times and numbers in the user's formats.
  LoadFormatSettingsFromLocale();
  TMainForm* form = StartProgram();
  // The program ends when the main window closes, whatever other window is open.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(form, &TMainForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  form->show();
  int result = app.exec();
  CloseHelp();
  delete form;
  return result;
}
