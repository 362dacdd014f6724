// The position the interface calls for.
#include "check/position_reference.h"

#include <math.h>

#include <initializer_list>

namespace QOVA
{

namespace
{

const double kProductCycle = 4294967296.0; // the 32-bit product of milliseconds and rate
const double kPositionCycleExact = kProductCycle / 1000;

} // namespace

double engineClockMs(unsigned int seconds, unsigned int micros)
{
    // Whole milliseconds times 1000, in 32 bits, as the clock computes its microseconds.
    const unsigned int counted = seconds * 1000000u + micros / 1000u * 1000u;
    return counted / 1000u + (micros % 1000u) / 1000.0;
}

double expectedPosition(double clockMs, unsigned int rate)
{
    const double product = clockMs * rate; // below 2^53: exact to far below a frame
    return (product - floor(product / kProductCycle) * kProductCycle) / 1000;
}

double positionError(unsigned int position, double expected)
{
    double error = position - expected;
    for (double acrossWrap : {error - kPositionCycleExact, error + kPositionCycleExact})
        if (fabs(acrossWrap) < fabs(error))
            error = acrossWrap;
    return error;
}

double positionTolerance(unsigned int rate)
{
    return rate / 1000.0 + 1;
}

} // namespace QOVA
