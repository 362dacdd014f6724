// The process's time of day: the simulated clock's while one is followed, and shifted
// on purpose while a shift is set.
#include "common/time_of_day.h"

#include <dlfcn.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "common/monotonic_time.h"

namespace
{

const QOVA::SimulatedClock *gFollowed = nullptr;
const QOVA::TimeOfDayShift *gShift = nullptr;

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

const long long kNsPerSecond = 1000000000;

// The time of day of `clock` (one of the real-time clocks) as the host makes it, in
// nanoseconds since the epoch: the simulated clock's, or the system's, with the
// shift added. False when the host does neither: the system's entry answers.
bool hostTimeOfDayNs(clockid_t clock, long long *ns)
{
    if (!gFollowed && !gShift)
        return false;
    if (gFollowed)
        *ns = static_cast<long long>(gFollowed->timeOfDayNs());
    else
    {
        struct timespec now;
        systemClockGetTime()(clock, &now);
        *ns = static_cast<long long>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
    }
    if (gShift)
        *ns += gShift->offsetNs(gFollowed ? gFollowed->nowNs() : QOVA::monotonicNs());
    return true;
}

// `ns` split into whole seconds, rounded down, and the nanoseconds after them.
long long secondsOf(long long ns)
{
    return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

long nanosecondsOf(long long ns)
{
    return static_cast<long>(ns - secondsOf(ns) * kNsPerSecond);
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

void shiftTimeOfDay(const TimeOfDayShift *shift)
{
    systemClockGetTime();
    gShift = shift;
}

} // namespace QOVA

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    long long ns;
    if (!hostTimeOfDayNs(CLOCK_REALTIME, &ns))
        return systemGetTimeOfDay()(tv, tz);
    tv->tv_sec = static_cast<time_t>(secondsOf(ns));
    tv->tv_usec = nanosecondsOf(ns) / 1000;
    return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *tp) noexcept
{
    long long ns;
    if (!isRealTime(clock) || !hostTimeOfDayNs(clock, &ns))
        return systemClockGetTime()(clock, tp);
    tp->tv_sec = static_cast<time_t>(secondsOf(ns));
    tp->tv_nsec = nanosecondsOf(ns);
    return 0;
}

extern "C" time_t time(time_t *at) noexcept
{
    long long ns;
    if (!hostTimeOfDayNs(CLOCK_REALTIME, &ns))
        return systemTime()(at);
    const time_t now = static_cast<time_t>(secondsOf(ns));
    if (at)
        *at = now;
    return now;
}

#if defined(__i386__)
extern "C" int __gettimeofday64(TimeVal64 *tv, void *tz) noexcept
{
    long long ns;
    if (!hostTimeOfDayNs(CLOCK_REALTIME, &ns))
    {
        static const auto entry = systemEntry<int (*)(TimeVal64 *, void *)>("__gettimeofday64");
        return entry(tv, tz);
    }
    tv->tv_sec = secondsOf(ns);
    tv->tv_usec = nanosecondsOf(ns) / 1000;
    return 0;
}

extern "C" int __clock_gettime64(clockid_t clock, TimeSpec64 *tp) noexcept
{
    long long ns;
    if (!isRealTime(clock) || !hostTimeOfDayNs(clock, &ns))
    {
        static const auto entry = systemEntry<int (*)(clockid_t, TimeSpec64 *)>("__clock_gettime64");
        return entry(clock, tp);
    }
    tp->tv_sec = secondsOf(ns);
    tp->tv_nsec = static_cast<int32_t>(nanosecondsOf(ns));
    tp->padding = 0;
    return 0;
}

extern "C" int64_t __time64(int64_t *at) noexcept
{
    long long ns;
    if (!hostTimeOfDayNs(CLOCK_REALTIME, &ns))
    {
        static const auto entry = systemEntry<int64_t (*)(int64_t *)>("__time64");
        return entry(at);
    }
    const int64_t now = secondsOf(ns);
    if (at)
        *at = now;
    return now;
}
#endif
