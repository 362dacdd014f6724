// The work of one check process (check_process.h): the pending checks of one group,
// run against the plug-in in the table's order, each reported on the channel as it
// begins and as it ends. A check whose needs did not pass is skipped. A check after
// which the plug-in has left a process of its own (still running, or ended and never
// waited for) fails, and the check process ends there, so that the runner ends its
// process group, that process with it, and runs the rest of the group in a new one.
#ifndef QOVA_HOST_CHECK_GROUP_H
#define QOVA_HOST_CHECK_GROUP_H

#include <stddef.h>

#include <string>

#include "check/check_ledger.h"
#include "check/check_target.h"

namespace QOVA
{

// Runs the pending checks of the group [first, end) of `ledger` (the check process's
// own copy) against the library at `pluginPath`, reporting on `channel`. A write to
// the channel that fails ends the process with exit status 2.
void runGroupChecks(const std::string &pluginPath, const CheckOptions &options, size_t first, size_t end,
                    CheckLedger ledger, int channel);

} // namespace QOVA

#endif
