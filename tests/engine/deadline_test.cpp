// Every engine test, the pool's and the readers' above all, fails rather than hangs.
#include "deadline.h"

INSTALL_TEST_DEADLINE();
