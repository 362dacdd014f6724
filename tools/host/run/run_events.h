// The steps of the time of day and the stalls of the host's loop that a run asked
// for (ClockEvent), as the run goes: when each took effect, and what the readings of
// the second from then saw (resyncs, underruns, restarts, lateness). A clock step
// takes effect at the first reading, the run's very first aside, whose time is at
// or past its own (the time of day steps then, see time_of_day_shift.h); a stall is
// made at the loop's first wake-up at or past its time and takes effect at the
// reading after it.
#ifndef QOVA_HOST_RUN_EVENTS_H
#define QOVA_HOST_RUN_EVENTS_H

#include <vector>

#include "run/run_counts.h"
#include "run/run_trace.h"

namespace QOVA
{

class RunEvents
{
  public:
    // What the readings from an event's own on are counted for.
    static constexpr unsigned long long kFollowedNs = 1000000000ull;

    explicit RunEvents(const std::vector<ClockEvent> &events);

    // The milliseconds to stall for at a wake-up `elapsedNs` after the first reading:
    // the stalls due by then and not made yet (0: none). They take effect at the next
    // reading.
    unsigned int stallDue(unsigned long long elapsedNs);

    // A reading after the first: the steps and stalls that take effect at it are
    // marked on `point`, and its resyncs, underruns, restarts and lateness are
    // counted for every event that took effect within kFollowedNs before it.
    void reading(TracePoint *point);

    const std::vector<EventRecord> &records() const { return mRecords; }

  private:
    std::vector<EventRecord> mRecords;
    std::vector<bool> mStallMade;
};

} // namespace QOVA

#endif
