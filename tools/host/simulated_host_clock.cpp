// The simulated clock as the run loop's.
#include "simulated_host_clock.h"

#include "time_of_day.h"

namespace QOVA
{

SimulatedHostClock::SimulatedHostClock(const SimulatedClockSettings &settings) : mClock(settings)
{
    followSimulatedClock(&mClock);
}

SimulatedHostClock::~SimulatedHostClock()
{
    followSimulatedClock(nullptr);
}

void SimulatedHostClock::sleepMs(unsigned int ms)
{
    mClock.wait(ms * 1000000ull);
}

} // namespace QOVA
