// The chart's record of a run.
#include "run/chart_trace.h"

#include <algorithm>

namespace QOVA
{

// Condenses a stream of readings into a bounded row of stretches of equal time span. add() wraps
// each reading in a stretch of its own and folds it in through merge(). When the reading's time
// lies past the last allowed stretch, doubleSpan() first joins neighbours through the same
// merge().
void ChartStretch::merge(const ChartStretch &other)
{
    if (other.readings == 0)
        return;
    // An empty stretch's zeros are no extremes, so it is replaced whole; taking min and max
    // against them would pull 0 into each range.
    if (readings == 0)
    {
        *this = other;
        return;
    }
    readings += other.readings;
    errorMin = std::min(errorMin, other.errorMin);
    errorMax = std::max(errorMax, other.errorMax);
    marginMin = std::min(marginMin, other.marginMin);
    marginMax = std::max(marginMax, other.marginMax);
    latenessMinNs = std::min(latenessMinNs, other.latenessMinNs);
    latenessMaxNs = std::max(latenessMaxNs, other.latenessMaxNs);
    underruns += other.underruns;
    if (other.restarts && (!restarts || other.firstRestartNs < firstRestartNs))
        firstRestartNs = other.firstRestartNs;
    restarts += other.restarts;
}

void ChartTrace::add(const TracePoint &point)
{
    mRestarts += point.restarts;
    mUnderruns += point.underruns;
    if (point.clockStepNs || point.stallMs)
    {
        ++mEventCount;
        if (mEvents.size() < kMaxMarks)
            mEvents.push_back({point.timeNs, point.clockStepNs, point.stallMs});
    }

    ChartStretch reading;
    reading.readings = 1;
    reading.errorMin = reading.errorMax = static_cast<long long>(point.played - point.expected);
    reading.marginMin = reading.marginMax = mStretches.empty() ? static_cast<long long>(point.ahead) : point.margin;
    reading.latenessMinNs = reading.latenessMaxNs = point.latenessNs;
    reading.underruns = point.underruns;
    reading.restarts = point.restarts;
    reading.firstRestartNs = point.timeNs;
    // With a span of 1, a reading at 20000 ns is past 16384 stretches; one doubling makes the span
    // 2 and the index 10000.
    while (point.timeNs / mSpanNs >= kMaxStretches)
        doubleSpan();
    const size_t index = static_cast<size_t>(point.timeNs / mSpanNs);
    if (mStretches.size() <= index)
        mStretches.resize(index + 1);
    mStretches[index].merge(reading);
}

void ChartTrace::doubleSpan()
{
    // Works in place because i / 2 never passes i; an odd last stretch moves down unpaired, so 5
    // become 3.
    for (size_t i = 0; i < mStretches.size(); i += 2)
    {
        ChartStretch pair = mStretches[i];
        if (i + 1 < mStretches.size())
            pair.merge(mStretches[i + 1]);
        mStretches[i / 2] = pair;
    }
    mStretches.resize((mStretches.size() + 1) / 2);
    mSpanNs *= 2;
}

} // namespace QOVA
