// The play position as one continuous count of frames.
#include "run/position_tracker.h"

#include <limits.h>

namespace QOVA
{

namespace
{

const unsigned long long kNsPerSecond = 1000000000ull;
// A cycle of the 32-bit product is 2^32 / 1000 = 4,294,967.296 positions: the
// thousandths of a frame each cycle holds beyond its whole positions, carried from
// one restart to the next so that hours of restarts lose no frames.
const unsigned int kCycleThousandths = 296;

// The whole cycles nearest to `frames`: a cycle is exactly 2^32 / 1000 frames, so
// frames x 1000 / 2^32, taken in two halves of `frames` so that nothing overflows.
unsigned long long nearestCycles(unsigned long long frames)
{
    const unsigned long long low = frames & 0xFFFFFFFFull;
    return (frames >> 32) * 1000 + ((low * 1000 + (1ull << 31)) >> 32);
}

} // namespace

PositionTracker::PositionTracker(unsigned int rate) : mRate(rate) {}

void PositionTracker::start(unsigned int position, unsigned long long nowNs, unsigned long long bracketNs)
{
    mLast = position;
    mStartNs = mLastNs = nowNs;
    mPlayed = 0;
    mRestarts = 0;
    mResyncs = 0;
    mCarriedThousandths = 0;
    mLastBracketNs = mWidestBracketNs = bracketNs;
}

unsigned long long PositionTracker::framesIn(unsigned long long ns) const
{
    // Split at whole seconds so the product stays inside 64 bits at any rate.
    const unsigned long long seconds = ns / kNsPerSecond;
    if (mRate != 0 && seconds > kMaxFrames / mRate)
        return kMaxFrames;
    const unsigned long long frames = seconds * mRate + ns % kNsPerSecond * mRate / kNsPerSecond;
    return frames < kMaxFrames ? frames : kMaxFrames;
}

unsigned long long PositionTracker::update(unsigned int position, unsigned long long nowNs,
                                           unsigned long long bracketNs)
{
    const unsigned long long byClock = framesIn(nowNs > mLastNs ? nowNs - mLastNs : 0);
    const bool restarted = position < mLast;
    long long raw = static_cast<long long>(position) - static_cast<long long>(mLast);
    if (restarted)
        raw += kPositionCycle;

    unsigned long long step = byClock;
    // A negative step: the previous position lay past the cycle. A clock step at the
    // ceiling: nothing real to check the position against.
    bool resync = raw < 0 || byClock == kMaxFrames;
    unsigned long long seen = 0;
    unsigned long long thousandths = 0;
    if (!resync)
    {
        const unsigned long long ahead = static_cast<unsigned long long>(raw);
        // Cycles that passed between the two readings, to the nearest whole one; byClock
        // is far below 2^64, so the sums cannot wrap.
        const unsigned long long cycles = byClock > ahead ? nearestCycles(byClock - ahead) : 0;
        seen = cycles + (restarted ? 1u : 0u);
        // The fractions of every cycle seen belong to the step before it is checked: a
        // long gap holds whole frames of them.
        thousandths = mCarriedThousandths + seen * kCycleThousandths;
        step = ahead + cycles * kPositionCycle + thousandths / 1000;
        // 100 ms, two readings' rounding, and where in their brackets the two positions
        // were taken; framesIn() stops at kMaxFrames, so the sum cannot wrap.
        const unsigned long long tolerance = mRate / 10 + 2 * (mRate / 1000) + 2 +
                                             framesIn(mLastBracketNs / 2 + bracketNs / 2);
        resync = (step > byClock ? step - byClock : byClock - step) > tolerance;
    }
    if (resync)
    {
        step = byClock;
        mResyncs += mResyncs < UINT_MAX ? 1u : 0u;
    }
    else
    {
        mRestarts = seen < UINT_MAX - mRestarts ? mRestarts + static_cast<unsigned int>(seen) : UINT_MAX;
        mCarriedThousandths = static_cast<unsigned int>(thousandths % 1000);
    }

    mLast = position;
    mLastBracketNs = bracketNs;
    if (bracketNs > mWidestBracketNs)
        mWidestBracketNs = bracketNs;
    if (nowNs > mLastNs)
        mLastNs = nowNs;
    if (step > kMaxFrames - mPlayed)
        step = kMaxFrames - mPlayed;
    mPlayed += step;
    return step;
}

double PositionTracker::driftPpm() const
{
    const unsigned long long want = expected();
    if (want == 0)
        return 0.0;
    return (static_cast<double>(mPlayed) - static_cast<double>(want)) / static_cast<double>(want) * 1e6;
}

double PositionTracker::driftBoundPpm() const
{
    // Relative to the frames drift is measured against, rounded down as they are: over
    // the first tens of microseconds a millisecond step of the position is far more
    // than the elapsed time, but still within the bound.
    const unsigned long long want = expected();
    if (want == 0)
        return 0.0;
    const double allowedSeconds = 1e-3 + clockWraps() * kEngineClockWrapLossSeconds + mWidestBracketNs / 1e9;
    const double allowedFrames = (allowedSeconds + 1.0 / mRate) * mRate;
    return allowedFrames / static_cast<double>(want) * 1e6;
}

unsigned int PositionTracker::clockWraps() const
{
    // The clock may be up to a second older than its age says; the sum stays far below
    // 2^64 (the age is at most years, and so is a run).
    const unsigned long long end = mClockAgeNs + kNsPerSecond + elapsedNs();
    return static_cast<unsigned int>(end / kEngineClockWrapNs - mClockAgeNs / kEngineClockWrapNs);
}

} // namespace QOVA
