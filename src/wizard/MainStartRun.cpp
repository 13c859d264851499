// Starting the job of the active tab.
#include "wizard/Main.h"

// TODO(status window): runs the job of the active tab in the modal status window and returns
// once that window has closed. Replaced by the status window's own definition; until then
// Next on a tab's last page starts nothing.
void TMainForm::StartRun() {}
