// The OS layer's clock reading, private to the library: the time of day as unsigned
// 32-bit microseconds at millisecond resolution since the start of the second of the
// first reading. Inline, so that QOVA_OS_Time_GetNs, QOVA_Time_Get and the play
// position each read the clock and do the arithmetic in one function, with no call but
// the system's; the base is recorded out of line, once.
#ifndef QOVA_OS_CLOCK_H
#define QOVA_OS_CLOCK_H

#include <sys/time.h>

#include <atomic>

#pragma GCC visibility push(hidden)

namespace QOVA
{
namespace osclock
{

// The whole seconds of the first reading, valid once sBasePublished is 1.
extern std::atomic<unsigned int> sBasePublished;
extern std::atomic<unsigned int> sBaseSeconds;

// Records the base on the first reading (two first readings at once agree on one)
// and returns it.
unsigned int recordBase(unsigned int nowSeconds);

inline unsigned int microseconds()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    const unsigned int seconds = static_cast<unsigned int>(now.tv_sec);
    const unsigned int base = sBasePublished.load(std::memory_order_acquire)
                                  ? sBaseSeconds.load(std::memory_order_relaxed)
                                  : recordBase(seconds);

    // Unsigned 32-bit throughout: the value wraps every 2^32 microseconds by design.
    const unsigned int ms = (seconds - base) * 1000u + static_cast<unsigned int>(now.tv_usec) / 1000u;
    return ms * 1000u;
}

// Milliseconds on the same base: divided after the microsecond value has wrapped, so
// they restart with it.
inline unsigned int milliseconds()
{
    return microseconds() / 1000u;
}

} // namespace osclock
} // namespace QOVA

#pragma GCC visibility pop

#endif
