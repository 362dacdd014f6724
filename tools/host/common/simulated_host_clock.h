// The run loop's clock when a run is simulated: the monotonic time and the sleeps are
// the simulated clock's (simulated_clock.h), which the process's time of day follows
// while this object lives (time_of_day.h), so that the plug-in reads it unchanged.
// CPU time stays the process's real one.
#ifndef QOVA_HOST_SIMULATED_HOST_CLOCK_H
#define QOVA_HOST_SIMULATED_HOST_CLOCK_H

#include "common/host_clock.h"
#include "common/simulated_clock.h"

namespace QOVA
{

class SimulatedHostClock : public HostClock
{
  public:
    explicit SimulatedHostClock(const SimulatedClockSettings &settings);
    ~SimulatedHostClock() override;
    SimulatedHostClock(const SimulatedHostClock &) = delete;
    SimulatedHostClock &operator=(const SimulatedHostClock &) = delete;

    unsigned long long nowNs() override { return mClock.nowNs(); }
    // A wait of `ms` with the clock's jitter and pace.
    void sleepMs(unsigned int ms) override;
    double cpuSeconds() override { return mSystem.cpuSeconds(); }

    // Moves the clock on by `ns` at once.
    void skip(unsigned long long ns) { mClock.advance(ns); }

  private:
    SimulatedClock mClock;
    SystemClock mSystem;
};

} // namespace QOVA

#endif
