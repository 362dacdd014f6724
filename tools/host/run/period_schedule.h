// The mixer's wake-up times: an absolute schedule of one pass every period from the
// start, so the oversleep of one wake-up never shifts the ones after it.
#ifndef QOVA_HOST_PERIOD_SCHEDULE_H
#define QOVA_HOST_PERIOD_SCHEDULE_H

namespace QOVA
{

class PeriodSchedule
{
  public:
    // Deadlines at startNs + k x periodMs for k = 1, 2, ...; with durationNs above 0
    // the schedule ends at startNs + durationNs, which is also the last deadline.
    PeriodSchedule(unsigned long long startNs, unsigned int periodMs, unsigned long long durationNs);

    // True once the end lies at or before nowNs; never for a schedule without end.
    bool finished(unsigned long long nowNs) const;

    // Called after a pass that ended at nowNs. Moves to the first deadline after now
    // (deadlines that the pass overran are skipped and counted as late) and returns
    // the milliseconds to sleep to reach it, rounded up so that the wake-up does not
    // come before it: at least 1. Once the schedule has finished: 0, nothing moves.
    unsigned int next(unsigned long long nowNs);

    unsigned long long deadline() const;

    // Deadlines skipped because a pass ended after them.
    unsigned long long late() const { return mLate; }

  private:
    unsigned long long mStartNs;
    unsigned long long mPeriodNs;
    unsigned long long mEndNs; // 0: no end
    unsigned long long mIndex = 0;
    unsigned long long mLate = 0;
};

} // namespace QOVA

#endif
