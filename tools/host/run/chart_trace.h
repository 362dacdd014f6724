// What the chart of --chart keeps of a run's readings: the extremes of each series
// over stretches of time of one span, from the first reading on. The span is the
// smallest power of two nanoseconds that fits the run into kMaxStretches stretches;
// when a reading falls past them, neighbours merge in pairs and the span doubles,
// so every stretch always covers the same time and holds exactly the readings whose
// time falls in it, however long the run.
#ifndef QOVA_HOST_CHART_TRACE_H
#define QOVA_HOST_CHART_TRACE_H

#include <stddef.h>

#include <vector>

#include "run/run_trace.h"

namespace QOVA
{

// One stretch: the extremes of each series over its readings, their underruns and
// their restarts.
struct ChartStretch
{
    unsigned int readings = 0; // 0: no reading fell in it, the rest means nothing
    long long errorMin = 0;    // frames played minus frames the clock calls for
    long long errorMax = 0;
    long long marginMin = 0; // frames written ahead at the readings (see TracePoint)
    long long marginMax = 0;
    long long latenessMinNs = 0;
    long long latenessMaxNs = 0;
    unsigned int underruns = 0;
    unsigned int restarts = 0;
    unsigned long long firstRestartNs = 0; // the time of the first restart, when there is one

    // Takes in the readings of `other`.
    void merge(const ChartStretch &other);
};

// A step of the time of day or a stall of the host that took effect at a reading.
struct ChartEvent
{
    unsigned long long timeNs = 0; // of the reading
    long long clockStepNs = 0;     // 0: none
    unsigned int stallMs = 0;      // 0: none
};

class ChartTrace
{
  public:
    static constexpr size_t kMaxStretches = 16384;
    // Events keep their own times up to this many; later ones are only counted.
    // Restarts, which a long run at a high rate has by the thousand, are counted in
    // the stretch of their time instead.
    static constexpr size_t kMaxMarks = 1000;

    // The next reading, at or after the previous one. The first reading's margin is
    // what the first fill wrote (nothing was written before it).
    void add(const TracePoint &point);

    // Stretch i holds the readings of [i x spanNs(), (i + 1) x spanNs()) since the
    // first reading; the last one holds the last reading. Empty before any reading.
    const std::vector<ChartStretch> &stretches() const { return mStretches; }
    unsigned long long spanNs() const { return mSpanNs; }

    const std::vector<ChartEvent> &events() const { return mEvents; }
    unsigned long long eventCount() const { return mEventCount; }
    unsigned long long restarts() const { return mRestarts; }
    unsigned long long underruns() const { return mUnderruns; }

  private:
    void doubleSpan();

    std::vector<ChartStretch> mStretches;
    unsigned long long mSpanNs = 1;
    std::vector<ChartEvent> mEvents;
    unsigned long long mEventCount = 0;
    unsigned long long mRestarts = 0;
    unsigned long long mUnderruns = 0;
};

} // namespace QOVA

#endif
