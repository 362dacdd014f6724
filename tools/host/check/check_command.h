// qova-host --check: the checks run against the plug-in, the report on standard
// output (text, or one JSON object), JUnit XML where asked. The JUnit file is opened
// before the checks, as a run's outputs are, and written before the report, so that
// the report's verdict and status include its failure.
#ifndef QOVA_HOST_CHECK_COMMAND_H
#define QOVA_HOST_CHECK_COMMAND_H

#include <signal.h>

#include "common/host_settings.h"

namespace QOVA
{

// Runs the checks of `settings` (the plug-in, --json, --junit); `stop` as for
// runConformance. Returns the exit status (see conformanceStatus).
int runCheckCommand(const HostSettings &settings, const volatile sig_atomic_t *stop);

} // namespace QOVA

#endif
