// Judges a finished run by its limits, so a CI job can trust the exit status.
#ifndef QOVA_HOST_VERDICT_H
#define QOVA_HOST_VERDICT_H

#include <string>
#include <vector>

namespace QOVA
{

struct RunLimits
{
    unsigned int maxUnderruns = 0; // outside the first period, whose wake-up may come late
    double maxDriftPpm = -1;       // below 0: the bound the millisecond clock allows
    double maxCpuPercent = -1;     // below 0: not checked
};

// What a run measured that the limits look at.
struct RunFigures
{
    unsigned int underruns = 0;          // after the first period
    double driftPpm = 0;
    double driftBoundPpm = 0;            // from the clock's resolution over the run
    double cpuPercent = 0;
};

struct BrokenLimit
{
    std::string name; // "underruns", "drift_ppm", "cpu_percent"
    double value = 0;
    double limit = 0;
};

// The limits the figures break, in the order above; empty: the run passed. Drift is
// judged by its size, either way.
std::vector<BrokenLimit> judgeRun(const RunFigures &figures, const RunLimits &limits);

// One line per broken limit, "underruns 3, limit 0", without line end.
std::string brokenLimitText(const BrokenLimit &broken);

} // namespace QOVA

#endif
