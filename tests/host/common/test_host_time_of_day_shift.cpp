// The time of day shifted on purpose: nothing before the run starts, the drift from
// its start, each step from its time on.
#include <vector>

#include <gtest/gtest.h>

#include "common/time_of_day_shift.h"

using QOVA::ClockEvent;
using QOVA::TimeOfDayShift;

namespace
{

const unsigned long long kStart = 5000000000ull; // the run's first reading, monotonic
const long long kNsPerS = 1000000000;

ClockEvent step(double at, double by)
{
    ClockEvent e;
    e.atSeconds = at;
    e.stepSeconds = by;
    return e;
}

ClockEvent stall(double at, unsigned int ms)
{
    ClockEvent e;
    e.kind = QOVA::EVENT_STALL;
    e.atSeconds = at;
    e.stallMs = ms;
    return e;
}

} // namespace

TEST(TimeOfDayShift, DriftAndStepsCountFromTheRunsStart)
{
    TimeOfDayShift shift(250, {stall(1, 100), step(2, -3.5), step(2, 0.25), step(10, 1e-6)});
    EXPECT_TRUE(shift.moves());
    EXPECT_EQ(shift.offsetNs(kStart + 3 * kNsPerS), 0); // not started
    shift.start(kStart);
    const struct
    {
        unsigned long long afterNs;
        long long offsetNs;
    } cases[] = {
        {0, 0},
        {1000, 0},                                        // 0.25 ns of drift, rounded
        {2 * kNsPerS - 1, 500000},                        // the steps not due yet
        {2 * kNsPerS, 500000 - 3500000000 + 250000000},   // both at once
        {10 * kNsPerS, 2500000 - 3250000000 + 1000},      // the microsecond too
        {3600 * kNsPerS, 900000000 - 3250000000 + 1000},  // 0.9 s of drift in an hour
    };
    for (const auto &c : cases)
        EXPECT_EQ(shift.offsetNs(kStart + c.afterNs), c.offsetNs) << c.afterNs;
    EXPECT_EQ(shift.offsetNs(kStart - 1), 0); // before the start
}

TEST(TimeOfDayShift, ASlowClockAndStallsAloneMoveNothingButTheDrift)
{
    TimeOfDayShift slow(-1000, {});
    slow.start(kStart);
    EXPECT_EQ(slow.offsetNs(kStart + 10 * kNsPerS), -10000000);
    TimeOfDayShift stalls(0, {stall(1, 100)});
    EXPECT_FALSE(stalls.moves());
    stalls.start(kStart);
    EXPECT_EQ(stalls.offsetNs(kStart + 10 * kNsPerS), 0);
}
