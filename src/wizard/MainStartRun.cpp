// Starting the job of the active tab.
#include <QTabWidget>

#include "wizard/Main.h"
#include "wizard/Status.h"

void TMainForm::StartRun() {
  auto* form = new TStatusForm(this);
  QWidget* sheet = MainPage->currentWidget();
  form->RunKind = sheet == BackupSheet ? RK_Backup : sheet == RestoreSheet ? RK_Restore : RK_Verify;
  TStatusForm::ShowModal(form);
}
