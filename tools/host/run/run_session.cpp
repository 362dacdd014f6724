// A timed run, from opening the plug-in to the exit status.
#include "run/run_session.h"

#include <unistd.h>

#include "common/exit_status.h"
#include "common/program_messages.h"
#include "common/result_name.h"
#include "common/sample_format.h"
#include "common/simulated_clock.h"
#include "common/standard_output.h"
#include "common/text_format.h"
#include "run/run_junit.h"
#include "run/run_outputs.h"
#include "run/summary.h"
#include "run/verdict.h"

namespace QOVA
{

namespace
{

// A pass records what two periods and a second of lateness hold; a host stopped for
// longer leaves the rest out of the recording (and says so).
const unsigned long long kRecordedLatenessNs = 1000000000ull;

unsigned long long clockStartNs(const HostSettings &settings)
{
    return static_cast<unsigned long long>(settings.clockStartSeconds * 1e9 + 0.5);
}

} // namespace

RunSession::RunSession(const HostSettings &settings, HostClock *clock, SimulatedHostClock *simulated,
                       TimeOfDayShift *shift, const volatile sig_atomic_t *stop)
    : mSettings(settings), mClock(clock), mSimulated(simulated), mShift(shift), mStop(stop),
      mReportStream(settings.outputOnStandardOutput() ? stderr : stdout), mReport(settings)
{
}

void RunSession::warn(const std::string &message)
{
    if (!mSettings.quiet)
        printMessage("warning: ", message);
    mReport.warnings.push_back(message);
}

bool RunSession::start(std::string *message)
{
    if (!mPlugin.open(mSettings, message))
        return false;
    const QOVA_RESULT result = mPlugin.instance().init(driverSettings(mSettings, mSettings.format));
    if (result != QOVA_OK)
    {
        *message = std::string("the plug-in refuses a ring of ") + formatName(mSettings.format) + ", " +
                   std::to_string(mSettings.channels) + " channels, " + std::to_string(mSettings.bufferFrames) +
                   " x " + std::to_string(mSettings.buffers) + " frames (init returned " + resultName(result) + ")";
        return false;
    }
    mReport.plugin = mPlugin.info();
    if (!mSettings.quiet && !mSettings.json)
    {
        fputs(describeRun(mReport.plugin, mSettings).c_str(), mReportStream);
        flushStream(mReportStream);
    }
    const unsigned long long ringFrames = mSettings.ringFrames();
    if (ringFrames * 1000 < 2ull * mSettings.periodMs * mSettings.rate)
        warn(formatText("the ring holds %.1f ms, less than two %u ms periods: expect underruns",
                        ringFrames * 1000.0 / mSettings.rate, mSettings.periodMs));

    const SampleLayout layout = sampleLayout(mSettings.format, mSettings.channels);
    mMixer.reset(new Mixer(layout, mSettings.rate, ringUnits(layout, ringFrames), mPlugin.instance().ring()));
    mMixer->limitPasses(2ull * mSettings.periodMs * 1000000ull + kRecordedLatenessNs);
    if (mSettings.frames != 0)
        mMixer->recordAtMost(mSettings.frames);
    mMixer->stopWhen(mStop);
    // The plug-in's clock starts counting at its first reading, just before the run,
    // unless a start moves the simulated clock on from there (skipToClockStart).
    mMixer->setClockAge(clockStartNs(mSettings));
    return true;
}

bool RunSession::openOutputs(RunLoop &loop, std::string *message)
{
    if (!mSettings.wav.empty())
    {
        std::unique_ptr<WavOutput> wav(new WavOutput(*mMixer));
        WavShape shape;
        shape.layout = sampleLayout(mSettings.format, mSettings.channels);
        shape.rate = mSettings.rate;
        shape.header = mSettings.wavHeader;
        if (wav->open(mSettings.wav, shape, message))
        {
            mMixer->record(wav->sink());
            mOutputs.push_back(std::move(wav));
        }
        else if (*mStop)
            // A signal while a FIFO waited for its reader: the run ends at once, and
            // the recording that never started is a failure.
            mReport.verdict.addOutputFailure("wav", quoted(mSettings.wav) +
                                                        " was never opened by a reader: interrupted while waiting");
        else
            return false;
    }
    if (!mSettings.trace.empty())
    {
        std::unique_ptr<TraceOutput> trace(new TraceOutput);
        if (!trace->open(mSettings.trace, message))
            return false;
        mOutputs.push_back(std::move(trace));
    }
    if (!mSettings.chart.empty())
    {
        std::unique_ptr<ChartOutput> chart(new ChartOutput);
        if (!chart->open(mSettings.chart, message))
            return false;
        mOutputs.push_back(std::move(chart));
    }
    for (const std::unique_ptr<RunOutput> &output : mOutputs)
        loop.addOutput(output.get());
    return true;
}

void RunSession::showProgress(RunLoop &loop)
{
    const bool verbose = mSettings.verbose;
    const bool onTerminal =
        !mSettings.quiet && !mSettings.json && mReportStream == stdout && isatty(STDOUT_FILENO);
    if (!verbose && !onTerminal)
        return;
    FILE *to = verbose ? stderr : mReportStream;
    loop.showProgress(to, isatty(fileno(to)) != 0);
}

void RunSession::skipToClockStart()
{
    // The plug-in's clock counts from its first reading: that reading is made at the
    // simulated clock's start, and the clock then moves on to the start asked for,
    // before the run's first reading. (A start is refused without the simulated
    // clock.)
    if (!mSimulated || mSettings.clockStartSeconds <= 0)
        return;
    unsigned int position = 0;
    mPlugin.instance().position(&position);
    mSimulated->skip(clockStartNs(mSettings));
}

int RunSession::run(double (*wallSeconds)())
{
    std::string message;
    if (!mSettings.junit.empty() && !mJunit.open(mSettings.junit, &message))
        return reportFailure(mSettings.json, mReportStream, "output", message);
    if (!start(&message))
        return fail("plugin", message);
    RunLoop loop(mSettings, mClock, &mPlugin.instance(), mMixer.get(), mShift, mStop);
    if (!openOutputs(loop, &message))
        return fail("output", message);
    showProgress(loop);
    skipToClockStart();
    if (!loop.run(&mReport.run, &message))
        return fail("plugin", message);
    return finish(wallSeconds);
}

int RunSession::fail(const char *kind, const std::string &message)
{
    const int status = reportFailure(mSettings.json, mReportStream, kind, message);
    const std::string junitFailure = mJunit.write(failedRunJunit(mSettings, message));
    if (!junitFailure.empty())
        printMessage("", junitFailure);
    return status;
}

void RunSession::warnOfThePosition()
{
    // A position that stands still while the simulated time of day moves reads some
    // other clock: the run says what its figures mean.
    const RunMeasures &run = mReport.run;
    const RunCounts &counts = run.counts;
    if (mSimulated && !followsSimulatedClock(counts.played, counts.expected))
        warn("the plug-in's position advanced " + std::to_string(counts.played) +
             " frames where the simulated clock calls for " + std::to_string(counts.expected) +
             ": it does not follow the simulated time of day (it reads another clock)");
    // A run of --frames that its position left behind ended at its time (RunLoop).
    if (mSettings.frames != 0 && counts.played < mSettings.frames && !run.interrupted && !run.outputFailed)
        warn(formatText("the position played %llu of the %u frames asked for: it fell behind the clock by more than "
                        "the drift limit allows, which ended the run",
                        counts.played, mSettings.frames));
}

int RunSession::finish(double (*wallSeconds)())
{
    warnOfThePosition();
    mPlugin.instance().close();
    const MemPool &pool = mPlugin.pool();
    mReport.pool = PoolFigures{pool.mBytesPeak, pool.mBlocksUsedPeak, pool.mNumBlocks, pool.mBlockSize};
    const RunMeasures &run = mReport.run;
    mReport.limits = judgeLimits(runFigures(run), mSettings);
    mReport.verdict.addBrokenLimits(mReport.limits);
    const size_t warned = mReport.warnings.size();
    for (const std::unique_ptr<RunOutput> &output : mOutputs)
        output->finish(&mReport);
    const std::string junitFailure = mJunit.write(runJunit(mReport));
    if (!junitFailure.empty())
        mReport.verdict.addOutputFailure("junit", junitFailure);
    for (size_t i = warned; i < mReport.warnings.size() && !mSettings.quiet; ++i)
        printMessage("warning: ", mReport.warnings[i]);
    // An output on standard output that failed is reported once, in the list.
    for (const Failure &f : mReport.verdict.failures())
        if ((f.name == "wav" && mSettings.wav == "-") || (f.name == "trace" && mSettings.trace == "-") ||
            (f.name == "chart" && mSettings.chart == "-"))
            discardStandardOutput();
    mReport.wallSeconds = wallSeconds();

    // Quiet, the failures below are all a text run prints.
    if (mSettings.json || !mSettings.quiet)
        fputs((mSettings.json ? summaryJson(mReport) : summaryText(mReport)).c_str(), mReportStream);
    flushStream(mReportStream);
    for (const Failure &f : mReport.verdict.failures())
        printMessage(f.kind == FAILURE_LIMIT ? "limit broken: " : "", f.reason);
    return mReport.verdict.exitStatus();
}

} // namespace QOVA
