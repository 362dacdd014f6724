// Judges a finished run: by its limits, and by every output it had to write, into
// one list of failures that gives the exit status, the text verdict and the JSON's
// "ok", so a CI job can trust any of them.
#ifndef QOVA_HOST_VERDICT_H
#define QOVA_HOST_VERDICT_H

#include <string>
#include <vector>

#include "common/host_settings.h"
#include "run/run_counts.h"

namespace QOVA
{

// What a run measured that the limits look at.
struct RunFigures
{
    unsigned int underruns = 0;          // after the first period
    double driftPpm = 0;
    double driftBoundPpm = 0;            // from the clock's resolution and wraps over the run
    double cpuPercent = 0;
};

// The figures of a run's counts at its end, `firstPeriodUnderruns` of its underruns
// at the first pass (not judged), its CPU use as a share of one core.
RunFigures runFigures(const RunCounts &counts, unsigned int firstPeriodUnderruns, double cpuPercent);

struct BrokenLimit
{
    std::string name; // "underruns", "drift_ppm", "cpu_percent"
    double value = 0;
    double limit = 0;
};

// The drift a run is judged by: --max-drift-ppm when given, else `clockBoundPpm`,
// the bound the millisecond clock allows (RunCounts::driftBoundPpm).
double driftLimitPpm(const HostSettings &settings, double clockBoundPpm);

// The limits of `settings` (--max-underruns, --max-drift-ppm or else the clock's
// bound, --max-cpu when given) the figures break, in that order; empty: the run
// passed. Drift is judged by its size, either way.
std::vector<BrokenLimit> judgeRun(const RunFigures &figures, const HostSettings &settings);

// One line per broken limit, "underruns 3, limit 0", without line end.
std::string brokenLimitText(const BrokenLimit &broken);

enum FailureKind
{
    FAILURE_LIMIT, // a limit the run broke
    FAILURE_OUTPUT // an output that could not be written, was cut short or lost its reader
};

struct Failure
{
    FailureKind kind = FAILURE_OUTPUT;
    std::string name;   // the limit ("underruns", "drift_ppm", "cpu_percent") or the output ("wav", "trace", ...)
    std::string reason; // one line without the program's name or a line end
    double value = 0;   // limits: the figure and the limit it broke
    double limit = 0;
};

// Every way a run failed, in the order they were found.
class Verdict
{
  public:
    void addBrokenLimits(const std::vector<BrokenLimit> &broken);
    void addOutputFailure(const std::string &name, const std::string &reason);

    bool ok() const { return mFailures.empty(); }
    // kExitOk, kExitNotPassed when only limits broke, kExitFailure otherwise.
    int exitStatus() const;
    const std::vector<Failure> &failures() const { return mFailures; }

  private:
    std::vector<Failure> mFailures;
};

} // namespace QOVA

#endif
