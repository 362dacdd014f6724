// A run as JUnit XML (--junit with a run), for CI systems that read test reports:
// one suite, "run", whose properties name the plug-in and the settings, with a test
// case per limit the run was held to (classname qova-host.run.limits: underruns,
// drift_ppm, resyncs, and cpu_percent, skipped unless --max-cpu gives it) and one per
// output asked for (qova-host.run.outputs: wav, trace, chart). A broken limit or a
// failed output fails its case with the reason the verdict gives; a kept one passes
// with its figures. The JUnit file itself is written last, so it holds no case of
// its own: a failure to write it is in the summary, the JSON and the exit status.
#ifndef QOVA_HOST_RUN_JUNIT_H
#define QOVA_HOST_RUN_JUNIT_H

#include <string>

#include "common/host_settings.h"
#include "run/run_report.h"

namespace QOVA
{

// The finished run, with its limits and verdict in.
std::string runJunit(const RunReport &report);

// A run that could not start or was stopped by the plug-in: one case, "run", failed
// with `message`.
std::string failedRunJunit(const HostSettings &settings, const std::string &message);

} // namespace QOVA

#endif
