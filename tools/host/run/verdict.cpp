// The verdict on a run.
#include "run/verdict.h"

#include <math.h>
#include <stdio.h>

#include "common/exit_status.h"

namespace QOVA
{

RunFigures runFigures(const RunCounts &counts, unsigned int firstPeriodUnderruns, double cpuPercent)
{
    RunFigures figures;
    figures.underruns = counts.underruns - firstPeriodUnderruns;
    figures.driftPpm = counts.driftPpm;
    figures.driftBoundPpm = counts.driftBoundPpm;
    figures.cpuPercent = cpuPercent;
    return figures;
}

double driftLimitPpm(const HostSettings &settings, double clockBoundPpm)
{
    return settings.maxDriftPpm >= 0 ? settings.maxDriftPpm : clockBoundPpm;
}

std::vector<BrokenLimit> judgeRun(const RunFigures &figures, const HostSettings &limits)
{
    std::vector<BrokenLimit> broken;
    const unsigned int maxUnderruns = static_cast<unsigned int>(limits.maxUnderruns);
    if (figures.underruns > maxUnderruns)
        broken.push_back({"underruns", static_cast<double>(figures.underruns), static_cast<double>(maxUnderruns)});
    const double driftLimit = driftLimitPpm(limits, figures.driftBoundPpm);
    if (fabs(figures.driftPpm) > driftLimit)
        broken.push_back({"drift_ppm", figures.driftPpm, driftLimit});
    if (limits.maxCpuPercent >= 0 && figures.cpuPercent > limits.maxCpuPercent)
        broken.push_back({"cpu_percent", figures.cpuPercent, limits.maxCpuPercent});
    return broken;
}

std::string brokenLimitText(const BrokenLimit &broken)
{
    char text[160];
    if (broken.name == "underruns")
        snprintf(text, sizeof(text), "underruns %.0f after the first period, limit %.0f (over by %.0f)", broken.value,
                 broken.limit, broken.value - broken.limit);
    else if (broken.name == "drift_ppm")
        snprintf(text, sizeof(text), "drift %+.1f ppm, limit +-%.1f (over by %.1f)", broken.value, broken.limit,
                 fabs(broken.value) - broken.limit);
    else
        snprintf(text, sizeof(text), "host cpu %.2f %% of one core, limit %.2f (over by %.2f)", broken.value,
                 broken.limit, broken.value - broken.limit);
    return text;
}

void Verdict::addBrokenLimits(const std::vector<BrokenLimit> &broken)
{
    for (const BrokenLimit &b : broken)
    {
        Failure failure;
        failure.kind = FAILURE_LIMIT;
        failure.name = b.name;
        failure.reason = brokenLimitText(b);
        failure.value = b.value;
        failure.limit = b.limit;
        mFailures.push_back(failure);
    }
}

void Verdict::addOutputFailure(const std::string &name, const std::string &reason)
{
    Failure failure;
    failure.name = name;
    failure.reason = reason;
    mFailures.push_back(failure);
}

int Verdict::exitStatus() const
{
    int status = kExitOk;
    for (const Failure &f : mFailures)
    {
        if (f.kind != FAILURE_LIMIT)
            return kExitFailure;
        status = kExitNotPassed;
    }
    return status;
}

} // namespace QOVA
