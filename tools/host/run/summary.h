// What a run prints: the lines before it, and its summary as text or as one JSON
// object, from the settings, the plug-in's information and the run's report as they
// are.
#ifndef QOVA_HOST_SUMMARY_H
#define QOVA_HOST_SUMMARY_H

#include <string>
#include <vector>

#include "common/host_settings.h"
#include "common/plugin_loader.h"
#include "run/run_report.h"
#include "run/verdict.h"

namespace QOVA
{

// The lines printed before the run: the plug-in and the settings.
std::string describeRun(const PluginInfo &plugin, const HostSettings &settings);

// The summary as text lines, ending with the verdict and every failure.
std::string summaryText(const RunReport &report);

// The report as one JSON object and a line end.
std::string summaryJson(const RunReport &report);

// The verdict in a word or two: "ok", "limits broken" or "failed".
std::string verdictWord(const Verdict &verdict);

// The drift limit in force: --max-drift-ppm, or the bound the clock allows.
double driftLimitPpm(const RunReport &report);

} // namespace QOVA

#endif
