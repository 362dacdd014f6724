// The engine clock from gettimeofday.
#include "c_clock.h"

#include <stddef.h>
#include <sys/time.h>

// The second of the first reading plus one; 0 until then. (A time of day of
// 2^32 - 1 s, in 2106, would read as unrecorded.)
static unsigned int gBaseSecondPlusOne = 0;

unsigned int engineMilliseconds(void)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    const unsigned int second = (unsigned int)now.tv_sec;
    unsigned int base = __atomic_load_n(&gBaseSecondPlusOne, __ATOMIC_ACQUIRE);
    if (base == 0)
    {
        unsigned int unrecorded = 0;
        if (__atomic_compare_exchange_n(&gBaseSecondPlusOne, &unrecorded, second + 1, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            base = second + 1;
        else
            base = unrecorded; // another thread recorded it first
    }
    const unsigned int micros = ((second - (base - 1)) * 1000u + (unsigned int)now.tv_usec / 1000u) * 1000u;
    return micros / 1000u;
}
