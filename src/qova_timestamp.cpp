// The engine clock wrappers over the OS layer's clock and sleep, and the CPU-usage
// time stamp built on the same clock.
#include "qova_timestamp.h"

#include "qova_os.h"
#include "qova_os_clock.h"

QOVA_RESULT QOVA_Time_Get(unsigned int *ms)
{
    if (!ms)
        return QOVA_ERR_INVALID_ARG;
    *ms = QOVA::osclock::milliseconds();
    return QOVA_OK;
}

QOVA_RESULT QOVA_Time_Sleep(unsigned int ms)
{
    return QOVA_OS_Time_Sleep(ms);
}

namespace QOVA
{

namespace
{

// A damping of 100 would make 1 - e zero and every divisor vanish.
const int kMaxDamping = 99;
const double kMinDivisor = 1.0; // microseconds

} // namespace

TimeStamp::TimeStamp()
    : mIn(0), mOut(0), mPauseStart(0), mPauseEnd(0), mLastOut(0), mOutCopy(0), mUsageAccum(0.0f), mTimeAccum(0.0f),
      mCPUUsage(0.0f), mPaused(false), mPausedTotal(0), mPauseDepth(0), mStampedIn(false)
{
}

QOVA_RESULT TimeStamp::stampIn()
{
    mIn = QOVA_OS_Time_GetNs(nullptr);
    mStampedIn = true;
    return QOVA_OK;
}

QOVA_RESULT TimeStamp::stampOut(int damping)
{
    if (damping < 0)
        damping = 0;
    else if (damping > kMaxDamping)
        damping = kMaxDamping;
    const float e = static_cast<float>(damping) / 100.0f;
    const double keep = e;
    const double share = 1.0 - keep;

    const unsigned int now = QOVA_OS_Time_GetNs(nullptr);
    mOut = now;
    mOutCopy = now;

    // A clock that went back (it restarted) makes the period empty.
    const unsigned int elapsed = now >= mLastOut ? now - mLastOut : 0;
    mTimeAccum = static_cast<float>(static_cast<double>(elapsed) + mTimeAccum * keep);
    mUsageAccum = static_cast<float>(mUsageAccum * keep);

    // Below one microsecond there is no period to share out: a zero-length one with
    // nothing carried over, or the carried time decayed by a long run of empty ones.
    // Each share is then at most 2^32 * 100, so the sums stay finite.
    const double divisor = mTimeAccum * share;
    if (now > mIn && divisor >= kMinDivisor)
    {
        const unsigned int busy = now - mIn - mPausedTotal; // wraps by design
        mUsageAccum = static_cast<float>(mUsageAccum + static_cast<double>(busy) * 100.0 / divisor);
    }
    mCPUUsage = static_cast<float>(share * mUsageAccum);

    mLastOut = now;
    mPausedTotal = 0;
    mPauseDepth = 0;
    mStampedIn = false;
    return QOVA_OK;
}

QOVA_RESULT TimeStamp::setPaused(bool paused)
{
    if (!mStampedIn)
        return QOVA_OK;
    if (paused)
    {
        if (mPauseDepth == 0)
            mPauseStart = QOVA_OS_Time_GetNs(nullptr);
        ++mPauseDepth;
    }
    else if (--mPauseDepth == 0)
    {
        mPauseEnd = QOVA_OS_Time_GetNs(nullptr);
        if (mPauseEnd > mPauseStart)
            mPausedTotal += mPauseEnd - mPauseStart;
    }
    mPaused = paused;
    return QOVA_OK;
}

QOVA_RESULT TimeStamp::getCPUUsage(float *usage)
{
    if (!usage)
        return QOVA_ERR_INVALID_ARG;
    *usage = mCPUUsage;
    return QOVA_OK;
}

} // namespace QOVA
