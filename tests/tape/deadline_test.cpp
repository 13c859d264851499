// Every tape test, the pending commands above all, fails rather than hangs.
#include "deadline.h"

INSTALL_TEST_DEADLINE();
