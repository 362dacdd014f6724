// Everything a finished run reports, gathered as the run ends: the summary prints
// it, and each output finishes into it.
#ifndef QOVA_HOST_RUN_REPORT_H
#define QOVA_HOST_RUN_REPORT_H

#include <string>
#include <vector>

#include "common/host_settings.h"
#include "common/plugin_loader.h"
#include "run/run_counts.h"
#include "run/verdict.h"

namespace QOVA
{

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
    std::string header; // "plain" or "extensible"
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
    std::vector<JudgedLimit> limits;   // every limit the run was held to, kept or broken
    Verdict verdict;
};

} // namespace QOVA

#endif
