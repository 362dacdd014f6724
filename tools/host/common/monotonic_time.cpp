// The system's monotonic time.
#include "common/monotonic_time.h"

#include <time.h>

namespace QOVA
{

unsigned long long monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication, so the product is formed in at least 64
    // bits whatever time_t is.
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
}

double monotonicSeconds()
{
    return monotonicNs() * 1e-9;
}

} // namespace QOVA
