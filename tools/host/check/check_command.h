// qova-host --check: the checks run against the plug-in, the report on standard
// output (text, or one JSON object), JUnit XML where asked; or, with --list, the list
// of the checks. The JUnit file is opened
// before the checks, as a run's outputs are, and written before the report, so that
// the report's verdict and status include its failure.
#ifndef QOVA_HOST_CHECK_COMMAND_H
#define QOVA_HOST_CHECK_COMMAND_H

#include <signal.h>

#include <vector>

#include "common/host_settings.h"

namespace QOVA
{

// Runs the `selected` checks (a flag a row of the table, see check_selection.h) as
// `settings` say (the plug-in, --json, --junit, --check-timeout), or with --list lists
// them; `stop` as for runConformance. Returns the exit status (see
// conformanceStatus; 0 for the list).
int runCheckCommand(const HostSettings &settings, const std::vector<bool> &selected, const volatile sig_atomic_t *stop);

} // namespace QOVA

#endif
