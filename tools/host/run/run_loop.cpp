// The run loop.
#include "run/run_loop.h"

#include <math.h>

#include "common/result_name.h"
#include "common/standard_output.h"
#include "run/progress_line.h"
#include "run/verdict.h"

namespace QOVA
{

namespace
{

const unsigned long long kProgressEveryNs = 250000000ull;

} // namespace

RunLoop::RunLoop(const HostSettings &settings, HostClock *clock, PluginInstance *instance, Mixer *mixer,
                 TimeOfDayShift *shift, const volatile sig_atomic_t *stop)
    : mSettings(settings), mClock(clock), mInstance(instance), mMixer(mixer), mShift(shift), mStop(stop),
      mEvents(settings.events)
{
}

void RunLoop::showProgress(FILE *to, bool inPlace)
{
    mProgress = to;
    mInPlace = inPlace;
}

bool RunLoop::run(RunMeasures *measures, std::string *message)
{
    mMeasures = measures;
    PassOutcome outcome = begin(message) ? PASS_AGAIN : PASS_FAILED;
    while (outcome == PASS_AGAIN)
        outcome = pass(message);
    end(measures);
    return outcome == PASS_LAST;
}

bool RunLoop::begin(std::string *message)
{
    unsigned int position = 0;
    unsigned long long bracket = 0;
    if (!read(&position, &mStartNs, &bracket, message))
        return false;
    mLastNs = mProgressNs = mStartNs;
    if (mShift)
        mShift->start(mStartNs);
    mCpuStart = mClock->cpuSeconds();
    mSchedule.reset(new PeriodSchedule(mStartNs, mSettings.periodMs, runLengthNs(mSettings)));
    if (!mMixer->start(position, mStartNs, bracket))
    {
        *message = mMixer->error();
        return false;
    }
    mBefore = mMixer->counts();
    emit(tracePoint(mBefore, mBefore, position, 0));
    return true;
}

RunLoop::PassOutcome RunLoop::pass(std::string *message)
{
    const long long lateness = waitForDeadline();
    // A stop request ends the run after this reading, so the summary covers the run
    // up to the stop.
    const bool stopped = *mStop != 0;
    unsigned int position = 0;
    unsigned long long bracket = 0;
    if (!read(&position, &mLastNs, &bracket, message))
        return PASS_FAILED;
    if (!mMixer->pass(position, mLastNs, bracket))
    {
        *message = mMixer->error();
        return PASS_FAILED;
    }
    const RunCounts counts = mMixer->counts();
    TracePoint point = tracePoint(counts, mBefore, position, lateness);
    mEvents.reading(&point);
    emit(point);
    mBefore = counts;
    if (mPasses++ == 0)
        mMeasures->firstPeriodUnderruns = counts.underruns;
    for (const RunOutput *output : mOutputs)
        mMeasures->outputFailed = mMeasures->outputFailed || output->failed();
    showProgressLine(counts, mLastNs);
    // The first pass reads once even when the first fill outlasted the run; a run of
    // --frames reads on until they have all been played.
    const bool over = mSchedule->finished(mClock->nowNs()) && !framesToPlay();
    return stopped || mMeasures->outputFailed || over ? PASS_LAST : PASS_AGAIN;
}

long long RunLoop::waitForDeadline()
{
    const unsigned long long now = mClock->nowNs();
    if (mSchedule->finished(now))
    {
        // The time of --frames is over, but the position lags the clock by up to a
        // millisecond: read again a millisecond later.
        if (framesToPlay())
            mClock->sleepMs(1);
        return 0;
    }
    mClock->sleepMs(mSchedule->next(now));
    if (*mStop)
        return 0;
    const unsigned int stallMs = mEvents.stallDue(mClock->nowNs() - mStartNs);
    if (stallMs)
        mClock->sleepMs(stallMs);
    if (*mStop)
        return 0;
    return static_cast<long long>(mClock->nowNs()) - static_cast<long long>(mSchedule->deadline());
}

bool RunLoop::framesToPlay() const
{
    if (mSettings.frames == 0)
        return false;
    const PositionTracker &tracker = mMixer->tracker();
    // A position that lags the clock by more than the drift limit allows (one that
    // stands still) would hold the run for good: once it does, the run ends, its
    // drift broken, with the frames it played.
    return tracker.played() < mSettings.frames &&
           fabs(tracker.driftPpm()) <= driftLimitPpm(mSettings, tracker.driftBoundPpm());
}

bool RunLoop::read(unsigned int *position, unsigned long long *nowNs, unsigned long long *bracketNs,
                   std::string *message)
{
    const unsigned long long before = mClock->nowNs();
    const QOVA_RESULT result = mInstance->position(position);
    *bracketNs = mClock->nowNs() - before;
    *nowNs = before + *bracketNs / 2;
    if (result != QOVA_OK)
        *message = "the plug-in cannot report its play position (getPosition returned " + resultName(result) + ")";
    return result == QOVA_OK;
}

void RunLoop::emit(const TracePoint &point)
{
    for (RunOutput *output : mOutputs)
        output->add(point);
}

void RunLoop::showProgressLine(const RunCounts &counts, unsigned long long nowNs)
{
    if (!mProgress || nowNs - mProgressNs < kProgressEveryNs)
        return;
    mProgressNs = nowNs;
    const std::string line = progressLine(counts.elapsedNs / 1e9, counts.played, counts.written, counts.driftPpm,
                                          driftLimitPpm(mSettings, counts.driftBoundPpm),
                                          mSettings.simulatedClock ? -1.0 : cpuPercent(nowNs));
    fprintf(mProgress, mInPlace ? "\r%s\033[K" : "%s\n", line.c_str());
    flushStream(mProgress);
}

double RunLoop::cpuPercent(unsigned long long nowNs)
{
    const double wall = (nowNs - mStartNs) / 1e9;
    return wall > 0 ? (mClock->cpuSeconds() - mCpuStart) / wall * 100 : 0.0;
}

void RunLoop::end(RunMeasures *measures)
{
    if (mProgress && mInPlace)
    {
        fputs("\r\033[K", mProgress);
        flushStream(mProgress);
    }
    measures->counts = mMixer->counts();
    measures->latePeriods = mSchedule ? mSchedule->late() : 0;
    measures->interrupted = *mStop != 0;
    measures->cpuPercent = cpuPercent(mLastNs);
    measures->events = mEvents.records();
}

} // namespace QOVA
