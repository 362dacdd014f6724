// The progress line a run shows while it goes (-v, or a terminal).
#ifndef QOVA_HOST_PROGRESS_LINE_H
#define QOVA_HOST_PROGRESS_LINE_H

#include <string>

namespace QOVA
{

// The line, without line end or carriage return. `played` and `written` both count
// frames from the run's start; the drift is shown against the limit it is judged by
// at this point of the run (the clock's bound is wide early on and narrows as the run
// goes); a CPU share below 0 (a simulated run, which measures no real time) is left
// out.
std::string progressLine(double seconds, unsigned long long played, unsigned long long written, double driftPpm,
                         double driftLimitPpm, double cpuPercent);

} // namespace QOVA

#endif
