// The clock a run is timed by: the system's monotonic clock and real sleeps, or the
// simulated clock (simulated_clock.h), which the process's time of day then follows
// (time_of_day.h), so that the plug-in reads it unchanged. Every time the run loop
// takes and every wait it makes goes through here.
#ifndef QOVA_HOST_HOST_CLOCK_H
#define QOVA_HOST_HOST_CLOCK_H

#include <memory>

#include "simulated_clock.h"

namespace QOVA
{

class HostClock
{
  public:
    // The real clock.
    HostClock();
    // A simulated clock, followed by the time of day until destruction.
    explicit HostClock(const SimulatedClockSettings &settings);
    ~HostClock();
    HostClock(const HostClock &) = delete;
    HostClock &operator=(const HostClock &) = delete;

    bool simulated() const { return mSimulated != nullptr; }

    // Monotonic nanoseconds.
    unsigned long long nowNs() const;

    // Sleeps `ms` milliseconds (really, or by advancing the simulated clock, with its
    // jitter and pace). A signal cuts a real sleep short.
    void sleepMs(unsigned int ms);

    // Moves a simulated clock on by `ns` at once; the real clock cannot be moved.
    void skip(unsigned long long ns);

  private:
    std::unique_ptr<SimulatedClock> mSimulated;
};

} // namespace QOVA

#endif
