// The time of day of the whole process, the plug-in's included: qova-host defines
// gettimeofday itself and exports it, so the dynamic loader binds every library's
// reference to it ahead of the C library's (the shipped library binds only its
// thread, loader and stat calls to fixed symbol versions, not the time of day; an
// unversioned definition in the program satisfies a versioned reference). While a
// simulated clock is followed the time of day is that clock's; otherwise the call
// goes to the system's own gettimeofday, found once through the loader.
//
// Linked into the program only: the test binaries wrap gettimeofday at link time.
#ifndef QOVA_HOST_TIME_OF_DAY_H
#define QOVA_HOST_TIME_OF_DAY_H

#include "common/simulated_clock.h"

namespace QOVA
{

// Makes the time of day follow `clock` from now on, or the system's again for null.
// `clock` must outlive the time it is followed. Not thread-safe against readers on
// other threads: call it while no other thread reads the time.
void followSimulatedClock(const SimulatedClock *clock);

// True while a simulated clock is followed.
bool timeOfDayIsSimulated();

} // namespace QOVA

#endif
