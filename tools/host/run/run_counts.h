// What a run counted up to one reading, as one value: the mixer gives it, a trace
// point is the difference of two, the summary and the verdict read the last one; and
// what the whole run measured, its steps and stalls among it.
#ifndef QOVA_HOST_RUN_COUNTS_H
#define QOVA_HOST_RUN_COUNTS_H

#include <vector>

#include "common/host_settings.h"

namespace QOVA
{

struct RunCounts
{
    unsigned long long elapsedNs = 0;   // monotonic, from the first reading to this one
    unsigned long long played = 0;      // frames, the host's continuous count
    unsigned long long expected = 0;    // frames the monotonic time calls for
    unsigned long long written = 0;     // frames written into the ring
    unsigned long long ahead = 0;       // frames written ahead of the play position
    long long margin = 0;               // frames the ring held ahead of the play position at
                                        // the reading, before the pass wrote; below 0: an underrun
    unsigned long long staleFrames = 0; // played from a ring not refreshed
    unsigned long long staleRecorded = 0; // of those, frames a recording holds
    unsigned long long unrecorded = 0;  // played but left out of a recording
    unsigned int restarts = 0;          // position restarts
    unsigned int resyncs = 0;           // resynchronisations on the monotonic clock
    unsigned int underruns = 0;         // passes at which the device played past the written
    double driftPpm = 0;
    double driftBoundPpm = 0;           // what the millisecond clock allows over elapsedNs
    unsigned int clockWraps = 0;        // wraps of the engine clock the bound allows for
    unsigned long long widestBracketNs = 0; // of a reading, which the bound allows for too
};

// A step or stall of the run (see run_events.h) and what followed it.
struct EventRecord
{
    ClockEvent event;
    bool reached = false;             // took effect before the run ended
    unsigned long long readingNs = 0; // the reading it took effect at, after the first
    // What the readings of the second from that one saw.
    unsigned int resyncs = 0;
    unsigned int underruns = 0;
    unsigned int restarts = 0;
    long long latenessMaxNs = 0;
};

// What a run measured.
struct RunMeasures
{
    RunCounts counts;                      // at the last reading
    unsigned int firstPeriodUnderruns = 0; // of counts.underruns, at the first pass
    unsigned long long latePeriods = 0;    // deadlines a pass overran
    double cpuPercent = 0;                 // of one core, over the run
    bool interrupted = false;              // ended by a stop request
    bool outputFailed = false;             // ended early by an output's failed write
    std::vector<EventRecord> events;       // every step and stall asked for, in the order of their times
};

} // namespace QOVA

#endif
