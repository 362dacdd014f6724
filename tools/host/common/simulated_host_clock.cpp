// The simulated clock as the run loop's.
#include "common/simulated_host_clock.h"

#include "common/time_of_day.h"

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
