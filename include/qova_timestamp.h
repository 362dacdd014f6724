// A smoothed CPU-usage figure: how much of the wall-clock time a recurring piece of
// work occupies, in percent.
//
// The owner calls stampIn when the work starts, stampOut when it ends, optionally
// setPaused(true)/setPaused(false) around stretches inside it that are not to count,
// and reads the figure with getCPUUsage. Every time is a QOVA_OS_Time_GetNs reading:
// unsigned 32-bit microseconds at millisecond resolution.
//
// Thread safety: no lock. One thread uses an object, or its owner serialises the calls.
// Nothing is allocated and nothing outside the object is written.
#ifndef QOVA_TIMESTAMP_H
#define QOVA_TIMESTAMP_H

#include "qova.h"

namespace QOVA
{

class TimeStamp
{
  public:
    // Every field zero: idle, no period begun, a usage of 0.
    TimeStamp();

    // Records the clock in mIn and marks the object stamped in. Nothing else is reset.
    // Always QOVA_OK.
    QOVA_RESULT stampIn();

    // Ends a period at the clock value now, from mLastOut (the previous stampOut):
    //   e         = damping / 100, with damping first held to 0..99
    //   elapsed   = now - mLastOut, or 0 when the clock is below mLastOut (restarted)
    //   T         = elapsed + mTimeAccum * e                       -> mTimeAccum
    //   busy      = now - mIn - mPausedTotal (unsigned, wrapping), only if now > mIn
    //   mUsageAccum = mUsageAccum * e + busy * 100 / (T * (1 - e))
    //   mCPUUsage = (1 - e) * mUsageAccum
    // With damping 0 the usage is the busy share of the last period; a larger damping
    // makes both sums decay more slowly.
    // The usage is always a finite number:
    //   - a damping below 0 counts as 0 and one above 99 as 99, so 1 - e > 0;
    //   - when now is not above mIn, or T * (1 - e) is below one microsecond (0 for a
    //     zero-length period with nothing carried over, or the carried time decayed
    //     by a long run of empty periods), the period adds no usage: the sums only
    //     decay. Every period that adds usage thus adds at most 2^32 * 100, and the
    //     sums stay bounded.
    // Busy time is measured from the last stampIn however long ago it was, so figures
    // above 100 are possible. Works stamped in or idle; always leaves the object idle
    // with no pause open and no paused time collected. Always QOVA_OK.
    QOVA_RESULT stampOut(int damping);

    // Idle: changes nothing (mPaused included). Stamped in: paused true opens a pause
    // at depth 0 (clock in mPauseStart) and deepens it; paused false makes it shallower
    // and at depth 0 closes it (clock in mPauseEnd), adding mPauseEnd - mPauseStart to
    // mPausedTotal when positive. Nested pauses collect one interval, first pause to
    // last unpause; an unbalanced false takes the depth below 0, and the true that
    // brings it back to 0 opens nothing. Stores paused in mPaused. Always QOVA_OK.
    QOVA_RESULT setPaused(bool paused);

    // Stores mCPUUsage through usage: QOVA_OK. A null pointer: QOVA_ERR_INVALID_ARG.
    QOVA_RESULT getCPUUsage(float *usage);

    // Fields, in the order the host expects.
    unsigned int mIn;          // clock at the last stampIn
    unsigned int mOut;         // clock at the last stampOut
    unsigned int mPauseStart;  // clock when the outermost pause began
    unsigned int mPauseEnd;    // clock when the outermost pause ended
    unsigned int mLastOut;     // clock at the previous stampOut: start of the period
    unsigned int mOutCopy;     // clock at the last stampOut again; never read here
    float mUsageAccum;         // smoothed sum of per-period usage
    float mTimeAccum;          // smoothed sum of period lengths, microseconds
    float mCPUUsage;           // the figure getCPUUsage reports
    bool mPaused;              // last setPaused value given while stamped in
    unsigned int mPausedTotal; // paused microseconds since the last stampOut
    int mPauseDepth;           // nesting depth of setPaused(true)
    bool mStampedIn;           // set by stampIn, cleared by stampOut
};

static_assert(sizeof(TimeStamp) == 52, "TimeStamp record is 52 bytes");
static_assert(__builtin_offsetof(TimeStamp, mUsageAccum) == 24, "layout");
static_assert(__builtin_offsetof(TimeStamp, mPaused) == 36, "layout");
static_assert(__builtin_offsetof(TimeStamp, mPausedTotal) == 40, "layout");
static_assert(__builtin_offsetof(TimeStamp, mPauseDepth) == 44, "layout");
static_assert(__builtin_offsetof(TimeStamp, mStampedIn) == 48, "layout");

} // namespace QOVA

#endif
