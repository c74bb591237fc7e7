/*
 * Clears and reads back the process's dumpable flag through prctl.
 */
#include "base/game/processhardening.h"

#include <sys/prctl.h>

bool ProcessHardening::apply()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool ProcessHardening::isDumpable()
{
    // A failed query, -1, also counts as dumpable.
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
}
