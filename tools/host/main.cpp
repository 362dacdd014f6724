// qova-host: loads the no-sound output plug-in as a sound engine does and drives it
// in real time. Its parts live in qova_host_core; this file wires them together,
// handles the signals and standard streams, and decides the exit status.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "check_report.h"
#include "conformance.h"
#include "host_clock.h"
#include "host_info.h"
#include "host_options.h"
#include "host_pool.h"
#include "mixer.h"
#include "plugin_instance.h"
#include "plugin_loader.h"
#include "result_name.h"
#include "run_loop.h"
#include "run_outputs.h"
#include "sample_layout.h"
#include "simulated_host_clock.h"
#include "standard_output.h"
#include "summary.h"
#include "text_format.h"
#include "verdict.h"

using namespace QOVA;

namespace
{

const char kProgram[] = "qova-host";
// A pass records what two periods and a second of lateness hold; a host stopped for
// longer leaves the rest out of the recording (and says so).
const unsigned long long kRecordedLatenessNs = 1000000000ull;

volatile sig_atomic_t gStopRequested = 0;

void requestStop(int)
{
    gStopRequested = 1;
}

void installSignalHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a signal cuts the sleep short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that closed its pipe and a file size limit fail the write instead of
    // ending the program: the output ends cleanly and the summary says why.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// Run at exit, once the session is gone: output that could not be written fails the
// program, whatever it was about to return.
void finishStandardOutput()
{
    std::string message;
    if (!closeStandardOutput(&message))
    {
        fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
        _exit(kExitFailure);
    }
}

void printLine(const char *prefix, const std::string &message)
{
    fprintf(stderr, "%s: %s%s\n", kProgram, prefix, message.c_str());
}

// One run or --info, holding what it needs in the order it is given back: the
// instance closes into the pool, the library is unloaded last.
class Session
{
  public:
    // `clock` times the run (the system's, or a simulated one); the wall time of the
    // whole program is the system's.
    Session(const HostSettings &settings, HostClock *clock, SystemClock *wall, unsigned long long programStartNs)
        : mSettings(settings), mClock(clock), mWall(wall), mProgramStartNs(programStartNs),
          mReport(settings.outputOnStandardOutput() ? stderr : stdout)
    {
    }

    int run();
    int info();

  private:
    // Prints a failure to load or drive the plug-in, or ("output") to open an output,
    // as JSON too with --json, and gives the exit status.
    int fail(const std::string &message, const char *kind = "plugin");
    bool open(std::string *message);
    void warn(RunReport *report, const std::string &message);

