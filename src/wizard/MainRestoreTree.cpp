// Reading a set's catalogue before a restore or a verify.
#include "wizard/Main.h"

// TODO(restore tree): reads the set's catalogue through a temporary engine and builds the
// restore tree. Replaced by the restore tree's own definition; until then the first Restore
// and Verify pages pass once their own checks do.
void TMainForm::ReadSetCatalog() {}
