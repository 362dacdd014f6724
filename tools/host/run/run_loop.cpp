// The run loop.
#include "run/run_loop.h"

#include "common/result_name.h"
#include "common/standard_output.h"
#include "run/period_schedule.h"
#include "run/progress_line.h"
#include "run/verdict.h"

namespace QOVA
{

namespace
{

const unsigned long long kProgressEveryNs = 250000000ull;

} // namespace

RunLoop::RunLoop(const HostSettings &settings, HostClock *clock, PluginInstance *instance, Mixer *mixer,
                 const volatile sig_atomic_t *stop)
    : mSettings(settings), mClock(clock), mInstance(instance), mMixer(mixer), mStop(stop)
{
}

void RunLoop::showProgress(FILE *to, bool inPlace)
{
    mProgress = to;
    mInPlace = inPlace;
}

bool RunLoop::read(unsigned int *position, unsigned long long *nowNs, std::string *message)
{
    // The reading is dated halfway through the call.
    const unsigned long long before = mClock->nowNs();
    const QOVA_RESULT result = mInstance->position(position);
    *nowNs = before + (mClock->nowNs() - before) / 2;
    if (result != QOVA_OK)
        *message = "the plug-in cannot report its play position (getPosition returned " + resultName(result) + ")";
    return result == QOVA_OK;
}

bool RunLoop::framesToPlay() const
{
    return mSettings.frames != 0 && mMixer->tracker().played() < mSettings.frames;
}

void RunLoop::emit(const TracePoint &point)
{
    for (RunOutput *output : mOutputs)
        output->add(point);
}

bool RunLoop::run(RunMeasures *measures, std::string *message)
{
    unsigned int position = 0;
    unsigned long long now = 0;
    if (!read(&position, &now, message))
        return false;
    const double cpuStart = mClock->cpuSeconds();
    const unsigned long long wallStart = now;
    const auto cpuPercent = [&](unsigned long long at) {
        const double wall = (at - wallStart) / 1e9;
        return wall > 0 ? (mClock->cpuSeconds() - cpuStart) / wall * 100 : 0.0;
    };
    if (!mMixer->start(position, now))
    {
        *message = mMixer->error();
        return false;
    }
    RunCounts before = mMixer->counts();
    emit(tracePoint(before, before, position, 0));

    PeriodSchedule schedule(now, mSettings.periodMs, runLengthNs(mSettings));
    unsigned long long lastProgress = now;
    bool firstPass = true;
    bool more = true;
    bool ok = true;
    while (more)
    {
        const unsigned long long passEnd = mClock->nowNs();
        if (!schedule.finished(passEnd))
        {
            mClock->sleepMs(schedule.next(passEnd));
            // A stop request ends the run after one more reading, so the summary
            // covers the run up to the stop.
            more = !*mStop;
        }
        else if (framesToPlay())
        {
            // The time of --frames is over, but the position lags the clock by up to a
            // millisecond: read again a millisecond later.
            mClock->sleepMs(1);
            more = !*mStop;
        }
        else if (!firstPass)
            break;
        else
            more = false; // the first fill outlasted the run: one reading still covers it
        const long long lateness = static_cast<long long>(mClock->nowNs()) - static_cast<long long>(schedule.deadline());
        if (!read(&position, &now, message))
        {
            ok = false;
            break;
        }
        if (!mMixer->pass(position, now))
        {
            *message = mMixer->error();
            ok = false;
            break;
        }
        const RunCounts counts = mMixer->counts();
        emit(tracePoint(counts, before, position, more ? lateness : 0));
        before = counts;
        for (const RunOutput *output : mOutputs)
            measures->outputFailed = measures->outputFailed || output->failed();
        more = more && !measures->outputFailed;
        if (firstPass)
            measures->firstPeriodUnderruns = counts.underruns;
        firstPass = false;
        if (mProgress && now - lastProgress >= kProgressEveryNs)
        {
            lastProgress = now;
            const std::string line = progressLine(counts.elapsedNs / 1e9, counts.played, counts.written,
                                                  counts.driftPpm, driftLimitPpm(mSettings, counts.driftBoundPpm),
                                                  mSettings.simulatedClock ? -1.0 : cpuPercent(now));
            fprintf(mProgress, mInPlace ? "\r%s\033[K" : "%s\n", line.c_str());
            flushStream(mProgress);
        }
    }
    if (mProgress && mInPlace)
    {
        fputs("\r\033[K", mProgress);
        flushStream(mProgress);
    }
    measures->counts = mMixer->counts();
    measures->latePeriods = schedule.late();
    measures->interrupted = *mStop != 0;
    measures->cpuPercent = cpuPercent(now);
    return ok;
}

} // namespace QOVA
