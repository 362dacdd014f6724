// The process's time of day: the simulated clock's while one is followed.
#include "common/time_of_day.h"

#include <dlfcn.h>
#include <stddef.h>
#include <sys/time.h>

namespace
{

const QOVA::SimulatedClock *gFollowed = nullptr;

typedef int (*TimeOfDayFunction)(struct timeval *, void *);

// The definition that this one hides: the C library's, or a sanitizer runtime's
// that forwards to it.
TimeOfDayFunction systemTimeOfDay()
{
    static const TimeOfDayFunction system =
        reinterpret_cast<TimeOfDayFunction>(dlsym(RTLD_NEXT, "gettimeofday"));
    return system;
}

} // namespace

namespace QOVA
{

void followSimulatedClock(const SimulatedClock *clock)
{
    systemTimeOfDay(); // resolved before any reading needs it
    gFollowed = clock;
}

bool timeOfDayIsSimulated()
{
    return gFollowed != nullptr;
}

} // namespace QOVA

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    if (!gFollowed)
        return systemTimeOfDay()(tv, tz);
    *tv = gFollowed->timeOfDay();
    return 0;
}