    const HostSettings &mSettings;
    HostClock *mClock;
    SystemClock *mWall;
    unsigned long long mProgramStartNs;
    FILE *mReport; // the description and summary: standard error when an output takes standard output
    PluginLibrary mLibrary;
    HostPool mPool;
    std::unique_ptr<PluginInstance> mInstance;
};

int Session::fail(const std::string &message, const char *kind)
{
    printLine("", message);
    if (mSettings.json)
    {
        fputs(errorJson(kind, message).c_str(), mReport);
        flushStream(mReport);
    }
    return kExitFailure;
}

void Session::warn(RunReport *report, const std::string &message)
{
    printLine("warning: ", message);
    report->warnings.push_back(message);
}

// Loads the plug-in and makes the instance, with the pool the settings ask for.
bool Session::open(std::string *message)
{
    if (!mLibrary.load(mSettings.plugin, message))
        return false;
    if (mSettings.pool == HOST_POOL_BLOCK && !mPool.useBlocks(ringBytes(mSettings), message))
        return false;
    const QOVA_OUTPUT_DESCRIPTION_EX *desc = mLibrary.description();
    mInstance.reset(new PluginInstance(desc, mPool.pool(), static_cast<unsigned int>(mSettings.rate)));
    if (!mInstance->made())
    {
        *message = "no memory for an instance of " + std::to_string(desc->instanceSize) + " bytes";
        return false;
    }
    return mLibrary.listDrivers(mInstance.get(), mSettings.driver, message);
}

int Session::info()
{
    std::string message;
    if (!open(&message))
        return fail(message);
    const std::vector<FormatRing> rings = measureFormatRings(mInstance.get(), *mPool.pool(), mSettings);
    const PluginInfo &plugin = mLibrary.info();
    fputs((mSettings.json ? infoJson(plugin, mSettings, rings) : infoText(plugin, mSettings, rings)).c_str(),
          mReport);
    flushStream(mReport);
    return kExitOk;
}

int Session::run()
{
    std::string message;
    if (!open(&message))
        return fail(message);
    const QOVA_RESULT result = mInstance->init(driverSettings(mSettings, mSettings.format));
    if (result != QOVA_OK)
        return fail(std::string("the plug-in refuses a ring of ") + formatName(mSettings.format) + ", " +
                    std::to_string(mSettings.channels) + " channels, " + std::to_string(mSettings.bufferFrames) +
                    " x " + std::to_string(mSettings.buffers) + " frames (init returned " + resultName(result) + ")");

    RunReport report(mSettings);
    report.plugin = mLibrary.info();
    if (!mSettings.quiet && !mSettings.json)
    {
        fputs(describeRun(report.plugin, mSettings).c_str(), mReport);
        flushStream(mReport);
    }
    const unsigned long long ringFrames = mSettings.ringFrames();
    if (ringFrames * 1000 < 2ull * mSettings.periodMs * mSettings.rate)
    {
        char text[128];
        snprintf(text, sizeof(text), "the ring holds %.1f ms, less than two %d ms periods: expect underruns",
                 ringFrames * 1000.0 / mSettings.rate, mSettings.periodMs);
        warn(&report, text);
    }

    const SampleLayout layout = sampleLayout(mSettings.format, mSettings.channels);
    const unsigned int rate = static_cast<unsigned int>(mSettings.rate);
    Mixer mixer(layout, rate, ringUnits(layout, ringFrames), mInstance->ring());
    mixer.limitPasses(2ull * static_cast<unsigned int>(mSettings.periodMs) * 1000000ull + kRecordedLatenessNs);
    mixer.stopWhen(&gStopRequested);
    // The plug-in's clock starts counting at its first reading, just before the run,
    // unless a start moves the simulated clock on from there (below).
    mixer.setClockAge(static_cast<unsigned long long>(mSettings.clockStartSeconds * 1e9 + 0.5));
    RunLoop loop(mSettings, mClock, mInstance.get(), &mixer, &gStopRequested);

    // The outputs, in the order they are finished: the chart last, as its title
    // carries the verdict.
    std::vector<std::unique_ptr<RunOutput>> outputs;
    if (!mSettings.wav.empty())
    {
        std::unique_ptr<WavOutput> wav(new WavOutput(mixer));
        if (wav->open(mSettings.wav, layout, rate, &message))
        {
            mixer.record(wav->sink());
            outputs.push_back(std::move(wav));
        }
        else if (gStopRequested)
            // A signal while a FIFO waited for its reader: the run ends at once, and
            // the recording that never started is a failure.
            report.verdict.addOutputFailure("wav", "'" + mSettings.wav + "' was never opened by a reader: " +
                                                       "interrupted while waiting");
        else
            return fail(message, "output");
    }
    if (!mSettings.trace.empty())
    {
        std::unique_ptr<TraceOutput> trace(new TraceOutput);
        if (!trace->open(mSettings.trace, &message))
            return fail(message, "output");
        outputs.push_back(std::move(trace));
    }
    if (!mSettings.chart.empty())
    {
        std::unique_ptr<ChartOutput> chart(new ChartOutput);
        if (!chart->open(mSettings.chart, &message))
            return fail(message, "output");
        outputs.push_back(std::move(chart));
    }
    for (const std::unique_ptr<RunOutput> &output : outputs)
        loop.addOutput(output.get());

    const bool verbose = mSettings.verbose;
    const bool progress =
        verbose || (!mSettings.quiet && !mSettings.json && mReport == stdout && isatty(STDOUT_FILENO));
    if (progress)
    {
        FILE *to = verbose ? stderr : mReport;
        loop.showProgress(to, isatty(fileno(to)) != 0);
    }
    if (mSettings.simulatedClock && mSettings.clockStartSeconds > 0)
    {
        // The plug-in's clock counts from its first reading: that reading is made at
        // the simulated clock's start, and the clock then moves on to the start asked
        // for, before the run's first reading. (A start is refused without the
        // simulated clock, which is then the run's.)
        unsigned int position = 0;
        mInstance->position(&position);
        static_cast<SimulatedHostClock *>(mClock)->skip(
            static_cast<unsigned long long>(mSettings.clockStartSeconds * 1e9 + 0.5));
    }
    if (!loop.run(&report.run, &message))
        return fail(message);
    // A position that stands still while the simulated time of day moves reads some
    // other clock: the run says what its figures mean.
    const RunCounts &counts = report.run.counts;
    if (mSettings.simulatedClock && !followsSimulatedClock(counts.played, counts.expected))
        warn(&report, "the plug-in's position advanced " + std::to_string(counts.played) +
                          " frames where the simulated clock calls for " + std::to_string(counts.expected) +
                          ": it does not follow the simulated time of day (it reads another clock)");

    mInstance->close();
    const MemPool &pool = *mPool.pool();
    report.pool.bytesPeak = pool.mBytesPeak;
    report.pool.blocksPeak = pool.mBlocksUsedPeak;
    report.pool.blocks = pool.mNumBlocks;
    report.pool.blockSize = pool.mBlockSize;

    const RunMeasures &run = report.run;
    report.verdict.addBrokenLimits(
        judgeRun(runFigures(run.counts, run.firstPeriodUnderruns, run.cpuPercent), mSettings));
    const size_t warned = report.warnings.size();
    for (const std::unique_ptr<RunOutput> &output : outputs)
        output->finish(&report);
    for (size_t i = warned; i < report.warnings.size(); ++i)
        printLine("warning: ", report.warnings[i]);
    // An output on standard output that failed is reported once, in the list.
    for (const Failure &f : report.verdict.failures())
        if ((f.name == "wav" && mSettings.wav == "-") || (f.name == "trace" && mSettings.trace == "-") ||
            (f.name == "chart" && mSettings.chart == "-"))
            discardStandardOutput();
    report.wallSeconds = (mWall->nowNs() - mProgramStartNs) / 1e9;

    fputs((mSettings.json ? summaryJson(report) : summaryText(report)).c_str(), mReport);
    flushStream(mReport);
    for (const Failure &f : report.verdict.failures())
        printLine(f.kind == FAILURE_LIMIT ? "limit broken: " : "", f.reason);
    return report.verdict.exitStatus();
}

int usageError(const HostSettings &settings, const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    if (settings.json)
        fputs(errorJson("usage", message).c_str(), settings.outputOnStandardOutput() ? stderr : stdout);
    return kExitUsage;
}

// The conformance checks: the report on standard output, JUnit XML where asked. The
// JUnit file is opened before the checks, as a run's outputs are, and written before
// the report, so that the report's verdict and status include its failure.
int check(const HostSettings &settings)
{
    FILE *file = nullptr;
    if (!settings.junit.empty() && !(file = fopen(settings.junit.c_str(), "w")))
    {
        const std::string message = writeError(settings.junit, errno);
        printLine("", message);
        if (settings.json)
            writeStandardOutput(errorJson("output", message));
        return kExitFailure;
    }
    ConformanceRun run = runConformance(pluginPath(settings.plugin), &gStopRequested);
    if (file)
    {
        const std::string xml = checkJunit(run);
        bool ok = fwrite(xml.data(), 1, xml.size(), file) == xml.size();
        ok = fflush(file) == 0 && ok;
        const int error = errno;
        ok = fclose(file) == 0 && ok;
        if (!ok)
            run.outputFailure = writeError(settings.junit, error ? error : errno);
    }
    writeStandardOutput(settings.json ? checkJson(run) : checkText(run));
    flushStandardOutput();
    if (!run.outputFailure.empty())
        printLine("", run.outputFailure);
    return conformanceStatus(run);
}

} // namespace

