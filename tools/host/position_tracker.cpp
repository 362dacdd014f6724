// The play position as one continuous count of frames.
#include "position_tracker.h"

namespace QOVA
{

namespace
{

const unsigned long long kNsPerSecond = 1000000000ull;

} // namespace

PositionTracker::PositionTracker(unsigned int rate) : mRate(rate) {}

void PositionTracker::start(unsigned int position, unsigned long long nowNs)
{
    mLast = position;
    mStartNs = mLastNs = nowNs;
    mPlayed = 0;
    mRestarts = 0;
    mResyncs = 0;
}

unsigned long long PositionTracker::framesIn(unsigned long long ns) const
{
    // Split at whole seconds so the product stays inside 64 bits at any rate.
    return ns / kNsPerSecond * mRate + ns % kNsPerSecond * mRate / kNsPerSecond;
}

unsigned long long PositionTracker::update(unsigned int position, unsigned long long nowNs)
{
    const long long byClock = static_cast<long long>(framesIn(nowNs - mLastNs));
    const bool restarted = position < mLast;
    long long step = static_cast<long long>(position) - static_cast<long long>(mLast);
    if (restarted)
        step += kPositionCycle;

    // Cycles that passed between the two readings, to the nearest whole one.
    long long cycles = 0;
    if (byClock > step)
        cycles = (byClock - step + kPositionCycle / 2) / kPositionCycle;
    step += cycles * kPositionCycle;

    const long long tolerance = mRate / 10 + 2 * (mRate / 1000) + 2; // 100 ms and two readings' rounding
    const long long gap = step - byClock;
    if (gap > tolerance || gap < -tolerance)
    {
        step = byClock;
        ++mResyncs;
    }
    else
    {
        mRestarts += static_cast<unsigned int>(cycles) + (restarted ? 1u : 0u);
    }

    mLast = position;
    mLastNs = nowNs;
    mPlayed += static_cast<unsigned long long>(step);
    return static_cast<unsigned long long>(step);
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
    const unsigned long long ns = elapsedNs();
    if (ns == 0)
        return 0.0;
    const double allowedSeconds = 1e-3 + 1.0 / mRate;
    return allowedSeconds / (static_cast<double>(ns) / kNsPerSecond) * 1e6;
}

} // namespace QOVA
