// The run's clock, real or simulated.
#include "host_clock.h"

#include <time.h>

#include "qova_os.h"
#include "time_of_day.h"

namespace QOVA
{

// Sends each call to the simulated clock when mSimulated is set, else to the system; this
// constructor leaves it null.
HostClock::HostClock() {}

HostClock::HostClock(const SimulatedClockSettings &settings) : mSimulated(new SimulatedClock(settings))
{
    followSimulatedClock(mSimulated.get());
}

HostClock::~HostClock()
{
    // Must come before the member's own destruction, which frees the clock the time of day reads.
    if (mSimulated)
        followSimulatedClock(nullptr);
}

unsigned long long HostClock::nowNs() const
{
    if (mSimulated)
        return mSimulated->nowNs();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
}

void HostClock::sleepMs(unsigned int ms)
{
    // The ull factor keeps the product from wrapping at 4295 ms and above.
    if (mSimulated)
        mSimulated->wait(ms * 1000000ull);
    else
        QOVA_Time_Sleep(ms);
}

void HostClock::skip(unsigned long long ns)
{
    if (mSimulated)
        mSimulated->advance(ns);
}

} // namespace QOVA
