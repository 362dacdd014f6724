// The time of day shifted on purpose.
#include "common/time_of_day_shift.h"

#include <cmath>

namespace QOVA
{

// Keeps drift and clock steps as settings and computes the whole offset afresh for each reading
// from the time since start().
TimeOfDayShift::TimeOfDayShift(double driftPpm, const std::vector<ClockEvent> &events) : mDriftPpm(driftPpm)
{
    for (const ClockEvent &e : events)
        if (e.kind == EVENT_CLOCK_STEP)
            mSteps.push_back(
                {static_cast<unsigned long long>(std::llround(e.atSeconds * 1e9)), std::llround(e.stepSeconds * 1e9)});
}

void TimeOfDayShift::start(unsigned long long monotonicNs)
{
    mStartNs = monotonicNs;
    mStarted = true;
}

long long TimeOfDayShift::offsetNs(unsigned long long monotonicNs) const
{
    // An earlier reading would wrap the unsigned subtraction below to a huge elapsed time.
    if (!mStarted || monotonicNs < mStartNs)
        return 0;
    const unsigned long long elapsed = monotonicNs - mStartNs;
    // 50 ppm after 2 s gives 2e9 * 50 * 1e-6 = 100000 ns.
    long long offset = std::llround(static_cast<double>(elapsed) * mDriftPpm * 1e-6);
    for (const Step &step : mSteps)
        if (step.atNs <= elapsed)
            offset += step.byNs;
    return offset;
}

} // namespace QOVA
