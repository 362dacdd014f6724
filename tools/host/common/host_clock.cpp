// The system's clocks.
#include "common/host_clock.h"

#include <sys/resource.h>

#include "common/monotonic_time.h"
#include "qova_os.h"

namespace QOVA
{

// Implements the host's clock on the system's own time sources, keeping no state between calls.
unsigned long long SystemClock::nowNs()
{
    return monotonicNs();
}

void SystemClock::sleepMs(unsigned int ms)
{
    QOVA_Time_Sleep(ms);
}

double SystemClock::cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // User 1 s and 500000 us plus system 0 s and 250000 us give 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace QOVA
