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
    double driftBoundPpm = 0;            // the clock's resolution and wraps over the run, the readings' brackets
    unsigned int resyncs = 0;
    unsigned int resyncsExplained = 0;   // steps of the time of day the run spans (see judgeLimits)
    double cpuPercent = 0;
};

// The figures of what a run measured.
RunFigures runFigures(const RunMeasures &run);

// One limit of a run and how the run kept it.
struct JudgedLimit
{
    std::string name; // "underruns", "drift_ppm", "resyncs", "cpu_percent"
    double value = 0;
    double limit = 0;
    bool broken = false;
};

// The drift a run is judged by: --max-drift-ppm when given, else `clockBoundPpm`,
// the bound the millisecond clock allows (RunCounts::driftBoundPpm).
double driftLimitPpm(const HostSettings &settings, double clockBoundPpm);

// Every limit of `settings`, in this order: --max-underruns; --max-drift-ppm, or
// else the clock's bound; --max-resyncs, or else the resyncs the run explains (steps
// of the time of day that the position's cycle does not: one for each wrap of the
// engine clock the run may span, which at a rate that is not a whole number of kHz
// is a resync, and one for each clock step asked for that the run reached);
// --max-cpu, only when given. Drift is judged by its size, either way.
std::vector<JudgedLimit> judgeLimits(const RunFigures &figures, const HostSettings &settings);

// One line, without line end: "underruns 3 after the first period, limit 0 (over
// by 3)", the part in brackets only for a broken limit.
std::string limitText(const JudgedLimit &limit);

enum FailureKind
{
    FAILURE_LIMIT, // a limit the run broke
    FAILURE_OUTPUT // an output that could not be written, was cut short or lost its reader
};

struct Failure
{
    FailureKind kind = FAILURE_OUTPUT;
    std::string name;   // the limit ("underruns", "drift_ppm", ...) or the output ("wav", "trace", ...)
    std::string reason; // one line without the program's name or a line end
    double value = 0;   // limits: the figure and the limit it broke
    double limit = 0;
};

// Every way a run failed, in the order they were found.
class Verdict
{
  public:
    // Adds those of `limits` that are broken.
    void addBrokenLimits(const std::vector<JudgedLimit> &limits);
    void addOutputFailure(const std::string &name, const std::string &reason);

    bool ok() const { return mFailures.empty(); }
    // kExitOk, kExitNotPassed when only limits broke, kExitFailure otherwise.
    int exitStatus() const;
    const std::vector<Failure> &failures() const { return mFailures; }
    // The failure of the output or limit `name`; null: none.
    const Failure *failureOf(const std::string &name) const;

  private:
    std::vector<Failure> mFailures;
};

} // namespace QOVA

#endif
