// What the host does to the plug-in's time of day on purpose, beside the clock it
// follows (the system's, or the simulated one): from the start of a run on, the time
// of day runs `driftPpm` fast (below 0: slow) against the host's monotonic clock,
// and each clock step of the events moves it by its seconds at its time. The process's
// time-of-day entries (time_of_day.h) add offsetNs() to every reading, so the plug-in
// sees the shift without being told. Times are the host's monotonic clock: the
// simulated one on a simulated run, so a shifted run is deterministic too.
//
// Not thread-safe: start() must not run while another thread reads the time of day.
#ifndef QOVA_HOST_TIME_OF_DAY_SHIFT_H
#define QOVA_HOST_TIME_OF_DAY_SHIFT_H

#include <vector>

#include "common/host_settings.h"

namespace QOVA
{

class TimeOfDayShift
{
  public:
    // The drift and the clock steps of `events` (its stalls are the run loop's).
    TimeOfDayShift(double driftPpm, const std::vector<ClockEvent> &events);

    // True when there is a drift or a clock step: else the shift never moves the
    // time of day.
    bool moves() const { return mDriftPpm != 0 || !mSteps.empty(); }

    // The run starts at `monotonicNs`: the drift counts from here, the steps' times
    // too. Before it the shift is 0.
    void start(unsigned long long monotonicNs);

    // What to add to the time of day at `monotonicNs`, in nanoseconds: the drift since
    // the start (to the nearest nanosecond) and every step due by then.
    long long offsetNs(unsigned long long monotonicNs) const;

  private:
    struct Step
    {
        unsigned long long atNs; // after the start
        long long byNs;
    };

    double mDriftPpm;
    std::vector<Step> mSteps;
    bool mStarted = false;
    unsigned long long mStartNs = 0;
};

} // namespace QOVA

#endif
