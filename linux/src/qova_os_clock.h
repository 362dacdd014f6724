// The OS layer's clock reading, private to the library: the time of day as unsigned
// 32-bit microseconds at millisecond resolution since the start of the second of the
// first reading. Inline, so that QOVA_OS_Time_GetNs and QOVA_Time_Get (and the play
// position, which calls QOVA_Time_Get and is optimised together with it) each read the
// clock and do the arithmetic in one function, with no call but the system's; the base
// is recorded out of line, once.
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

// The milliseconds since the start of the base second, modulo 2^32.
inline unsigned int unwrappedMilliseconds()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    const unsigned int seconds = static_cast<unsigned int>(now.tv_sec);
    const unsigned int base = sBasePublished.load(std::memory_order_acquire)
                                  ? sBaseSeconds.load(std::memory_order_relaxed)
                                  : recordBase(seconds);
    return (seconds - base) * 1000u + static_cast<unsigned int>(now.tv_usec) / 1000u;
}

// Unsigned 32-bit throughout: the value wraps every 2^32 microseconds by design.
inline unsigned int microseconds()
{
    return unwrappedMilliseconds() * 1000u;
}

// Milliseconds on the same base: the microsecond value divided by 1000, so they
// restart when it wraps. Below the first wrap the division gives the milliseconds
// back unchanged, and is skipped.
inline unsigned int milliseconds()
{
    const unsigned int ms = unwrappedMilliseconds();
    const unsigned int kBeforeWrap = 0xffffffffu / 1000u + 1; // 4,294,968: ms * 1000 wraps from here
    return ms < kBeforeWrap ? ms : ms * 1000u / 1000u;
}

} // namespace osclock
} // namespace QOVA

#pragma GCC visibility pop

#endif
