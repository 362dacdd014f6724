// The system's monotonic time, read in one place: the host's run clock, the
// simulated clock's pacing at a set speed and the conformance run's timings.
#ifndef QOVA_HOST_MONOTONIC_TIME_H
#define QOVA_HOST_MONOTONIC_TIME_H

namespace QOVA
{

// CLOCK_MONOTONIC in nanoseconds; never goes backwards.
unsigned long long monotonicNs();

// The same in seconds.
double monotonicSeconds();

} // namespace QOVA

#endif
