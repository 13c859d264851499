// The main window's side of file sets: the File menu's Open and Save items and the file set
// named on the command line.
#include <QAction>

#include "platform/app.h"
#include "wizard/FileSet.h"
#include "wizard/Main.h"

void TMainForm::BindFileSetMenu() {
  FileOpen->setEnabled(true);
  FileSave->setEnabled(true);
  // A failure is shown in the standard error box; the wizard is then left as it was.
  connect(FileOpen, &QAction::triggered, this, [this] {
    try {
      FileOpenClick();
    } catch (const Exception& e) {
      Application->ShowException(e);
    }
  });
  connect(FileSave, &QAction::triggered, this, [this] {
    try {
      FileSaveClick();
    } catch (const Exception& e) {
      Application->ShowException(e);
    }
  });
}

void TMainForm::FileOpenClick() {
  {
    TFileSetModule module(this);
    module.LoadFileSet("");
  }
  RefreshWizard();
}

void TMainForm::FileSaveClick() {
  {
    TFileSetModule module(this);
    module.SaveFileSet("");
  }
  RefreshWizard();
}

void TMainForm::LoadCommandLineFileSet() {
  if (ParamCount() < 1) return;
  try {
    TFileSetModule module(this);
    module.LoadFileSet(ParamStr(1));
  } catch (const Exception& e) {
    Application->ShowException(e);
  }
}
