// The host's simulated clock.
#include "common/simulated_clock.h"

#include <time.h>

#include "common/monotonic_time.h"

namespace QOVA
{

// Keeps simulated time in one counter, mNowNs, from which both time-of-day readings are derived,
// so the two clocks cannot drift apart. Waits move it on by their length plus jitter and, with a
// speed set, then sleep towards a real deadline. The sum checked here is 1700000000 + 400000000 +
// 31622400 = 2131622400, below 2147483647.
static_assert(SimulatedClock::kStartSecond + SimulatedClock::kMaxSkipSeconds + 366.0 * 24 * 3600 < 2147483647.0,
              "the simulated time of day fits a 32-bit time_t");

SimulatedClock::SimulatedClock(const SimulatedClockSettings &settings) : mSettings(settings)
{
    if (mSettings.speed > 0)
        mRealStartNs = monotonicNs();
}

struct timeval SimulatedClock::timeOfDay() const
{
    const unsigned long long us = (mNowNs - kStartNs) / 1000;
    struct timeval tv;
    tv.tv_sec = kStartSecond + static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    return tv;
}

unsigned long long SimulatedClock::timeOfDayNs() const
{
    return static_cast<unsigned long long>(kStartSecond) * 1000000000ull + (mNowNs - kStartNs);
}

void SimulatedClock::advance(unsigned long long ns)
{
    mNowNs += ns;
}

unsigned long long SimulatedClock::nextJitter()
{
    if (mSettings.jitterNs == 0)
        return 0;
    mRandom ^= mRandom << 13;
    mRandom ^= mRandom >> 7;
    mRandom ^= mRandom << 17;
    // The added 1 makes the limit itself reachable: a limit of 5 gives 0 to 5.
    return mRandom % (mSettings.jitterNs + 1);
}

unsigned long long SimulatedClock::wait(unsigned long long ns)
{
    const unsigned long long jitter = nextJitter();
    advance(ns + jitter);
    if (mSettings.speed > 0)
    {
        // Measured from construction, not from this wait, so oversleeping once shortens later
        // sleeps instead of adding up. At speed 10, 20 simulated seconds fall due 2 real seconds
        // after the start.
        const unsigned long long dueNs =
            mRealStartNs + static_cast<unsigned long long>((mNowNs - kStartNs) / mSettings.speed);
        const unsigned long long realNs = monotonicNs();
        if (dueNs > realNs)
        {
            const unsigned long long left = dueNs - realNs;
            struct timespec pause = {static_cast<time_t>(left / 1000000000ull),
                                     static_cast<long>(left % 1000000000ull)};
            nanosleep(&pause, nullptr); // a signal cuts it short; the caller sees its flag
        }
    }
    return jitter;
}

} // namespace QOVA
