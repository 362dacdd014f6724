// The verdict on a run.
#include "run/verdict.h"

#include <math.h>

#include "common/exit_status.h"
#include "common/text_format.h"

namespace QOVA
{

// Turns a run's measurements into figures, holds these against the limits and gathers what failed
// into one list. The figures from runFigures() go through judgeLimits(), whose results, kept or
// broken, are passed to Verdict::addBrokenLimits(); output failures join the same list. The exit
// status and the lookup by name are read from that list, so they reflect only what has been added
// by then.
RunFigures runFigures(const RunMeasures &run)
{
    RunFigures figures;
    figures.underruns = run.counts.underruns - run.firstPeriodUnderruns;
    figures.driftPpm = run.counts.driftPpm;
    figures.driftBoundPpm = run.counts.driftBoundPpm;
    figures.resyncs = run.counts.resyncs;
    figures.resyncsExplained = run.counts.clockWraps;
    // The condition adds 0 or 1: one clock wrap and two clock steps reached explain three resyncs.
    for (const EventRecord &e : run.events)
        figures.resyncsExplained += e.reached && e.event.kind == EVENT_CLOCK_STEP;
    figures.cpuPercent = run.cpuPercent;
    return figures;
}

// A negative setting means that no limit was given, so 0 is a real limit that allows no drift at
// all.
double driftLimitPpm(const HostSettings &settings, double clockBoundPpm)
{
    return settings.maxDriftPpm >= 0 ? settings.maxDriftPpm : clockBoundPpm;
}

std::vector<JudgedLimit> judgeLimits(const RunFigures &figures, const HostSettings &limits)
{
    std::vector<JudgedLimit> judged;
    const double maxUnderruns = limits.maxUnderruns;
    judged.push_back({"underruns", static_cast<double>(figures.underruns), maxUnderruns,
                      figures.underruns > maxUnderruns});
    const double driftLimit = driftLimitPpm(limits, figures.driftBoundPpm);
    // The signed drift is kept for the report and only its size is judged: -12.5 against 10 is
    // broken, while exactly 10 passes.
    judged.push_back({"drift_ppm", figures.driftPpm, driftLimit, fabs(figures.driftPpm) > driftLimit});
    const double maxResyncs = limits.maxResyncs >= 0 ? limits.maxResyncs : figures.resyncsExplained;
    judged.push_back({"resyncs", static_cast<double>(figures.resyncs), maxResyncs, figures.resyncs > maxResyncs});
    if (limits.maxCpuPercent >= 0)
        judged.push_back({"cpu_percent", figures.cpuPercent, limits.maxCpuPercent,
                          figures.cpuPercent > limits.maxCpuPercent});
    return judged;
}

std::string limitText(const JudgedLimit &l)
{
    std::string text;
    int decimals = 0;
    if (l.name == "underruns")
        text = formatText("underruns %.0f after the first period, limit %.0f", l.value, l.limit);
    else if (l.name == "drift_ppm")
    {
        text = formatText("drift %+.1f ppm, limit +-%.1f", l.value, l.limit);
        decimals = 1;
    }
    else if (l.name == "resyncs")
        text = formatText("resyncs %.0f, limit %.0f", l.value, l.limit);
    else
    {
        text = formatText("host cpu %.2f %% of one core, limit %.2f", l.value, l.limit);
        decimals = 2;
    }
    // The excess of a drift is taken from its size, so -12.5 ppm against 10 reads as over by 2.5,
    // not -22.5.
    const double over = l.name == "drift_ppm" ? fabs(l.value) - l.limit : l.value - l.limit;
    return l.broken ? text + formatText(" (over by %.*f)", decimals, over) : text;
}

void Verdict::addBrokenLimits(const std::vector<JudgedLimit> &limits)
{
    for (const JudgedLimit &l : limits)
    {
        if (!l.broken)
            continue;
        Failure failure;
        failure.kind = FAILURE_LIMIT;
        failure.name = l.name;
        failure.reason = limitText(l);
        failure.value = l.value;
        failure.limit = l.limit;
        mFailures.push_back(failure);
    }
}

void Verdict::addOutputFailure(const std::string &name, const std::string &reason)
{
    // The kind keeps its default, FAILURE_OUTPUT, which exitStatus() relies on.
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
        // One output failure outranks any number of broken limits, wherever it stands in the list.
        if (f.kind != FAILURE_LIMIT)
            return kExitFailure;
        status = kExitNotPassed;
    }
    return status;
}

// The pointer leads into mFailures, so adding another failure can invalidate it.
const Failure *Verdict::failureOf(const std::string &name) const
{
    for (const Failure &f : mFailures)
        if (f.name == name)
            return &f;
    return nullptr;
}

} // namespace QOVA
