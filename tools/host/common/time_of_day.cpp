// The process's time of day: the simulated clock's while one is followed.
#include "common/time_of_day.h"

#include <dlfcn.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

namespace
{

const QOVA::SimulatedClock *gFollowed = nullptr;

// The system's entry that a definition here hides: the C library's, or a sanitizer
// runtime's that forwards to it. Null where the C library has none (the 64-bit-time
// forms before glibc 2.34, which no plug-in there can call either).
template <typename Function> Function systemEntry(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

typedef int (*GetTimeOfDay)(struct timeval *, void *);
typedef int (*ClockGetTime)(clockid_t, struct timespec *);
typedef time_t (*Time)(time_t *);

GetTimeOfDay systemGetTimeOfDay()
{
    static const GetTimeOfDay entry = systemEntry<GetTimeOfDay>("gettimeofday");
    return entry;
}

ClockGetTime systemClockGetTime()
{
    static const ClockGetTime entry = systemEntry<ClockGetTime>("clock_gettime");
    return entry;
}

Time systemTime()
{
    static const Time entry = systemEntry<Time>("time");
    return entry;
}

bool isRealTime(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

// The simulated time of day, split as the C library's records hold it.
long long simulatedSeconds()
{
    return static_cast<long long>(gFollowed->timeOfDayNs() / 1000000000ull);
}

long simulatedNanoseconds()
{
    return static_cast<long>(gFollowed->timeOfDayNs() % 1000000000ull);
}

#if defined(__i386__)
// The records of the 64-bit-time entries on the 32-bit target, as glibc lays them out.
struct TimeVal64
{
    int64_t tv_sec;
    int64_t tv_usec;
};
struct TimeSpec64
{
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
#endif

} // namespace

namespace QOVA
{

void followSimulatedClock(const SimulatedClock *clock)
{
    // Resolved before any reading needs them.
    systemGetTimeOfDay();
    systemClockGetTime();
    systemTime();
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
        return systemGetTimeOfDay()(tv, tz);
    *tv = gFollowed->timeOfDay();
    return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *tp) noexcept
{
    if (!gFollowed || !isRealTime(clock))
        return systemClockGetTime()(clock, tp);
    tp->tv_sec = static_cast<time_t>(simulatedSeconds());
    tp->tv_nsec = simulatedNanoseconds();
    return 0;
}

extern "C" time_t time(time_t *at) noexcept
{
    if (!gFollowed)
        return systemTime()(at);
    const time_t now = static_cast<time_t>(simulatedSeconds());
    if (at)
        *at = now;
    return now;
}

#if defined(__i386__)
extern "C" int __gettimeofday64(TimeVal64 *tv, void *tz) noexcept
{
    if (!gFollowed)
    {
        static const auto entry = systemEntry<int (*)(TimeVal64 *, void *)>("__gettimeofday64");
        return entry(tv, tz);
    }
    tv->tv_sec = simulatedSeconds();
    tv->tv_usec = simulatedNanoseconds() / 1000;
    return 0;
}

extern "C" int __clock_gettime64(clockid_t clock, TimeSpec64 *tp) noexcept
{
    if (!gFollowed || !isRealTime(clock))
    {
        static const auto entry = systemEntry<int (*)(clockid_t, TimeSpec64 *)>("__clock_gettime64");
        return entry(clock, tp);
    }
    tp->tv_sec = simulatedSeconds();
    tp->tv_nsec = static_cast<int32_t>(simulatedNanoseconds());
    tp->padding = 0;
    return 0;
}

extern "C" int64_t __time64(int64_t *at) noexcept
{
    if (!gFollowed)
    {
        static const auto entry = systemEntry<int64_t (*)(int64_t *)>("__time64");
        return entry(at);
    }
    const int64_t now = simulatedSeconds();
    if (at)
        *at = now;
    return now;
}
#endif