int main(int argc, char **argv)
{
    SystemClock clock;
    const unsigned long long programStartNs = clock.nowNs();
    installSignalHandlers();
    reserveStandardStreams();
    atexit(finishStandardOutput);
    HostSettings settings;
    std::string message;
    switch (parseHostOptions(argc, argv, &settings, &message))
    {
    case HOST_HELP:
        writeStandardOutput(hostUsage(kProgram));
        return kExitOk;
    case HOST_VERSION:
        printf("%s %s\n", kProgram, QOVA_HOST_VERSION);
        return kExitOk;
    case HOST_USAGE_ERROR:
        return usageError(settings, message);
    case HOST_RUN:
        break;
    }

    // A plug-in of the other ELF class is run by that architecture's program of this
    // prefix, with the same arguments; without one, loading it says what to do.
    const std::string other = hostForPlugin(settings.plugin);
    if (!other.empty())
        execv(other.c_str(), argv);

    if (settings.check)
        return check(settings);
    SimulatedClockSettings simulated;
    simulated.speed = settings.speed;
    simulated.jitterNs = static_cast<unsigned long long>(settings.jitterMs * 1e6 + 0.5);
    std::unique_ptr<SimulatedHostClock> simulatedClock(settings.simulatedClock ? new SimulatedHostClock(simulated)
                                                                               : nullptr);
    HostClock *runClock = simulatedClock ? static_cast<HostClock *>(simulatedClock.get()) : &clock;
    Session session(settings, runClock, &clock, programStartNs);
    return settings.info ? session.info() : session.run();
}
