// The absolute schedule of mixer passes.
#include "run/period_schedule.h"

namespace QOVA
{

namespace
{

// Stores no wake-up times, only an index: next() advances it after a pass, and deadline()
// multiplies it out from the start and caps it at the end.
const unsigned long long kNsPerMs = 1000000ull;

} // namespace

PeriodSchedule::PeriodSchedule(unsigned long long startNs, unsigned int periodMs, unsigned long long durationNs)
    : mStartNs(startNs), mPeriodNs(periodMs * kNsPerMs), mEndNs(durationNs ? startNs + durationNs : 0)
{
}

bool PeriodSchedule::finished(unsigned long long nowNs) const
{
    return mEndNs != 0 && nowNs >= mEndNs;
}

unsigned long long PeriodSchedule::deadline() const
{
    const unsigned long long at = mStartNs + mIndex * mPeriodNs;
    return mEndNs != 0 && at > mEndNs ? mEndNs : at;
}

unsigned int PeriodSchedule::next(unsigned long long nowNs)
{
    if (finished(nowNs))
        return 0;
    ++mIndex;
    if (deadline() <= nowNs)
    {
        // The pass overran: resume at the first deadline still ahead.
        const unsigned long long due = (nowNs - mStartNs) / mPeriodNs + 1;
        // With 10 ms periods from 0 and index 3, a pass ending at 57 ms gives due 6 against index
        // 4: deadlines 40 and 50 ms are late.
        mLate += due - mIndex;
        mIndex = due;
    }
    return static_cast<unsigned int>((deadline() - nowNs + kNsPerMs - 1) / kNsPerMs);
}

} // namespace QOVA
