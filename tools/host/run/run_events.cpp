// A run's steps and stalls as it goes.
#include "run/run_events.h"

#include <limits.h>

#include <algorithm>
#include <cmath>

namespace QOVA
{

namespace
{

// Follows each event through two calls that share mRecords and mStallMade, both indexed alike. At
// a wake-up, stallDue() marks the due stalls as made and returns their summed length; the next
// reading() marks them reached, while a clock step is reached by its time alone. Event times are
// rounded to whole nanoseconds for these comparisons.
unsigned long long nanoseconds(double seconds)
{
    return static_cast<unsigned long long>(std::llround(seconds * 1e9));
}

// a + b, at most UINT_MAX: stalls of up to INT_MAX ms each may be given many times.
unsigned int sumOfMs(unsigned int a, unsigned int b)
{
    return b > UINT_MAX - a ? UINT_MAX : a + b;
}

} // namespace

RunEvents::RunEvents(const std::vector<ClockEvent> &events) : mStallMade(events.size(), false)
{
    for (const ClockEvent &e : events)
    {
        EventRecord record;
        record.event = e;
        mRecords.push_back(record);
    }
}

unsigned int RunEvents::stallDue(unsigned long long elapsedNs)
{
    unsigned int ms = 0;
    for (size_t i = 0; i < mRecords.size(); ++i)
    {
        const ClockEvent &e = mRecords[i].event;
        if (e.kind == EVENT_STALL && !mStallMade[i] && nanoseconds(e.atSeconds) <= elapsedNs)
        {
            mStallMade[i] = true;
            ms = sumOfMs(ms, e.stallMs);
        }
    }
    return ms;
}

void RunEvents::reading(TracePoint *point)
{
    for (size_t i = 0; i < mRecords.size(); ++i)
    {
        EventRecord &r = mRecords[i];
        const bool step = r.event.kind == EVENT_CLOCK_STEP;
        // A stall waits for its mStallMade flag, not its time: a reading past that time must not
        // report a stall the loop has yet to make.
        if (r.reached || (step ? nanoseconds(r.event.atSeconds) > point->timeNs : !mStallMade[i]))
            continue;
        r.reached = true;
        r.readingNs = point->timeNs;
        if (step)
            point->clockStepNs += std::llround(r.event.stepSeconds * 1e9);
        else
            point->stallMs = sumOfMs(point->stallMs, r.event.stallMs);
    }
    // Runs after the marking loop, so an event reached at this reading also counts this reading's
    // own figures.
    for (EventRecord &r : mRecords)
    {
        if (!r.reached || point->timeNs - r.readingNs >= kFollowedNs)
            continue;
        r.resyncs += point->resyncs;
        r.underruns += point->underruns;
        r.restarts += point->restarts;
        r.latenessMaxNs = std::max(r.latenessMaxNs, point->latenessNs);
    }
}

} // namespace QOVA
