// What qova-host prints: the plug-in's description, the progress line, --info, the
// summary of a run and an error, as text or as one JSON object. Reads the settings,
// the plug-in's information and the run's report as they are, field by field nowhere
// else.
#ifndef QOVA_HOST_SUMMARY_H
#define QOVA_HOST_SUMMARY_H

#include <string>
#include <vector>

#include "host_info.h"
#include "host_options.h"
#include "plugin_loader.h"
#include "run_loop.h"
#include "verdict.h"

namespace QOVA
{

// The version of the JSON objects' shape: raised when a key changes meaning or goes.
const int kJsonSchema = 3;

struct PoolFigures
{
    int bytesPeak = 0;
    int blocksPeak = 0; // block pool only
    int blocks = 0;
    int blockSize = 0;
};

// A recording as its file holds it.
struct WavFigures
{
    std::string path; // empty: no recording
    unsigned long long frames = 0;        // whole frames the file holds
    unsigned long long missingFrames = 0; // played but not in the file
    unsigned long long staleFrames = 0;   // of the file's frames, those played from a ring not refreshed
};

// Everything a finished run reports.
struct RunReport
{
    explicit RunReport(const HostSettings &s) : settings(s) {}

    const HostSettings &settings;
    PluginInfo plugin;
    RunMeasures run;
    double wallSeconds = 0; // from the program's start to the summary
    PoolFigures pool;
    WavFigures wav;
    std::vector<std::string> warnings; // each one line, as printed on standard error
    Verdict verdict;
};

// The lines printed before the run: the plug-in and the settings.
std::string describeRun(const PluginInfo &plugin, const HostSettings &settings);

// The progress line, without line end or carriage return. `played` and `written`
// both count frames from the run's start; a CPU share below 0 (a simulated run, which
// measures no real time) is left out.
std::string progressLine(double seconds, unsigned long long played, unsigned long long written, double driftPpm,
                         double cpuPercent);

// --info: the plug-in, its drivers, the settings and each format's ring, as text
// lines or as one JSON object and a line end.
std::string infoText(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings);
std::string infoJson(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings);

// The summary as text lines, ending with the verdict and every failure.
std::string summaryText(const RunReport &report);

// The report as one JSON object and a line end.
std::string summaryJson(const RunReport &report);

// A load or usage error as one JSON object and a line end: "ok" false and the
// message under "error", `kind` ("usage", "plugin" or "output") under "error_kind".
std::string errorJson(const std::string &kind, const std::string &message);

// The verdict in a word or two: "ok", "limits broken" or "failed".
std::string verdictWord(const Verdict &verdict);

// The drift limit in force: --max-drift-ppm, or the bound the clock allows.
double driftLimitPpm(const RunReport &report);

} // namespace QOVA

#endif
