// The time of day of the whole process, the plug-in's included: qova-host defines
// every entry of the C library that reads it and exports them, so the dynamic loader
// binds every library's reference to them ahead of the C library's (the shipped
// library binds only its thread, loader and stat calls to fixed symbol versions, not
// the time of day; an unversioned definition in the program satisfies a versioned
// reference). The entries: gettimeofday, clock_gettime of CLOCK_REALTIME and
// CLOCK_REALTIME_COARSE (every other clock is the system's), time, and on the 32-bit
// target the 64-bit-time forms a program built with _TIME_BITS=64 calls instead
// (__gettimeofday64, __clock_gettime64, __time64). While a simulated clock is followed
// each gives that clock's time of day; otherwise each calls the system's own entry,
// found once through the loader. While a shift is set (time_of_day_shift.h), each
// adds it to the time of day, on either clock.
//
// Linked into the program only: the test binaries wrap gettimeofday at link time.
#ifndef QOVA_HOST_TIME_OF_DAY_H
#define QOVA_HOST_TIME_OF_DAY_H

#include "common/simulated_clock.h"
#include "common/time_of_day_shift.h"

namespace QOVA
{

// Makes the time of day follow `clock` from now on, or the system's again for null.
// `clock` must outlive the time it is followed. Not thread-safe against readers on
// other threads: call it while no other thread reads the time.
void followSimulatedClock(const SimulatedClock *clock);

// Adds `shift` to the time of day from now on, or nothing again for null. `shift`
// must outlive the time it is set; as for followSimulatedClock, not thread-safe.
void shiftTimeOfDay(const TimeOfDayShift *shift);

} // namespace QOVA

#endif
