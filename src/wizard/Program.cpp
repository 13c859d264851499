#include "wizard/Program.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include "platform/app.h"
#include "wizard/AppQt.h"
#include "wizard/Main.h"
#include "wizard/Pictures.h"
#include "wizard/Splash.h"
#include "wizard/Version.h"

void SetApplicationFont() {
  // DejaVu Sans Condensed at 11 pixels has the 13-pixel line and nearly the widths of the
  // 8-point sans serif at 96 dots per inch that the windows' pixel sizes were made for.
  QFont font("DejaVu Sans Condensed");
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
}

void InitializeApplication() {
  InstallQtUserInterface();
  Application->ExeName = ProgramFileName();
  if (QStyle* style = QStyleFactory::create("Windows")) QApplication::setStyle(style);
  SetApplicationFont();
  QApplication::setWindowIcon(ProgramIcon());
}

TMainForm* StartProgram(const std::function<void(const std::string&)>& trace) {
  auto step = [&](const char* name) {
    if (trace) trace(name);
  };
  step("LoadVersionTable");
  LoadVersionTable();
  step("CreateSplash");
  auto* splash = new TSplashForm(nullptr);
  splash->show();
  QCoreApplication::processEvents();
  splash->repaint();
  step("InitializeApplication");
  InitializeApplication();
  step("FreeSplash");
  delete splash;
  step("SetTitle");
  Application->SetTitle("Vintrel Backup Wizard");
  step("CreateMainForm");
  return new TMainForm(nullptr);
}
